#include "nodes/media/FreeFrame.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/node/Globals.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/MainThreadPost.h"
#include "core/runtime/Log.h"
#include "core/pins/ColorPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/FreeFrameHost.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/WinUtils.h"
#include "utils/ThreadGuard.h"

extern char** environ;

namespace zarn {

using namespace freeframe;

namespace {

std::string GFreeFrameTestFolder;

// The canonical form of Path; "" when it does not resolve.
std::string Canonical(const std::string& Path) {
    char* real = realpath(Path.c_str(), nullptr);
    if (!real) return {};
    std::string result = real;
    std::free(real);
    return result;
}

bool EndsWithIgnoringCase(const std::string& Text, const char* Tail) {
    const std::size_t n = std::strlen(Tail);
    return Text.size() > n && AnsiUpperCase(Text.substr(Text.size() - n)) == AnsiUpperCase(Tail);
}

// A stored "x.dll" is the plug-in x.so.
std::string PluginFileOf(std::string File) {
    if (EndsWithIgnoringCase(File, ".dll")) File.replace(File.size() - 4, 4, ".so");
    return File;
}

// Output is the helper's standard output; false when it could not run, did
// not end by itself within the time a probe takes at most, or failed.
// Cancel: a descriptor that turns readable when the scan is called off (the
// probe is killed then); -1 for none.
bool RunProbe(const std::string& File, std::string& Output, std::string& Error, int Cancel) {
    const std::string probe = AddTrailingBackslash(ExtractFilePath(ExecutablePath())) + "bin/freeframe-probe";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Error = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // What a failing plug-in prints is no concern of ours.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(probe.c_str()), const_cast<char*>(File.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        Error = "cannot start " + probe + ": " + std::strerror(spawned);
        return false;
    }
    // A plug-in that hangs while loading must not hang the scan.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool timedOut = false;
    char buffer[256];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {Cancel, POLLIN, 0}};
        const int ready = poll(p, Cancel >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        if (Cancel >= 0 && p[1].revents != 0) {
            close(fds[0]);
            kill(pid, SIGKILL);
            int status = 0;
            WaitChildUntil(pid, status, std::chrono::steady_clock::now() + std::chrono::seconds(5));
            Error = "the scan was called off";
            return false;
        }
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (Output.size() < 4096) Output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // A plug-in that closed the output and hangs gets no more than the rest
    // of the time: the wait for its end once had no limit.
    if (!WaitChildUntil(pid, status, timedOut ? std::chrono::steady_clock::now() : deadline)) timedOut = true;
    if (timedOut) {
        Error = "the plug-in did not answer in time";
        return false;
    }
    if (WIFSIGNALED(status)) {
        Error = std::string("the plug-in crashed (") + strsignal(WTERMSIG(status)) + ")";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Error = "no FreeFrame plug-in";
        return false;
    }
    return true;
}

template <typename T>
T* FilterAs(IBaseFilter* Filter) {
    return dynamic_cast<T*>(Filter);
}

FFMixed MixedFloat(double Value) {
    FFMixed m;
    m.UIntValue = 0;
    m.FloatValue = static_cast<float>(Value);
    return m;
}

std::uint8_t ColorByte(float Value) {
    const float v = std::isnan(Value) ? 0.0f : std::clamp(Value, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Folder, safety, names and the scan

std::string FreeFrameFolder() {
    if (!GFreeFrameTestFolder.empty()) return GFreeFrameTestFolder;
    return AddTrailingBackslash(ExtractFilePath(ExecutablePath())) + "freeframe";
}

void SetFreeFrameFolderForTests(const std::string& Folder) { GFreeFrameTestFolder = Folder; }

bool IsLoadableFreeFramePlugin(const std::string& File, const std::string& Folder, std::string& Reason) {
    const std::string folder = Canonical(Folder);
    const std::string file = Canonical(File);
    if (folder.empty() || file.empty()) {
        Reason = "no such file";
        return false;
    }
    if (file.compare(0, folder.size() + 1, folder + "/") != 0) {
        Reason = "not inside the plug-in folder " + folder;
        return false;
    }
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Reason = "not a regular file";
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        Reason = "owned by another user";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Reason = "writable by others than its owner";
        return false;
    }
    return true;
}

std::string GetFreeFrameName(const std::string& File, std::string& Error) { return ProbeFreeFrameName(File, Error, -1); }

std::string ProbeFreeFrameName(const std::string& File, std::string& Error, int Cancel) {
    std::string output;
    if (!RunProbe(File, output, Error, Cancel)) return {};
    std::string name = TrimBlanks(output.substr(0, std::min<std::size_t>(output.find('\0'), 16)));
    std::replace(name.begin(), name.end(), ' ', '_');
    if (name.empty()) Error = "the plug-in has no name";
    return name;
}

namespace {

// The scan's probes run on a thread of its own, so that a plug-in that is slow
// to answer, or never answers until its probe's time is up, does not hold up
// the program's start (the start once waited 20 s for such a plug-in). The
// names come back to the GUI thread, which registers them in the order of the
// files. One scan at a time: a new one, or the program's end, calls off the
// one running and drops what it had not registered yet.
class TKFreeFrameScan {
public:
    ~TKFreeFrameScan() { Cancel(); }

    void Start(const std::string& Folder, std::vector<std::string> Files) {
        Cancel();
        if (pipe2(FCancel, O_CLOEXEC) != 0) FCancel[0] = FCancel[1] = -1;
        const unsigned generation = ++FGeneration;
        FThread = std::thread([this, Folder, Files = std::move(Files), generation, cancel = FCancel[0]] {
            for (const std::string& file : Files) {
                std::string reason, name;
                // A probe that fails on the way refuses its file with the reason.
                RunGuarded("plugin scan", [&] { name = ProbeFreeFrameName(file, reason, cancel); },
                           [&](const char* What) {
                               name.clear();
                               reason = What;
                           });
                if (FGeneration != generation) return;
                MainThreadPost([this, Folder, file, name, reason, generation] {
                    if (FGeneration == generation) Register(Folder, file, name, reason);
                });
            }
            // A browser built before the names came shows them now.
            MainThreadPost([this, generation] {
                if (FGeneration != generation) return;
                if (IKEditorHooks* hooks = GetEditorHooks()) hooks->RefreshNodeBrowser();
            });
        });
    }

    // The running scan is called off, its probe killed.
    void Cancel() {
        ++FGeneration;
        if (FCancel[1] >= 0) {
            const char byte = 0;
            while (write(FCancel[1], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        Finish();
        for (int& fd : FCancel) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    // Waits for the running scan's probes; what they found is posted.
    void Finish() {
        if (FThread.joinable()) FThread.join();
    }

private:
    static void Register(const std::string& Folder, const std::string& File, const std::string& Name,
                         const std::string& Reason) {
        if (!GNodeFactory) return;
        if (Name.empty()) {
            if (GLog) GLog->Warning("FreeFrame plug-in " + File + " skipped: " + Reason);
            return;
        }
        std::string nodeFile = File;
        ReplaceAll(nodeFile, Folder, ":FREEFRAME:");
        std::replace(nodeFile.begin(), nodeFile.end(), '/', '\\');
        GNodeFactory->RegisterFile(NodeClassOf<TKFreeFrameWrapper9>(), Name + " (FreeFrame DShow9)", nodeFile, "");
    }

    std::thread FThread;
    int FCancel[2] = {-1, -1};
    std::atomic<unsigned> FGeneration{0};
};

TKFreeFrameScan GFreeFrameScan;

}  // namespace

void ScanFreeFrameFolder(const std::string& Folder) {
    if (!GNodeFactory) return;
    const std::vector<std::string> files = ListFiles(Folder, "*.so", lfoRecurse);
    std::vector<std::string> loadable;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        std::string reason;
        if (IsLoadableFreeFramePlugin(*it, Folder, reason))
            loadable.push_back(*it);
        else if (GLog)
            GLog->Warning("FreeFrame plug-in " + *it + " skipped: " + reason);
    }
    GFreeFrameScan.Start(Folder, std::move(loadable));
}

void FinishFreeFrameScan() {
    GFreeFrameScan.Finish();
    DrainPosted();
}

void CancelFreeFrameScan() { GFreeFrameScan.Cancel(); }

void ScanFreeFramePlugins(void*, const TKVariant&) { ScanFreeFrameFolder(FreeFrameFolder()); }

// ---------------------------------------------------------------------------
// TKFreeFrameWrapper9

void TKFreeFrameWrapper9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "FreeFrame Video Filter", "Dshow9");
}

bool TKFreeFrameWrapper9::AcceptsFile(const TKNodeClass&, const std::string& Query, const std::string&) {
    if (Query == "IsFileWrapper") return true;
    if (!EndsWithIgnoringCase(Query, ".so") && !EndsWithIgnoringCase(Query, ".dll")) return false;
    const std::string folder = Canonical(FreeFrameFolder());
    const std::string file = Canonical(PluginFileOf(Query));
    return !folder.empty() && !file.empty() && file.compare(0, folder.size() + 1, folder + "/") == 0;
}

TKFreeFrameWrapper9::TKFreeFrameWrapper9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    Input = TKDirectShowNodePin::New(this, "Video Input", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
    Output = TKDirectShowNodePin::New(this, "Video Output", EvaluateMethod(), media::MEDIATYPE_Video, cmpdOutput);
    IBaseFilter* filter = nullptr;
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_FreeFrameHost, &filter), cmlError)))
        Filter.Attach(filter);
}

