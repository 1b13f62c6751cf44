// Effect files: the factory's scan, compiles on a device with their descriptions and
// error texts, the parameter diff of recompiles, bound semantics and saving, on the
// fake backend.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../support/HostileEffects.h"
#include "../Ex9NodeFixture.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchUIService.h"
#include "core/runtime/Log.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Renderer.h"
#include "utils/FreeBeside.h"

namespace zarn::test {
namespace {

std::string EffectsTestRead(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void EffectsTestWrite(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Records the parameter events of an effect as "added Name", "removed Name"...
class EffectsTestEvents {
public:
    explicit EffectsTestEvents(TKex9Effect* Effect) : FEffect(Effect) {
        Effect->OnParameterAdded.Subscribe(ZK_METHOD(this, EffectsTestEvents, Added));
        Effect->OnParameterRemoved.Subscribe(ZK_METHOD(this, EffectsTestEvents, Removed));
        Effect->OnParameterRangeChanged.Subscribe(ZK_METHOD(this, EffectsTestEvents, Range));
    }
    ~EffectsTestEvents() {
        FEffect->OnParameterAdded.Unsubscribe(ZK_METHOD(this, EffectsTestEvents, Added));
        FEffect->OnParameterRemoved.Unsubscribe(ZK_METHOD(this, EffectsTestEvents, Removed));
        FEffect->OnParameterRangeChanged.Unsubscribe(ZK_METHOD(this, EffectsTestEvents, Range));
    }
    void Added(void* Sender, const TKVariant& Value) { Note("added", Sender, Value); }
    void Removed(void* Sender, const TKVariant& Value) { Note("removed", Sender, Value); }
    void Range(void* Sender, const TKVariant& Value) { Note("range", Sender, Value); }
    std::vector<std::string> Take() { return std::exchange(FSeen, {}); }

private:
    void Note(const char* what, void* Sender, const TKVariant& Value) {
        FSeen.push_back(std::string(what) + " " + Value.AsString() + (Sender ? " (to one node)" : ""));
    }
    TKex9Effect* FEffect;
    std::vector<std::string> FSeen;
};

class EffectsTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Folder = (std::filesystem::temp_directory_path() /
                  ("zarn-effects-" + std::to_string(::getpid()) + "-" + info->name()))
                     .string();
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder + "/fx");
        for (const char* name :
             {"Phong.fx", "Broken.fx", "Constant.fx", "UsesInclude.fx", "includes/common.fxh"})
            EffectsTestWrite(Folder + "/fx/" + name, Data(name));
        Device = Gex9Base->AddManualDevice();
    }
    void TearDown() override {
        SetPatchUIService(nullptr);
        Ex9NodeTest::TearDown();
        std::filesystem::remove_all(Folder);
    }
    static std::string Data(const std::string& name) {
        return EffectsTestRead(std::string(ZARN_TEST_DATA) + "/effects/" + name);
    }
    // The effect of a file, compiled on the test's device.
    TKex9Effect* Load(const std::string& file) {
        TKex9Effect* effect = GEffectFactory->GetEffect(file);
        effect->AddDevice(Device);
        effect->MakeAllReady();
        return effect;
    }
    std::string Folder;
    TKex9Device* Device = nullptr;
};

TEST_F(EffectsTest, TheScanRegistersEveryFileOfTheFolderAndItsSubfolders) {
    const std::string folder = std::string(ZARN_TEST_DATA) + "/effects";
    // Without the program's own effects, which have names of these too.
    GNodeFactory->Rescan();
    GEffectFactory->ScanFolder(folder);
    std::string file;
    GNodeFactory->GetFileName("Phong (EX9.Effect)", file);
    // The subfolder's file is listed last and registered first; the top folder's
    // Phong.fx is then a duplicate name and ignored.
    EXPECT_EQ(file, ":EFFECTS:\\sub\\Phong.fx");
    file.clear();
    GNodeFactory->GetFileName("Constant (EX9.Effect)", file);
    EXPECT_EQ(file, ":EFFECTS:\\Constant.fx");
    // A rescan drops and registers them again.
    GNodeFactory->Rescan();
    EXPECT_FALSE(GNodeFactory->HasName("Constant (EX9.Effect)"));
    GEffectFactory->ScanFolder(folder);
    EXPECT_TRUE(GNodeFactory->HasName("Constant (EX9.Effect)"));
}

TEST_F(EffectsTest, PhongListsItsTechniquesAndParameters) {
    TKex9Effect* effect = Load(Folder + "/fx/Phong.fx");
    ASSERT_TRUE(effect->IsCompiled()) << effect->GetErrorText();
    const TKex9EffectDescription* d = effect->CurrentDescription();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Text,
              "Techniques:\r\n"
              "0 - Name: TPhong, Passes: 1, validated on current hardware: 1\r\n"
              "1 - Name: TFlat, Passes: 2, validated on current hardware: 1\r\n"
              "\r\nParameters: \r\n"
              "0 - Name: tW Semantic:  WORLD, Matrix(Columns), Float\r\n"
              "1 - Name: tWVP Semantic:  WORLDVIEWPROJECTION, Matrix(Columns), Float\r\n"
              "2 - Name: tWIT Semantic:  WORLDINVERSETRANSPOSE, Matrix(Columns), Float\r\n"
              "3 - Name: CamPos Semantic:  CAMERAPOSITION, Vector, Float\r\n"
              "4 - Name: ViewIndex Semantic:  VIEWPORTINDEX, Scalar, Int\r\n"
              "5 - Name: LightDir Semantic:  , Vector, Float\r\n"
              "6 - Name: Diffuse Semantic:  COLOR, Vector, Float\r\n"
              "7 - Name: Power Semantic:  , Scalar, Float\r\n"
              "8 - Name: Rot Semantic:  , Matrix(Rows), Float\r\n"
              "9 - Name: Tex Semantic:  , Object, Texture\r\n"
              "10 - Name: Samp Semantic:  , Object, Sampler\r\n");
    EXPECT_EQ(d->PassCounts, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(d->TechniqueEnum->GetEntryName(1), " TFlat");
    // worldViewProjection is bound upper-cased, the inverse transpose of the world too.
    EXPECT_EQ(d->Matrices[msWorldViewProjection].Handles[0], d->ParameterHandles[1]);
    EXPECT_EQ(d->Matrices[msWorld].Handles[3], d->ParameterHandles[2]);
    EXPECT_EQ(d->ViewportIndex, d->ParameterHandles[4]);
    const TKex9ParameterDesc& power = d->Parameters[7];
    ASSERT_EQ(power.AnnotationValues.size(), 3u);
    EXPECT_EQ(power.AnnotationValues[0].Text, "Power");
    EXPECT_EQ(power.AnnotationValues[2].Number, 64.0f);
}

TEST_F(EffectsTest, BoundSemanticsTakeTheRenderersValues) {
    TKex9Effect* effect = Load(Folder + "/fx/Phong.fx");
    TKex9DeviceEffect* de = effect->GetDeviceEffect(Device);
    ASSERT_TRUE(de && de->GetEffect());
    ex9::D3DXMATRIX view, projection;
    ex9::D3DXMatrixTranslation(&view, 0, 0, 5);
    ex9::D3DXMatrixScaling(&projection, 2, 2, 1);
    Device->StatesManager->SetTransform(ex9::D3DTS_VIEW, &view);
    Device->StatesManager->SetTransform(ex9::D3DTS_PROJECTION, &projection);
    de->SetViewProjection();
    ex9::D3DXMATRIX world;
    ex9::D3DXMatrixTranslation(&world, 1, 0, 0);
    de->SetWorld(world);
    ex9::D3DXMATRIX wvp;
    de->GetEffect()->GetMatrix("tWVP", &wvp);
    // (x + 1) * 2, z + 5.
    EXPECT_EQ(wvp._41, 2.0f);
    EXPECT_EQ(wvp._43, 5.0f);
    EXPECT_EQ(wvp._11, 2.0f);
    float camera[3] = {};
    de->GetEffect()->GetValue("CamPos", camera, sizeof camera);
    EXPECT_EQ(camera[2], -5.0f);
    CurrentViewportIndex = 2;
    CurrentViewportCount = 3;
    de->SetViewport();
    ex9::INT index = 0;
    de->GetEffect()->GetInt("ViewIndex", &index);
    EXPECT_EQ(index, 2);
    CurrentViewportIndex = 0;
    CurrentViewportCount = 1;
    std::string semantic = "worldViewProjectionInverse";
    EXPECT_TRUE(IsBoundSemantic(semantic));
    EXPECT_EQ(semantic, "WORLDVIEWPROJECTIONINVERSE");
    semantic = "TextureMatrix";
    EXPECT_FALSE(IsBoundSemantic(semantic));
}

TEST_F(EffectsTest, CompileErrorsNameTheirFileAndRefusedIncludesShowNothing) {
    EffectsTestWrite(Folder + "/secret.fxh", "SECRET-CONTENT-42\n");
    const std::string tail =
        "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 PS() : COLOR { return 1; }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    EffectsTestWrite(Folder + "/fx/includes/bad.fxh", "float4 Shade(float4 c)\n{\n    return c *\n}\n");
    struct Case {
        const char* Name;
        std::string File;
        std::string Text;  // empty: the file as it is
        const char* Expected;
    } cases[] = {
        {"syntax", "Broken.fx", "", "memory(6): error"},
        {"inside an include", "InBad.fx", "#include \"includes/bad.fxh\"\n" + tail,
         "includes/bad.fxh line 4: error"},
        {"missing include", "Missing.fx", "#include \"gone.fxh\"\n" + tail, "memory(1): error"},
        {"absolute include", "Absolute.fx", "#include \"" + Folder + "/secret.fxh\"\n" + tail,
         "memory(1): error"},
        {"climbing include", "Climbing.fx", "#include \"../secret.fxh\"\n" + tail, "memory(1): error"},
        {"system file", "Hostname.fx", "#include \"/etc/hostname\"\n" + tail, "memory(1): error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Text.empty()) EffectsTestWrite(Folder + "/fx/" + c.File, c.Text);
        TKex9Effect* effect = Load(Folder + "/fx/" + c.File);
        EXPECT_FALSE(effect->IsCompiled());
        const std::string errors = effect->GetErrorText();
        EXPECT_NE(errors.find(c.Expected), std::string::npos) << errors;
        EXPECT_EQ(errors.find("SECRET-CONTENT"), std::string::npos) << errors;
    }
    TKIncludeHelper include(Folder + "/fx/");
    EXPECT_EQ(include.Resolve(ex9::D3DXINC_LOCAL, "includes/common.fxh"),
              std::filesystem::weakly_canonical(Folder + "/fx/includes/common.fxh").string());
    EXPECT_EQ(include.Resolve(ex9::D3DXINC_LOCAL, "includes\\..\\..\\secret.fxh"), "");
    // A link inside the folder may not lead out of it.
    std::filesystem::create_symlink(Folder + "/secret.fxh", Folder + "/fx/link.fxh");
    EXPECT_EQ(include.Resolve(ex9::D3DXINC_LOCAL, "link.fxh"), "");
}

// Compiled means a technique that can draw. An effect of functions only (one of them
// broken) and a folder named like an effect once read as compiled; a FIFO named like
// one blocked the program. Each is refused with a reason naming it.
TEST_F(EffectsTest, EffectsThatCannotDrawAreNotCompiled) {
    EffectsTestWrite(Folder + "/fx/NoTechnique.fx",
                     "float4 Broken(float4 c) : COLOR\n{\n    return c *\n}\n");
    EffectsTestWrite(Folder + "/fx/Empty.fx", "");
    std::filesystem::create_directories(Folder + "/fx/dir.fx");
    ASSERT_EQ(::mkfifo((Folder + "/fx/evil.fx").c_str(), 0600), 0);
    // A file that tells no size and reads on without end was read to 256 MB.
    std::filesystem::create_symlink("/proc/self/pagemap", Folder + "/fx/endless.fx");
    struct Case {
        const char* File;
        std::string Expected;
    } cases[] = {
        {"NoTechnique.fx", "memory(1): error: the effect has no technique"},
        {"Empty.fx", "memory(1): error: the effect has no technique"},
        {"dir.fx", "\"" + Folder + "/fx/dir.fx\" is not a regular file"},
        {"evil.fx", "\"" + Folder + "/fx/evil.fx\" is not a regular file"},
        {"endless.fx", "It holds more than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TKex9Effect* effect = Load(Folder + "/fx/" + c.File);
        EXPECT_FALSE(effect->IsCompiled());
        EXPECT_NE(effect->GetErrorText().find(c.Expected), std::string::npos) << effect->GetErrorText();
        EXPECT_EQ(effect->GetDeviceEffectAt(0)->GetEffect(), nullptr);
    }
    // Code typed into the refused effect is the effect's from then on.
    TKex9Effect* effect = GEffectFactory->GetEffect(Folder + "/fx/dir.fx");
    effect->SetCode(Data("Constant.fx"));
    EXPECT_TRUE(effect->IsCompiled()) << effect->GetErrorText();
}

// Effect files that once held the program (calls inlined into calls: minutes at fifteen
// deep, for ever at sixteen) or failed without a usable reason (an initial value no
// instruction of the compiled code can hold) are refused with the reason, and the
// effects after them compile.
TEST_F(EffectsTest, HostileEffectFilesAreRefusedWithAReason) {
    EffectsTestWrite(Folder + "/fx/Calls.fx", test::EffectCallChain(16));
    EffectsTestWrite(Folder + "/fx/Table.fx", test::EffectInitializedArray("static const float", 65536));
    const struct {
        const char* File;
        const char* Expected;
    } cases[] = {
        {"Calls.fx", "memory(13): error: the function 'F12' expands to more than 4096 calls"},
        {"Table.fx",
         "memory(1): error: arrays with an initial value hold at most 65532 elements in each dimension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TKex9Effect* effect = Load(Folder + "/fx/" + c.File);
        EXPECT_FALSE(effect->IsCompiled());
        EXPECT_NE(effect->GetErrorText().find(c.Expected), std::string::npos) << effect->GetErrorText();
    }
    EXPECT_TRUE(Load(Folder + "/fx/Constant.fx")->IsCompiled());
}

// A refused effect was once preprocessed three times and its reason logged three
// times, as the node and its device made the effect ready again; a NUL byte in a
// comment once ended the text there ("the effect has no technique").
TEST_F(EffectsTest, ARefusedEffectIsPreprocessedAndLoggedOnce) {
    class Sink : public TKLogSink {
    public:
        using TKLogSink::TKLogSink;
        void Write(const TKLogEntry& Entry) override {
            if (Entry.Text.find("couldn't be created") != std::string::npos) Lines.push_back(Entry.Text);
        }
        std::vector<std::string> Lines;
    };
    ASSERT_NE(GLog, nullptr);
    const std::string tail =
        "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
    EffectsTestWrite(Folder + "/fx/Chain.fx", test::EffectMacroChain(30, "+1"));
    EffectsTestWrite(Folder + "/fx/Nul.fx", "// a note\n// more" + std::string(1, '\0') + "\n" + tail);
    const struct {
        const char* File;
        const char* Expected;
    } cases[] = {
        {"Chain.fx", "memory(14): error: the macro 'D13' expands to more than 1000000 tokens or 16 MB"},
        {"Nul.fx", "memory(2): error: the effect contains a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        Sink sink(GLog);
        const std::uint64_t before = ex9::GetEffectCompileCounters().Preprocessed;
        TKex9Effect* effect = Load(Folder + "/fx/" + c.File);
        for (int i = 0; i < 3; ++i) effect->MakeAllReady();
        GLog->Flush();
        EXPECT_FALSE(effect->IsCompiled());
        EXPECT_NE(effect->GetErrorText().find(c.Expected), std::string::npos) << effect->GetErrorText();
        EXPECT_EQ(ex9::GetEffectCompileCounters().Preprocessed - before, 1u);
        ASSERT_EQ(sink.Lines.size(), 1u);
        EXPECT_NE(sink.Lines[0].find(c.Expected), std::string::npos) << sink.Lines[0];
        // New code compiles anew.
        effect->SetCode(tail);
        EXPECT_TRUE(effect->IsCompiled()) << effect->GetErrorText();
        EXPECT_EQ(ex9::GetEffectCompileCounters().Preprocessed - before, 2u);
    }
}

TEST_F(EffectsTest, RecompilesAreDiffedAgainstTheLastCodeThatCompiled) {
    TKex9Effect* effect = Load(Folder + "/fx/Phong.fx");
    ASSERT_TRUE(effect->IsCompiled());
    EffectsTestEvents events(effect);
    const std::string original = effect->GetCode();
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Only the range of Power: its pin stays.
    const std::string range = replaced(original, "float UIMax = 64.0;", "float UIMax = 128.0;");
    effect->SetCode(range);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"range Power"}));
    // Its type: the pin is rebuilt.
    const std::string retyped = replaced(range, "float Power <", "float2 Power <");
    effect->SetCode(retyped);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"removed Power", "added Power"}));
    // A syntax error: no diff, and the last effect keeps drawing.
    ex9::ID3DXEffect* working = effect->GetDeviceEffect(Device)->GetEffect();
    effect->SetCode(replaced(retyped, "return Out;", "return Out"));
    EXPECT_FALSE(effect->IsCompiled());
    EXPECT_TRUE(events.Take().empty());
    EXPECT_EQ(effect->GetDeviceEffect(Device)->GetEffect(), working);
    ASSERT_NE(effect->CurrentDescription(), nullptr);
    EXPECT_EQ(effect->CurrentDescription()->Parameters[7].Class, ex9::D3DXPC_VECTOR);
    EXPECT_EQ(effect->CurrentDescription()->TechniqueList.size(), 2u);
    // The fix is diffed against the retyped code, not against the broken one.
    effect->SetCode(retyped + "\nfloat Extra;\n");
    EXPECT_TRUE(effect->IsCompiled());
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"added Extra"}));
    EXPECT_EQ(effect->PreviousEffect.Get(), nullptr);
    // A second node shares the compile and gets every parameter addressed to it.
    const ex9::EffectCompileCounters before = ex9::GetEffectCompileCounters();
    EXPECT_EQ(GEffectFactory->GetEffect(Folder + "/fx/Phong.fx"), effect);
    int node = 0;
    effect->DiffParameters(reinterpret_cast<TKNode*>(&node));
    const std::vector<std::string> seen = events.Take();
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0], "added tW (to one node)");
    EXPECT_EQ(ex9::GetEffectCompileCounters().Compiled, before.Compiled);
}

