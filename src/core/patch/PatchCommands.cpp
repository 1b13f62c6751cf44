#include "core/patch/PatchCommands.h"

#include <filesystem>

#include "core/patch/Actions.h"
#include "core/startup/CommandLine.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/ScreenInfo.h"
#include "utils/StringLists.h"

namespace zarn {

std::int32_t GRootCascadeCounter = 0;

TKNode* OpenFileInRootPatch(const std::string& FileName) {
    if (!GPatchFactory || FileName.empty()) return nullptr;
    std::string file =
        std::filesystem::path(MakeAbsolutePath(ToNativePath(FileName), "")).lexically_normal().string();
    ResolveShortcutInPlace(file);
    if (!GPatchFactory->RootPatch) GPatchFactory->OpenRootPatch("");
    TKPatchClass* root = GPatchFactory->RootPatchClass;
    if (!root) return nullptr;
    // A root with a file names its nodes relative to its folder, as it saves them.
    std::string nodeName = file;
    if (root->Name != KNewRootPatchName && IsPatchFilePath(root->FileName)) {
        const std::string relative =
            std::filesystem::path(file).lexically_relative(ExtractFilePath(root->FileName)).string();
        if (!relative.empty()) nodeName = ToStoredPath(relative);
    }
    TKPatchAction* action = GPatchFactory->NewPatchAction("");
    TKNodeAction* node = action->AddNode();
    node->SetNodeName(nodeName);
    node->AddBounds(btNode)->SetRect(
        MakeBounds(60, 60 + GRootCascadeCounter * 25 * TwipsPerPixelInt, 100, 100));
    ++GRootCascadeCounter;
    node->SetComponentMode(cmInAWindow);
    GPatchFactory->PerformAction(action);
    return GLastCreatedNode;
}

std::int32_t OpenCommandLineFiles() {
    if (!GCommandLine) return 0;
    TKStringList files;
    std::int32_t failed = GCommandLine->FilesToOpen(files);
    for (const std::string& file : files.Strings())
        if (!OpenFileInRootPatch(file)) ++failed;
    return failed;
}

}  // namespace zarn