void TKFreeFrameWrapper9::Destroy() {
    TKDirectShowDownstreamNode9::Destroy();
    Parameters.clear();
    Outputs.clear();
    FSubTypes.clear();  // after the pins that used them
}

bool TKFreeFrameWrapper9::Supports(TKInterfaceId Id, void*& Obj) {
    if (ProvideInterface<IKFileNode>(this, Id, Obj)) return true;
    return TKDirectShowDownstreamNode9::Supports(Id, Obj);
}

TKPin* TKFreeFrameWrapper9::MakeParameterPin(std::int32_t Type, const std::string& Name, const FFMixed& Default,
                                              bool Color, const float* Rgb) {
    auto unitValue = [&](TKPinSliceMode Mode) {
        auto* sub = new TKValueSubType(0, std::isnan(Default.FloatValue) ? 0.0 : Default.FloatValue, 0, 1, 0.001,
                                       1e-50, "", "");
        FSubTypes.emplace_back(sub);
        return TKValuePin::New(this, Name, TKPinMethod(), cmpdInput, sub, Mode);
    };
    auto textType = [&] {
        const std::string text = Default.PointerValue ? static_cast<const char*>(Default.PointerValue) : "";
        auto* sub = text.find("*.") != std::string::npos ? new TKStringSubType("", -1, sfFileName, text)
                                                          : new TKStringSubType(text, -1, 0, "");
        FSubTypes.emplace_back(sub);
        return sub;
    };
    if (Color) {
        std::string name = Name;
        const std::size_t red = AnsiUpperCase(name).find("RED");
        if (red != std::string::npos) name.erase(red, 3);
        auto* sub = new TKColorSubType(0xFF000000u | (ColorByte(Rgb[0]) << 16) | (ColorByte(Rgb[1]) << 8) |
                                           ColorByte(Rgb[2]),
                                       0);
        FSubTypes.emplace_back(sub);
        return TKColorPin::New(this, TrimBlanks(name), TKPinMethod(), cmpdInput, sub);
    }
    switch (Type) {
        case FF_TYPE_BOOLEAN:
            return TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput,
                                       Default.FloatValue != 0 ? GValueBooleanTrue : GValueBoolean);
        case FF_TYPE_EVENT: return TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput, GValueBang);
        case FF_TYPE_VALUE_ARRAY: return unitValue(cmpsmOwn);
        case FF_TYPE_COLOR_ARRAY: return TKColorPin::New(this, Name, TKPinMethod(), cmpdInput, GColorBlack, cmpsmOwn);
        case FF_TYPE_TEXT_ARRAY: return TKStringPin::New(this, Name, TKPinMethod(), cmpdInput, textType(), cmpsmOwn);
        case FF_TYPE_TEXT: return TKStringPin::New(this, Name, TKPinMethod(), cmpdInput, textType());
        default: return unitValue(cmpsmNode);
    }
}

