// FreeFrame plug-in nodes: pins from a plug-in's parameters and outputs and
// what reaches the host filter (through a fake host that keeps every call),
// the scan with its helper process and its refusals, and the shipped invert
// plug-in on a real video stream.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "MediaNodeFixture.h"
#include "core/node/NodeFactory.h"
#include "core/pins/ColorPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/ColorSubType.h"
#include "core/types/StringSubType.h"
#include "nodes/media/FreeFrame.h"
#include "platform/media/FreeFrameHost.h"
#include "utils/Paths.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace zarn::freeframe;

struct FFFakeParam {
    std::string Name;
    std::int32_t Type;
    float Default;
    const char* Text = nullptr;
};
struct FFFakeOutput {
    std::string Name;
    std::int32_t Type;
};

// A host that answers from a table and writes every call it gets as a line.
class TKFakeFreeFrameHost : public IBaseFilter,
                            public media::IFFPlugIn,
                            public media::IFFParameters,
                            public media::IFFOutputs,
                            public media::IFFUpdateLock {
public:
    TKFakeFreeFrameHost(std::vector<FFFakeParam> AParams, std::vector<FFFakeOutput> AOutputs)
        : IBaseFilter(media::CLSID_FreeFrameHost, gst_bin_new(nullptr), "", ""),
          Params(std::move(AParams)),
          Outs(std::move(AOutputs)) {}
    media::HRESULT LoadPlugin(const char*) override { return media::S_OK; }
    media::HRESULT GetPluginName(const char*& Name) override {
        Name = "Fake Plugin";
        return media::S_OK;
    }
    media::HRESULT SetEnabled(bool On) override { return Log("enabled " + std::to_string(On)); }
    media::HRESULT HasOutputs() override { return Outs.empty() ? media::E_FAIL : media::S_OK; }
    media::HRESULT GetParameterCount(std::int32_t& Count) override {
        Count = static_cast<std::int32_t>(Params.size());
        return media::S_OK;
    }
    media::HRESULT GetParameterName(std::int32_t I, const char*& Name) override {
        Name = Params.at(I).Name.c_str();
        return media::S_OK;
    }
    media::HRESULT GetParameterType(std::int32_t I, std::int32_t& Type) override {
        Type = Params.at(I).Type;
        return media::S_OK;
    }
    media::HRESULT GetParameterDefault(std::int32_t I, FFMixed& Default) override {
        Default.UIntValue = 0;
        if (Params.at(I).Text)
            Default.PointerValue = const_cast<char*>(Params.at(I).Text);
        else
            Default.FloatValue = Params.at(I).Default;
        return media::S_OK;
    }
    media::HRESULT SetParameter(std::int32_t I, FFMixed Value) override {
        std::ostringstream s;
        s << "set " << I << " ";
        if (Params.at(I).Type == FF_TYPE_TEXT)
            s << static_cast<const char*>(Value.PointerValue);
        else
            s << Value.FloatValue;
        return Log(s.str());
    }
    media::HRESULT SetParameterArray(std::int32_t I, std::int32_t Count, const void* Data) override {
        std::ostringstream s;
        s << "array " << I << " " << Count << ":";
        const std::int32_t type = Params.at(I).Type;
        for (std::int32_t k = 0; k < Count * (type == FF_TYPE_COLOR_ARRAY ? 4 : 1); ++k) {
            if (type == FF_TYPE_TEXT_ARRAY)
                s << " " << static_cast<const char* const*>(Data)[k];
            else
                s << " " << static_cast<const double*>(Data)[k];
        }
        return Log(s.str());
    }
    media::HRESULT GetOutputCount(std::int32_t& Count) override {
        Count = static_cast<std::int32_t>(Outs.size());
        return media::S_OK;
    }
    media::HRESULT GetOutputName(std::int32_t I, const char*& Name) override {
        Name = Outs.at(I).Name.c_str();
        return media::S_OK;
    }
    media::HRESULT GetOutputType(std::int32_t I, std::int32_t& Type) override {
        Type = Outs.at(I).Type;
        return media::S_OK;
    }
    media::HRESULT GetOutputValueCount(std::int32_t I, std::int32_t& Count) override {
        Count = I + 1;  // output i holds i + 1 values: i, i + 1, ...
        return media::S_OK;
    }
    media::HRESULT GetOutputData(std::int32_t I, const void*& Data) override {
        OutValues.clear();
        OutTexts.clear();
        for (std::int32_t k = 0; k <= I; ++k) OutValues.push_back(static_cast<float>(I + k));
        for (std::int32_t k = 0; k <= I; ++k) OutTexts.push_back(Outs.at(I).Name.c_str());
        Data = Outs.at(I).Type == FF_TYPE_TEXT ? static_cast<const void*>(OutTexts.data()) : OutValues.data();
        return media::S_OK;
    }
    media::HRESULT SetLocked(bool Locked) override { return Log(Locked ? "lock" : "unlock"); }

    std::vector<std::string> TakeCalls() { return std::exchange(Calls, {}); }

    std::vector<FFFakeParam> Params;
    std::vector<FFFakeOutput> Outs;
    std::vector<std::string> Calls;
    std::vector<float> OutValues;
    std::vector<const char*> OutTexts;

private:
    media::HRESULT Log(const std::string& Call) {
        Calls.push_back(Call);
        return media::S_OK;
    }
};