TEST_F(EffectsTest, SavesKeepTheOldFileAndNameUnlessTheWriteSucceeded) {
    const std::string file = Folder + "/fx/Constant.fx";
    TKex9Effect* effect = Load(file);
    TKScriptedPatchUIService ui;
    SetPatchUIService(&ui);
    const std::string saved = effect->SavedCode->Text();
    effect->SetCode(saved + "\n// edited\n");
    ASSERT_TRUE(effect->IsModified());
    // Read-only: 0, nothing written, still modified.
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(effect->Save(), 0);
    EXPECT_EQ(effect->SavedCode->Text(), saved);
    EXPECT_EQ(EffectsTestRead(file), saved);
    ::chmod(file.c_str(), 0644);
    // Save As into a folder that cannot hold files (it is a file): 4, old name kept.
    ui.FileNames = {file + "/Copy.fx"};
    EXPECT_EQ(effect->SaveAs(), 4);
    EXPECT_EQ(effect->FileName, file);
    EXPECT_EQ(effect->SavedCode->Text(), saved);
    EXPECT_TRUE(effect->IsModified());
    // Cancelled: 5; a name another effect has: 1.
    EXPECT_EQ(effect->SaveAs(), 5);
    GEffectFactory->GetEffect(Folder + "/fx/Phong.fx");
    ui.FileNames = {Folder + "/fx/Phong.fx"};
    EXPECT_EQ(effect->SaveAs(), 1);
    // A new file: 3, the effect moves there.
    std::string moved;
    struct Listener {
        std::string* Into;
        void Changed(void*, const TKVariant& Value) { *Into = Value.AsString(); }
    } listener{&moved};
    effect->OnFileNameChanged.Subscribe(ZK_METHOD(&listener, Listener, Changed));
    ui.FileNames = {Folder + "/fx/Copy.fx"};
    EXPECT_EQ(effect->SaveAs(), 3);
    effect->OnFileNameChanged.Unsubscribe(ZK_METHOD(&listener, Listener, Changed));
    EXPECT_EQ(effect->FileName, Folder + "/fx/Copy.fx");
    EXPECT_EQ(moved, effect->FileName);
    EXPECT_FALSE(effect->IsModified());
    EXPECT_EQ(EffectsTestRead(Folder + "/fx/Copy.fx"), effect->GetCode());
}

// An effect's code of megabytes let go of last in the frame goes to the
// program's freer beside the frame; a short one is freed where it goes.
TEST(EffectCodeTest, ABigCodesTextIsFreedBesideTheFrame) {
    TKFreeBeside& freer = TKFreeBeside::Program();
    for (const std::size_t length : {std::size_t{100}, std::size_t{8} << 20}) {
        freer.Settle();
        const std::uint64_t given = freer.Given();
        TKEffectCodeRef code = TKEffectCode::OfText(std::string(length, 'x'));
        TKEffectCodeRef copy = code;
        code.reset();
        EXPECT_EQ(freer.Given(), given) << "still held";
        EXPECT_EQ(copy->Text().size(), length);
        copy.reset();
        EXPECT_EQ(freer.Given() - given, length > 100 ? 1u : 0u) << length;
        freer.Settle();
    }
}

}  // namespace
}  // namespace zarn::test