TKPin* TKFreeFrameWrapper9::MakeOutputPin(std::int32_t Type, const std::string& Name) {
    const TKPinMethod evaluate = EvaluateMethod();
    switch (Type) {
        case FF_TYPE_BOOLEAN:
        case FF_TYPE_EVENT:
            return TKDiffValuePin::New(this, Name, evaluate, cmpdOutput, GValueBoolean, cmpsmManual);
        case FF_TYPE_RED:
        case FF_TYPE_GREEN:
        case FF_TYPE_BLUE:
        case FF_TYPE_XPOS:
        case FF_TYPE_YPOS:
        case FF_TYPE_STANDARD:
            return TKValuePin::New(this, Name, evaluate, cmpdOutput, GValueNormalized, cmpsmManual);
        case FF_TYPE_TEXT:
            return TKStringPin::New(this, Name, evaluate, cmpdOutput, StringTypeLib()->Multiline, cmpsmManual);
        default: return nullptr;  // no pin: a hidden slot keeps the later outputs in place
    }
}

void TKFreeFrameWrapper9::LoadFile(const std::string& AFileName, const std::string&) {
    FileName = AFileName;
    auto* plugin = FilterAs<media::IFFPlugIn>(Filter.Get());
    auto* params = FilterAs<media::IFFParameters>(Filter.Get());
    auto* outs = FilterAs<media::IFFOutputs>(Filter.Get());
    const std::string file = PluginFileOf(AFileName);
    std::string reason;
    bool loaded = false;
    // A fake host in the tests loads nothing from disk.
    if (!dynamic_cast<media::TKFreeFrameHostFilter*>(Filter.Get()) ||
        IsLoadableFreeFramePlugin(file, FreeFrameFolder(), reason))
        loaded = plugin && media::SUCCEEDED(LogHResult(plugin->LoadPlugin(file.c_str()), cmlError));
    else
        LogWarning("FreeFrame plug-in " + file + " refused: " + reason);
    if (loaded) {
        const char* name = nullptr;
        if (media::SUCCEEDED(plugin->GetPluginName(name)) && name) PluginName = name;
    }
    std::int32_t count = 0;
    if (loaded && params && params->GetParameterCount(count) == media::S_OK) {
        for (std::int32_t i = 0; i < count;) {
            const char* name = nullptr;
            std::int32_t type = FF_TYPE_STANDARD;
            FFMixed def;
            def.UIntValue = 0;
            params->GetParameterName(i, name);
            params->GetParameterType(i, type);
            params->GetParameterDefault(i, def);
            // Red, green and blue in a row make one colour pin; a lone one is a
            // value pin, and is sent as one value too.
            bool color = false;
            float rgb[3] = {def.FloatValue, 0, 0};
            if (type == FF_TYPE_RED && i + 2 < count) {
                std::int32_t t1 = 0, t2 = 0;
                FFMixed d1, d2;
                params->GetParameterType(i + 1, t1);
                params->GetParameterType(i + 2, t2);
                params->GetParameterDefault(i + 1, d1);
                params->GetParameterDefault(i + 2, d2);
                color = t1 == FF_TYPE_GREEN && t2 == FF_TYPE_BLUE;
                rgb[1] = d1.FloatValue;
                rgb[2] = d2.FloatValue;
            }
            TKPin* pin = MakeParameterPin(type, name ? name : "", def, color, rgb);
            Parameters.push_back({pin, i, type, color});
            i += color ? 3 : 1;
        }
    }
    Parameters.push_back(
        {TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue), -1, -1, false});
    if (!loaded || !plugin || plugin->HasOutputs() == media::E_FAIL) return;
    if (outs && outs->GetOutputCount(count) == media::S_OK)
        for (std::int32_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            std::int32_t type = -1;
            outs->GetOutputName(i, name);
            outs->GetOutputType(i, type);
            Outputs.push_back({MakeOutputPin(type, name ? name : ""), type});
        }
    Dirty = true;
}