// A video sink that keeps the first pixel of each frame (BGRx).
class TKFFPixelSink : public TKDirectShowDownstreamNode9, public media::ISampleGrabberCB {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FFPixelSink"; }
    TKFFPixelSink(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
        Input = TKDirectShowNodePin::New(this, "Video", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
        media::ISampleGrabber* grabber = nullptr;
        media::CreateInstance(media::CLSID_SampleGrabber, &grabber);
        Filter.Attach(grabber);
        grabber->SetCallback(this, 1);
    }
    void Destroy() override {
        static_cast<media::ISampleGrabber*>(Filter.Get())->SetCallback(nullptr, 1);
        TKDirectShowDownstreamNode9::Destroy();
    }
    void UpdatePins() override {
        TKDirectShowDownstreamNode9::UpdatePins();
        Input->SetFilterPin(GetFilterPin(Filter.Get(), 0, 0));
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    media::HRESULT BufferCB(double, std::uint8_t* Buffer, std::int32_t Length) override {
        std::lock_guard<std::mutex> lock(Lock);
        if (Length >= 4) Pixels.push_back({Buffer[0], Buffer[1], Buffer[2]});
        return media::S_OK;
    }
    std::mutex Lock;
    std::vector<std::array<std::uint8_t, 3>> Pixels;
};

// Five white frames.
struct FFWhiteSourceSpec {
    static constexpr const char* Name = "FFWhiteSource";
    static constexpr bool Audio = false;
    static constexpr const char* Elements =
        "videotestsrc num-buffers=5 pattern=white ! capsfilter "
        "caps=video/x-raw,format=BGRx,width=32,height=24,framerate=25/1";
};
using TKFFWhiteSource = TKElementSourceNode<FFWhiteSourceSpec>;

class FreeFrameTest : public MediaNodeTest {
protected:
    void TearDown() override {
        SetFreeFrameFolderForTests("");
        if (!Scratch.empty()) fs::remove_all(Scratch);
        MediaNodeTest::TearDown();
    }
    // A node on a fake host made from the table, loaded.
    TKFreeFrameWrapper9* Loaded(std::vector<FFFakeParam> Params, std::vector<FFFakeOutput> Outputs = {}) {
        auto* node = Add<TKFreeFrameWrapper9>();
        Host = new TKFakeFreeFrameHost(std::move(Params), std::move(Outputs));
        node->Filter.Attach(Host);
        node->LoadFile("/nowhere/fake.so", "");
        return node;
    }
    static std::string ProgramPlugins() { return AddTrailingBackslash(ExtractFilePath(ExecutablePath())) + "freeframe"; }
    fs::path MakeScratch() {
        Scratch = fs::temp_directory_path() / ("zarn-freeframe-" + std::to_string(getpid()));
        fs::remove_all(Scratch);
        fs::create_directories(Scratch / "plugins" / "sub");
        return Scratch;
    }
    TKFakeFreeFrameHost* Host = nullptr;
    fs::path Scratch;
};

TEST_F(FreeFrameTest, ParametersBecomePinsOfTheirKind) {
    auto* node = Loaded({{"Red Tint", FF_TYPE_RED, 1.0f},
                         {"Green Tint", FF_TYPE_GREEN, 0.5f},
                         {"Blue Tint", FF_TYPE_BLUE, 0.0f},
                         {"RED", FF_TYPE_RED, 0},
                         {"g", FF_TYPE_GREEN, 0},
                         {"b", FF_TYPE_BLUE, 0},
                         {"On", FF_TYPE_BOOLEAN, 0.7f},
                         {"Hit", FF_TYPE_EVENT, 0},
                         {"Amount", FF_TYPE_STANDARD, 0.25f},
                         {"Picture", FF_TYPE_TEXT, 0, "*.png"},
                         {"Caption", FF_TYPE_TEXT, 0, "hi"},
                         {"Levels", FF_TYPE_VALUE_ARRAY, 0},
                         {"Lone", FF_TYPE_GREEN, 0.5f}});
    ASSERT_EQ(node->Parameters.size(), 10u);  // two triples, seven others, "Enabled"
    struct Case {
        std::size_t Slot;
        const char* Name;
        std::int32_t Index;
        bool Color;
    } cases[] = {{0, "Tint", 0, true},    {1, "", 3, true},         {2, "On", 6, false},
                 {3, "Hit", 7, false},    {4, "Amount", 8, false},  {5, "Picture", 9, false},
                 {6, "Caption", 10, false}, {7, "Levels", 11, false}, {8, "Lone", 12, false},
                 {9, "Enabled", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(node->Parameters[c.Slot].Pin->GetName(), c.Name);
        EXPECT_EQ(node->Parameters[c.Slot].Index, c.Index);
        EXPECT_EQ(node->Parameters[c.Slot].Color, c.Color);
    }
    auto* tint = dynamic_cast<TKColorPin*>(node->Parameters[0].Pin);
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->GetARGB(0), 0xFFFF8000u);
    EXPECT_EQ(static_cast<TKBasicValuePin*>(node->Parameters[2].Pin)->GetValue(0), 1.0);  // non-zero default: on
    EXPECT_NE(dynamic_cast<TKDiffValuePin*>(node->Parameters[3].Pin), nullptr);
    EXPECT_EQ(static_cast<TKBasicValuePin*>(node->Parameters[4].Pin)->GetValue(0), 0.25);
    auto* picture = static_cast<TKBasicStringPin*>(node->Parameters[5].Pin);
    EXPECT_EQ(picture->GetStringSubType()->Flags & sfFileName, sfFileName);
    EXPECT_EQ(picture->GetStringSubType()->Mask, "*.png");
    EXPECT_EQ(picture->GetString(0), "");
    EXPECT_EQ(static_cast<TKBasicStringPin*>(node->Parameters[6].Pin)->GetString(0), "hi");
    EXPECT_EQ(node->Parameters[7].Pin->SliceMode, cmpsmOwn);
    EXPECT_NE(dynamic_cast<TKValuePin*>(node->Parameters[8].Pin), nullptr);  // a lone colour: a value
    EXPECT_EQ(node->GetCaption(), "Fake Plugin");
    std::string name;
    node->GetName(name);
    EXPECT_EQ(name, "Fake Plugin (FreeFrame DShow9)");
    EXPECT_TRUE(node->Outputs.empty());
    EXPECT_FALSE(node->Dirty);  // no outputs: loading ends before
}

TEST_F(FreeFrameTest, EnabledOffSendsOnlyTheSwitchAndOnAgainSendsEverythingOnce) {
    auto* node = Loaded({{"Flag", FF_TYPE_BOOLEAN, 0}, {"Amount", FF_TYPE_STANDARD, 0.5f}, {"Text", FF_TYPE_TEXT, 0, "a"}});
    node->Transfer();  // the first transfer sends all
    EXPECT_EQ(Host->TakeCalls(), (std::vector<std::string>{"enabled 1", "lock", "set 0 0", "set 1 0.5", "set 2 a", "unlock"}));
    Frame();
    node->Transfer();  // only the value without change flags
    EXPECT_EQ(Host->TakeCalls(), (std::vector<std::string>{"enabled 1", "lock", "set 1 0.5", "unlock"}));
    Frame();
    TKPin* enabled = node->Parameters.back().Pin;
    enabled->SetSliceFromText(0, "0");
    node->Transfer();
    EXPECT_EQ(Host->TakeCalls(), std::vector<std::string>{"enabled 0"});
    Frame();
    node->Parameters[0].Pin->SetSliceFromText(0, "1");  // changed while off
    node->Transfer();
    EXPECT_EQ(Host->TakeCalls(), std::vector<std::string>{"enabled 0"});
    Frame();
    enabled->SetSliceFromText(0, "1");
    node->Transfer();
    EXPECT_EQ(Host->TakeCalls(), (std::vector<std::string>{"enabled 1", "lock", "set 0 1", "set 1 0.5", "set 2 a", "unlock"}));
}

TEST_F(FreeFrameTest, ColoursAndArraysGoAsWholesAndALoneRedKeepsTheOthersInPlace) {
    auto* node = Loaded({{"Red", FF_TYPE_RED, 0.2f},
                         {"Gain", FF_TYPE_STANDARD, 0.3f},
                         {"Bias", FF_TYPE_STANDARD, 0.4f},
                         {"Red Key", FF_TYPE_RED, 0},
                         {"Green Key", FF_TYPE_GREEN, 0},
                         {"Blue Key", FF_TYPE_BLUE, 0},
                         {"Levels", FF_TYPE_VALUE_ARRAY, 0},
                         {"Palette", FF_TYPE_COLOR_ARRAY, 0},
                         {"Words", FF_TYPE_TEXT_ARRAY, 0, ""}});
    // "Levels" holds a spread of five of its own (as from a link).
    auto* levels = static_cast<TKBasicValuePin*>(node->Parameters[4].Pin);
    ASSERT_EQ(levels->GetName(), "Levels");
    levels->ForceSliceCount(5);
    for (int i = 0; i < 5; ++i) levels->SetValue(i, i * 0.25);
    static_cast<TKColorPin*>(node->Parameters[3].Pin)->SetColor(0, {1, 0, 0.5, 1});
    static_cast<TKColorPin*>(node->Parameters[5].Pin)->SetColor(0, {0, 0, 1, 1});
    auto* words = static_cast<TKBasicStringPin*>(node->Parameters[6].Pin);
    words->SetStringArray({"x", "y"});
    node->Transfer();
    EXPECT_EQ(Host->TakeCalls(), (std::vector<std::string>{"enabled 1", "lock", "set 0 0.2", "set 1 0.3", "set 2 0.4",
                                                           "set 3 1", "set 4 0", "set 5 0.5",
                                                           "array 6 5: 0 0.25 0.5 0.75 1", "array 7 1: 0 0 1 1",
                                                           "array 8 2: x y", "unlock"}));
}

TEST_F(FreeFrameTest, OutputsKeepTheirIndicesPastATypeWithoutPin) {
    auto* node = Loaded({}, {{"Count", FF_TYPE_STANDARD}, {"Odd", 50}, {"Flag", FF_TYPE_BOOLEAN}, {"Note", FF_TYPE_TEXT}});
    ASSERT_EQ(node->Outputs.size(), 4u);
    EXPECT_EQ(node->Outputs[1].Pin, nullptr);
    EXPECT_TRUE(node->Dirty);
    node->Transfer();
    auto* count = static_cast<TKBasicValuePin*>(node->Outputs[0].Pin);
    auto* flag = static_cast<TKBasicValuePin*>(node->Outputs[2].Pin);
    auto* note = static_cast<TKBasicStringPin*>(node->Outputs[3].Pin);
    EXPECT_EQ(count->SliceCount, 1);
    EXPECT_EQ(count->GetValue(0), 0);
    ASSERT_EQ(flag->SliceCount, 3);  // output 2: three values 2, 3, 4
    EXPECT_EQ(flag->GetValue(2), 4);
    ASSERT_EQ(note->SliceCount, 4);
    EXPECT_EQ(note->GetString(3), "Note");
}

TEST_F(FreeFrameTest, OnlyOwnUnchangeableFilesInsideTheFolderLoad) {
    const fs::path scratch = MakeScratch();
    const fs::path folder = scratch / "plugins";
    const fs::path plugin = fs::path(ProgramPlugins()) / "lonered.so";
    fs::copy_file(plugin, folder / "good.so");
    fs::copy_file(plugin, folder / "sub" / "deep.so");
    fs::copy_file(plugin, scratch / "outside.so");
    fs::copy_file(plugin, folder / "shared.so");
    chmod((folder / "shared.so").c_str(), 0775);
    fs::create_symlink(scratch / "outside.so", folder / "link-out.so");
    fs::create_symlink(folder / "good.so", folder / "sub" / "link-in.so");
    struct Case {
        fs::path File;
        bool Loadable;
    } cases[] = {{folder / "good.so", true},         {folder / "sub" / "deep.so", true},
                 {folder / "sub" / "link-in.so", true}, {folder / "link-out.so", false},
                 {folder / "shared.so", false},      {scratch / "outside.so", false},
                 {folder / "missing.so", false},     {folder / "sub" / ".." / ".." / "outside.so", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File.string());
        std::string reason;
        EXPECT_EQ(IsLoadableFreeFramePlugin(c.File.string(), folder.string(), reason), c.Loadable) << reason;
    }
    // A wrapper answers for plug-in files of its folder only, without loading them.
    SetFreeFrameFolderForTests(folder.string());
    const TKNodeClass& wrapper = NodeClassOf<TKFreeFrameWrapper9>();
    EXPECT_TRUE(wrapper.AcceptsFile("IsFileWrapper", ""));
    EXPECT_TRUE(wrapper.AcceptsFile((folder / "good.so").string(), ""));
    EXPECT_TRUE(wrapper.AcceptsFile((folder / "good.dll").string(), ""));
    EXPECT_FALSE(wrapper.AcceptsFile((scratch / "outside.so").string(), ""));
    EXPECT_FALSE(wrapper.AcceptsFile((folder / "link-out.so").string(), ""));
    EXPECT_FALSE(wrapper.AcceptsFile((folder / "good.txt").string(), ""));
}

TEST_F(FreeFrameTest, TheScanNamesEachPluginAndSkipsTheOneThatCrashes) {
    EnsureNodeFactory();
    GNodeFactory->Register<TKFreeFrameWrapper9>();
    ScanFreeFrameFolder(ProgramPlugins());
    FinishFreeFrameScan();
    std::string file = "Invert_Colors (FreeFrame DShow9)";
    GNodeFactory->GetFileName("Invert_Colors (FreeFrame DShow9)", file);
    EXPECT_EQ(file, ":FREEFRAME:\\invert.so");
    EXPECT_TRUE(GNodeFactory->HasName("Lone_Red (FreeFrame DShow9)"));

    // A folder of the tests' own: the crashing plug-in is logged and the rest registered.
    const fs::path folder = MakeScratch() / "plugins";
    fs::copy_file(fs::path(ZARN_TEST_FREEFRAME_DIR) / "crashinfo.so", folder / "crash.so");
    fs::copy_file(fs::path(ProgramPlugins()) / "invert.so", folder / "sub" / "again.so");
    fs::copy_file(fs::path(ProgramPlugins()) / "lonered.so", folder / "zz.so");
    GNodeFactory->Rescan();
    ScanFreeFrameFolder(folder.string());
    FinishFreeFrameScan();
    EXPECT_TRUE(Logged(cmlWarning, "FreeFrame plug-in " + (folder / "crash.so").string() + " skipped: no FreeFrame plug-in") ||
                Logged(cmlWarning, "FreeFrame plug-in " + (folder / "crash.so").string() +
                                       " skipped: the plug-in crashed (Segmentation fault)"));
    EXPECT_TRUE(GNodeFactory->HasName("Lone_Red (FreeFrame DShow9)"));
    EXPECT_TRUE(GNodeFactory->HasName("Invert_Colors (FreeFrame DShow9)"));
}

// The start once waited for a plug-in that did not answer, until its probe's
// time was up (20 s). The scan returns at once; the names come as the plug-ins
// answer, and a rescan calls off a scan still waiting.
TEST_F(FreeFrameTest, APluginThatDoesNotAnswerHoldsUpNeitherTheScanNorTheOthers) {
    EnsureNodeFactory();
    GNodeFactory->Register<TKFreeFrameWrapper9>();
    const fs::path folder = MakeScratch() / "plugins";
    fs::copy_file(fs::path(ZARN_TEST_FREEFRAME_DIR) / "gatedinfo.so", folder / "gated.so");
    fs::copy_file(fs::path(ProgramPlugins()) / "lonered.so", folder / "a.so");
    fs::copy_file(fs::path(ProgramPlugins()) / "invert.so", folder / "z.so");
    const fs::path gate = Scratch / "gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    ASSERT_EQ(setenv("ZARN_TEST_FREEFRAME_GATE", gate.c_str(), 1), 0);
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "answers" : "called off");
        GNodeFactory->Rescan();
        // Returns while the gated plug-in waits (it waits until the gate opens).
        ScanFreeFrameFolder(folder.string());
        EXPECT_FALSE(GNodeFactory->HasName("Gated (FreeFrame DShow9)"));
        if (answer) {
            // Opening the gate for writing waits for the plug-in to open it.
            const int fd = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "x", 1), 1);
            close(fd);
            FinishFreeFrameScan();
            EXPECT_TRUE(GNodeFactory->HasName("Gated (FreeFrame DShow9)"));
            EXPECT_TRUE(GNodeFactory->HasName("Invert_Colors (FreeFrame DShow9)"));
            EXPECT_TRUE(GNodeFactory->HasName("Lone_Red (FreeFrame DShow9)"));
        } else {
            // The program ends (or rescans) while the plug-in still waits: its
            // probe is ended, and nothing of the scan is registered later.
            CancelFreeFrameScan();
            FinishFreeFrameScan();
            EXPECT_FALSE(GNodeFactory->HasName("Gated (FreeFrame DShow9)"));
        }
    }
    unsetenv("ZARN_TEST_FREEFRAME_GATE");
}

