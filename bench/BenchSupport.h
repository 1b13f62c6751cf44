// What the patch benchmarks share: the patch layer set up once for the run,
// a temporary folder for the patch files they write, and the start of such a
// file; and a free loopback port for the network benchmarks.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/node/NodeFactory.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/Undo.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/math/Register.h"
#include "platform/net/Socket.h"

namespace zarn::bench {

// The core on a fixed 120 Hz step, the value types, the patch factory, the
// math nodes and undo; whatever an earlier benchmark set up stays as it is.
inline void EnsurePatchLayer() {
    EnsureCoreSingletons();
    GClock->SetFixedStep(1.0 / 120.0);
    GClock->SetTimeMode(ctmIncrement);
    GLog->Flush();
    if (!GValueReal) InitValueTypes();
    if (!GPatchFactory) {
        InitBasicEnums();
        InitPatchFactory();
    }
    if (!GNodeFactory->CanCreate("Add (Value)")) InitMathNodes();
    EnsureUndo();
}

// A folder of its own under the temporary folder, removed with its files.
class TKBenchFolder {
public:
    explicit TKBenchFolder(const std::string& Prefix)
        : Path(std::filesystem::temp_directory_path() / (Prefix + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(Path);
    }
    ~TKBenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    TKBenchFolder(const TKBenchFolder&) = delete;
    TKBenchFolder& operator=(const TKBenchFolder&) = delete;
    std::filesystem::path Path;
};

// A loopback port nobody uses right now.
inline std::uint16_t FreeLoopbackPort() {
    TKSocket probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    MakeSocketAddress("127.0.0.1", 0, address);
    ::bind(probe.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe.Fd(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A patch file's text up to its first child.
inline std::string PatchFileStart() {
    return "<!DOCTYPE PATCH  SYSTEM \"" + GetPatchFileIds().VersionDTD + "\" >\r\n<PATCH>\r\n";
}

// A patch file's text: Count Add (Value) nodes, each feeding the next one's
// "Input 1", "Input 2" = 1 on each; NodeAttributes go into every NODE tag.
inline std::string AddChainPatchText(int Count, const std::string& NodeAttributes = "") {
    std::string text = PatchFileStart();
    for (int i = 0; i < Count; ++i)
        text += "<NODE id=\"" + std::to_string(i) + "\" nodename=\"Add (Value)\"" + NodeAttributes +
                "><BOUNDS type=\"Node\" left=\"" + std::to_string(300 * (i % 100)) + "\" top=\"" +
                std::to_string(600 * (i / 100)) +
                "\" width=\"100\" height=\"100\"/><PIN pinname=\"Input 2\" slicecount=\"1\" values=\"1\"/>"
                "</NODE>\r\n";
    for (int i = 1; i < Count; ++i)
        text += "<LINK srcnodeid=\"" + std::to_string(i - 1) + "\" srcpinname=\"Output\" dstnodeid=\"" +
                std::to_string(i) + "\" dstpinname=\"Input 1\"/>\r\n";
    text += "</PATCH>\r\n";
    return text;
}

}  // namespace zarn::bench