std::int32_t TKFreeFrameWrapper9::CalcSliceCount() {
    if (GetSourceNode()) Transfer();
    return 1;
}

void TKFreeFrameWrapper9::SendParameter(media::IFFParameters* Params, const TKParameter& P) {
    TKPin* pin = P.Pin;
    if (P.Color) {
        const TKColor& c = static_cast<TKBasicColorPin*>(pin)->GetColor(0);
        Params->SetParameter(P.Index, MixedFloat(c.R));
        Params->SetParameter(P.Index + 1, MixedFloat(c.G));
        Params->SetParameter(P.Index + 2, MixedFloat(c.B));
        return;
    }
    switch (P.Type) {
        case FF_TYPE_VALUE_ARRAY: {
            auto* v = static_cast<TKBasicValuePin*>(pin);
            Params->SetParameterArray(P.Index, v->ReadCount(), v->ReadData());
            return;
        }
        case FF_TYPE_COLOR_ARRAY: {
            auto* c = static_cast<TKBasicColorPin*>(pin);
            std::vector<double> rgba;
            rgba.reserve(static_cast<std::size_t>(c->SliceCount) * 4);
            for (std::int32_t i = 0; i < c->SliceCount; ++i) {
                const TKColor& k = c->GetColor(i);
                rgba.insert(rgba.end(), {k.R, k.G, k.B, k.A});
            }
            Params->SetParameterArray(P.Index, c->SliceCount, rgba.data());
            return;
        }
        case FF_TYPE_TEXT_ARRAY: {
            auto* s = static_cast<TKBasicStringPin*>(pin);
            std::vector<const char*> texts;
            for (std::int32_t i = 0; i < s->SliceCount; ++i) texts.push_back(s->GetString(i).c_str());
            Params->SetParameterArray(P.Index, s->SliceCount, texts.data());
            return;
        }
        case FF_TYPE_TEXT: {
            auto* s = static_cast<TKBasicStringPin*>(pin);
            const bool file = s->GetStringSubType() && (s->GetStringSubType()->Flags & sfFileName) != 0;
            // A file name is resolved against the patch (a node outside a patch sends it as given).
            const std::string text =
                file && ParentPatches.Count() > 0 ? s->GetPath(0, GetParentPatch(0)) : s->GetString(0);
            FFMixed m;
            m.PointerValue = const_cast<char*>(text.c_str());
            Params->SetParameter(P.Index, m);
            return;
        }
        default: Params->SetParameter(P.Index, MixedFloat(static_cast<TKBasicValuePin*>(pin)->GetValue(0)));
    }
}