TEST_F(FreeFrameTest, APatchNamesAPluginByItsFolderMacroEvenAsDll) {
    EnsureNodeFactory();
    GNodeFactory->Register<TKFreeFrameWrapper9>();
    std::string expanded = ":FREEFRAME:\\invert.dll";
    TKNodeFactory::ExpandFileNodeMacros(expanded);
    EXPECT_EQ(expanded, ProgramPlugins() + "/invert.so");
    ASSERT_TRUE(GNodeFactory->CanCreate(":FREEFRAME:\\invert.dll"));
    TKNode* node = GNodeFactory->CreateNode(":FREEFRAME:\\invert.dll", nullptr, 7, "");
    auto* ff = dynamic_cast<TKFreeFrameWrapper9*>(node);
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ(ff->GetCaption(), "Invert Colors");
    EXPECT_EQ(ff->Parameters.size(), 12u);  // 13 parameters, one triple, "Enabled"
    ASSERT_EQ(ff->Outputs.size(), 2u);
    EXPECT_EQ(ff->Outputs[1].Pin->GetName(), "Caption Out");
    GNodeFactory->ReleaseNode(node);
}

TEST_F(FreeFrameTest, TheInvertPluginTurnsWhiteBlack) {
    auto* source = Add<TKFFWhiteSource>();
    auto* ff = Add<TKFreeFrameWrapper9>();
    ff->LoadFile(ProgramPlugins() + "/invert.so", "");
    ASSERT_EQ(ff->PluginName, "Invert Colors");
    auto* sink = Add<TKFFPixelSink>();
    ASSERT_TRUE(source->Output->SetLink(ff->Input, nullptr, true));
    ASSERT_TRUE(ff->Output->SetLink(sink->Input, nullptr, true));
    EXPECT_TRUE(ff->InGraph);
    ff->Transfer();
    FilterGraph* graph = source->Graph.Get();
    ASSERT_TRUE(media::SUCCEEDED(graph->Run()));
    const auto start = std::chrono::steady_clock::now();
    std::int32_t code = 0;
    std::intptr_t p1 = 0, p2 = 0;
    while (code != media::EC_COMPLETE && std::chrono::steady_clock::now() - start < KTestPatience)
        graph->GetEvent(code, p1, p2, 100);
    ASSERT_EQ(code, media::EC_COMPLETE) << graph->LastErrorText();
    std::lock_guard<std::mutex> lock(sink->Lock);
    ASSERT_FALSE(sink->Pixels.empty());
    for (const auto& p : sink->Pixels) EXPECT_EQ(p, (std::array<std::uint8_t, 3>{0, 0, 0}));
    // The plug-in counted the frames it inverted.
    graph->Stop();
    ff->Transfer();
    EXPECT_EQ(static_cast<TKBasicValuePin*>(ff->Outputs[0].Pin)->GetValue(0), sink->Pixels.size());
}

}  // namespace
}  // namespace zarn::test