void TKFreeFrameWrapper9::Transfer() {
    auto* plugin = FilterAs<media::IFFPlugIn>(Filter.Get());
    auto* params = FilterAs<media::IFFParameters>(Filter.Get());
    auto* outs = FilterAs<media::IFFOutputs>(Filter.Get());
    auto* lock = FilterAs<media::IFFUpdateLock>(Filter.Get());
    if (!plugin || Parameters.empty()) return;
    auto* enabled = static_cast<TKDiffValuePin*>(Parameters.back().Pin);
    enabled->Update(true);
    SendAll = SendAll || enabled->IsSliceChanged(0);
    const bool on = enabled->GetBoolean(0);
    plugin->SetEnabled(on);
    if (!on || !params || !lock) return;
    lock->SetLocked(true);
    try {
        for (std::size_t i = 0; i + 1 < Parameters.size(); ++i) {
            const TKParameter& p = Parameters[i];
            p.Pin->GetSliceCount();  // a spread pin takes its source's count
            p.Pin->Update(true);
            const bool unflagged = dynamic_cast<TKValuePin*>(p.Pin) != nullptr;
            if (p.Pin->Changed || unflagged || SendAll) SendParameter(params, p);
        }
        SendAll = false;
        for (std::size_t i = 0; outs && i < Outputs.size(); ++i) {
            TKPin* pin = Outputs[i].Pin;
            if (!pin) continue;
            std::int32_t n = 0;
            outs->GetOutputValueCount(static_cast<std::int32_t>(i), n);
            const void* data = nullptr;
            if (n > 0 && media::FAILED(outs->GetOutputData(static_cast<std::int32_t>(i), data))) n = 0;
            pin->ForceSliceCount(n);
            if (n == 0 || !data) continue;
            if (auto* s = dynamic_cast<TKBasicStringPin*>(pin)) {
                auto* texts = static_cast<const char* const*>(data);
                for (std::int32_t k = 0; k < n; ++k) s->SetString(k, texts[k] ? texts[k] : "");
            } else if (auto* v = dynamic_cast<TKBasicValuePin*>(pin)) {
                auto* values = static_cast<const float*>(data);
                for (std::int32_t k = 0; k < n; ++k) v->SetValue(k, values[k]);
            }
        }
    } catch (...) {
        lock->SetLocked(false);
        throw;
    }
    lock->SetLocked(false);
}

void TKFreeFrameWrapper9::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    media::ComPtr<IPin> in, out;
    if (Filter) {
        Filter->FindPin("In", in.Put());
        Filter->FindPin("Out", out.Put());
    }
    if (!in) LogWarning("no input pin in filter");
    if (!out) LogWarning("no output pin in filter");
    Input->SetFilterPin(in.Get());
    Output->SetFilterPin(out.Get());
}

void TKFreeFrameWrapper9::Rebuild() {
    RebuildPassThrough(Output, [](TKDirectShowDownstreamNode9* Node) {
        static_cast<TKFreeFrameWrapper9*>(Node)->SendAll = true;
    });
}

void TKFreeFrameWrapper9::RemoveFromGraph() { RemovePassThrough(Output); }

}  // namespace zarn
