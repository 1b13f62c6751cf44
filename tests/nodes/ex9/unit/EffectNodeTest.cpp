// The effect node on the fake backend: the pins its effect's parameters get, how
// parameter values reach the effect, its outputs, and the questions asked when a
// node of a modified effect is deleted or its effect saved under a new name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../Ex9RendererFixture.h"
#include "../HeldGate.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/PatchUIService.h"
#include "core/patch/Undo.h"
#include "core/pins/ColorPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/StringPin.h"
#include "core/pins/VectorPins.h"
#include "core/runtime/Clock.h"
#include "core/runtime/MainLoop.h"
#include "nodes/ex9/EffectParams.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/Textures.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

using namespace ex9;

std::string EffectNodeTestData(const std::string& Name) { return std::string(ZARN_TEST_DATA) + "/effect-node/" + Name; }

class EffectNodeTest : public Ex9RendererTest {
protected:
    TKex9EffectNode* OpenEffect(const std::string& File) {
        auto* node = Add<TKex9EffectNode>();
        node->LoadFile(File, "");
        EXPECT_TRUE(node->Effect && node->Effect->IsCompiled()) << (node->Effect ? node->Effect->GetErrorText() : "");
        return node;
    }
    // The first device's effect and handle of a parameter.
    static ID3DXEffect* EffectOf(TKex9EffectNode* Node) { return Node->Effect->GetDeviceEffectAt(0)->GetEffect(); }
};

TEST_F(EffectNodeTest, EachParameterKindGetsItsPin) {
    TKex9EffectNode* node = OpenEffect(EffectNodeTestData("Params.fx"));
    struct Case {
        const char* Parameter;
        const char* Pin;  // "" for none
        const char* Kind;
    } cases[] = {
        {"tWVP", "", ""},                                  // bound semantic
        {"CamPos", "", ""},                                // bound, written in mixed case
        {"light_dir", "light dir", "value"},               // "_" shown as a blank
        {"Count", "Count", "value"},                       //
        {"Power", "Power", "value"},                       //
        {"Flag", "Flag", "value"},                         //
        {"Tint", "Tint", "colour"},                        // float4 : COLOR
        {"Plane", "Plane ", "vector4"},                    // float4 with another semantic
        {"Ints", "", ""},                                  // int4
        {"Dir", "Light Direction XYZ", "vector"},          // UINAME
        {"Size", "Size XY", "vector"},                     //
        {"M43", "M43", "transform"},                       //
        {"M33", "M33", "transform"},                       //
        {"TexM", "TexM", "transform"},                     //
        {"Tex", "Tex", "texture"},                         //
        {"Samp", "", ""},                                  // samplers get none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Parameter);
        TKex9EffectParam* param = node->FindParameter(c.Parameter);
        if (*c.Pin == 0) {
            EXPECT_EQ(param, nullptr);
            continue;
        }
        ASSERT_NE(param, nullptr);
        ASSERT_NE(param->Pin, nullptr);
        EXPECT_EQ(param->Pin->GetName(), c.Pin);
        EXPECT_EQ(node->GetPinByName(c.Pin), param->Pin);
        const std::string kind = c.Kind;
        if (kind == "value") {
            EXPECT_NE(dynamic_cast<TKValuePin*>(param->Pin), nullptr);
        } else if (kind == "colour") {
            EXPECT_NE(dynamic_cast<TKColorPin*>(param->Pin), nullptr);
        } else if (kind == "vector4" || kind == "vector") {
            ASSERT_NE(dynamic_cast<TKVectorXdPin*>(param->Pin), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<TKNodePin*>(param->Pin), nullptr);
        }
    }
    // The world transform is a pin of its own, not a parameter.
    EXPECT_NE(node->GetPinByName("Transform"), nullptr);
    EXPECT_EQ(node->FindParameter("Transform"), nullptr);
    // Diffs still know the parameter by its name.
    EXPECT_EQ(node->FindParameter("Dir")->Name, "Dir");
    EXPECT_EQ(node->FindParameter("Dir")->PinName, "Light Direction");
}

TEST_F(EffectNodeTest, ValuePinsTakeRangeStepAndInitialValueFromTheEffect) {
    TKex9EffectNode* node = OpenEffect(EffectNodeTestData("Params.fx"));
    struct Case {
        const char* Pin;
        double Minimum, Maximum, Step, Value;
    } cases[] = {
        {"light dir", -1.7e308, 1.7e308, 0.01, 0.5},
        {"Count", -2147483647.0, 2147483647.0, 1, 3},
        {"Power", 1, 64, 0.01, 25},
        {"Flag", 0, 1, -1, 1},  // a Boolean pin; its step is the Boolean type's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pin);
        auto* pin = dynamic_cast<TKValuePin*>(node->GetPinByName(c.Pin));
        ASSERT_NE(pin, nullptr);
        const TKValueSubType* type = pin->GetValueSubType();
        EXPECT_EQ(type->Minimum, c.Minimum);
        EXPECT_EQ(type->Maximum, c.Maximum);
        if (c.Step >= 0) {
            EXPECT_EQ(type->StepSize, c.Step);
        }
        EXPECT_EQ(pin->GetValue(0), c.Value);
    }
    // Vectors and colours start at the effect's initial values too.
    auto* tint = dynamic_cast<TKColorPin*>(node->GetPinByName("Tint"));
    EXPECT_EQ(tint->GetColor(0).G, 0.5);
    auto* plane = dynamic_cast<TKVectorXdPin*>(node->GetPinByName("Plane "));
    EXPECT_EQ(plane->GetValue(3), 4);
    auto* dir = dynamic_cast<TKValuePin*>(node->GetPinByName("Light Direction XYZ"));
    EXPECT_EQ(dir->GetValue(2), 2);
}

TEST_F(EffectNodeTest, ParameterValuesReachTheEffectInTheLayoutOfTheirSize) {
    TKex9EffectNode* node = OpenEffect(EffectNodeTestData("Params.fx"));
    ID3DXEffect* effect = EffectOf(node);
    // A scale by 2 and a move by (0.25, 0.5) on every matrix pin.
    for (const char* pin : {"M43", "M33", "TexM"}) {
        auto* transform = Add<TKScaleMoveTransform>();
        transform->Scale->SetValuesText("2");
        transform->X->SetValuesText("0.25");
        transform->Y->SetValuesText("0.5");
        ASSERT_TRUE(transform->TransformOutPin->SetLink(node->GetPinByName(pin), nullptr, true));
    }
    node->GetPinByName("Flag")->SetValuesText("1");
    for (auto& p : node->Parameters) {
        p->Evaluate();
        p->ApplyValue(0, effect, 0);
    }
    // float4x3: the first three rows as they are.
    float m43[12] = {};
    ASSERT_EQ(effect->GetValue(node->FindParameter("M43")->HandleAt(0), m43, 48), D3D_OK);
    const float rows[12] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m43[i], rows[i]) << i;
    // float3x3: the 2D part, elements 11 12 14, 21 22 24, 41 42 44.
    float m33[9] = {};
    ASSERT_EQ(effect->GetValue(node->FindParameter("M33")->HandleAt(0), m33, 36), D3D_OK);
    const float part[9] = {2, 0, 0, 0, 2, 0, 0.25f, 0.5f, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m33[i], part[i]) << i;
    // TEXTUREMATRIX: the transform acts on the unit square centred on the origin, y up;
    // the effect gets the map of texture space (0..1, y down). The texture's centre
    // moves right by 0.25 and up by 0.5; its top left corner goes twice as far out.
    D3DXMATRIX tex;
    ASSERT_EQ(effect->GetMatrix(node->FindParameter("TexM")->HandleAt(0), &tex), D3D_OK);
    auto map = [&](float u, float v) {
        float out[4];
        const float in[4] = {u, v, 0, 1};
        D3DXVec4Transform(out, in, &tex);
        return std::make_pair(out[0], out[1]);
    };
    EXPECT_EQ(map(0.5f, 0.5f), std::make_pair(0.75f, 0.0f));
    EXPECT_EQ(map(0, 0), std::make_pair(-0.25f, -1.0f));
    BOOL flag = 0;
    ASSERT_EQ(effect->GetBool(node->FindParameter("Flag")->HandleAt(0), &flag), D3D_OK);
    EXPECT_NE(flag, 0);
}

TEST_F(EffectNodeTest, AnUnlinkedTextureBindsTheSharedWhiteTextureAndUnknownHandlesWriteNothing) {
    TKex9EffectNode* node = OpenEffect(EffectNodeTestData("Params.fx"));
    ID3DXEffect* effect = EffectOf(node);
    TKex9EffectParam* tex = node->FindParameter("Tex");
    node->SetCurrentDevice(node->PrimaryDevice);
    tex->ApplyValue(0, effect, 0);
    ComPtr<IDirect3DBaseTexture9> bound;
    IDirect3DBaseTexture9* raw = nullptr;
    ASSERT_EQ(effect->GetTexture(tex->HandleAt(0), &raw), D3D_OK);
    bound = ComPtr<IDirect3DBaseTexture9>::Attach(raw);
    ASSERT_NE(GWhiteTexture->GetDeviceTexture(node->PrimaryDevice), nullptr);
    EXPECT_EQ(bound.Get(), GWhiteTexture->GetDeviceTexture(node->PrimaryDevice)->BaseTexture.Get());
    // A device index whose handle was never set is skipped rather than read past the list.
    node->GetPinByName("Power")->SetValuesText("7");
    TKex9EffectParam* power = node->FindParameter("Power");
    EXPECT_EQ(power->HandleAt(5), nullptr);
    power->ApplyValue(0, effect, 5);
    FLOAT value = 0;
    effect->GetFloat(power->HandleAt(0), &value);
    EXPECT_EQ(value, 25);
    node->SetCurrentDevice(nullptr);
}

TEST_F(EffectNodeTest, OutputsShowTheCompileAndTheTechniquesFollowTheEffect) {
    TKex9EffectNode* node = OpenEffect(EffectNodeTestData("AddPasses.fx"));
    EXPECT_EQ(node->CompiledPin->GetValue(0), 1);
    EXPECT_EQ(node->TechniqueValidPin->SliceCount, 3);
    EXPECT_NE(node->DescriptionPin->GetString(0).find("2 - Name: Three, Passes: 3"), std::string::npos);
    ASSERT_NE(node->TechniquePin->GetEnumSubType(), nullptr);
    EXPECT_EQ(node->TechniquePin->GetEnumSubType()->GetEntryName(1), " Two");
    EXPECT_EQ(node->GetFullName(), "AddPasses (EX9.Effect)");
    // A broken edit: not compiled, nothing described; the pins stay.
    const std::string code = node->Effect->GetCode();
    node->Effect->SetCode(code + "\n}}}");
    EXPECT_EQ(node->CompiledPin->GetValue(0), 0);
    EXPECT_EQ(node->TechniqueValidPin->GetValue(0), 0);
    EXPECT_EQ(node->DescriptionPin->GetString(0), "");
    EXPECT_NE(node->GetPinByName("Blue"), nullptr);
    // Fixed, with a new parameter: its pin comes, the old ones keep their values.
    node->GetPinByName("Blue")->SetValuesText("0.5");
    node->Effect->SetCode("float Extra = 2;\n" + code);
    EXPECT_EQ(node->CompiledPin->GetValue(0), 1);
    ASSERT_NE(node->GetPinByName("Extra"), nullptr);
    EXPECT_EQ(static_cast<TKValuePin*>(node->GetPinByName("Blue"))->GetValue(0), 0.5);
    // Its handle on the device is the new effect's.
    EXPECT_EQ(node->FindParameter("Extra")->HandleAt(0), EffectOf(node)->GetParameterByName(nullptr, "Extra"));
    EXPECT_EQ(node->FindParameter("Blue")->HandleAt(0), EffectOf(node)->GetParameterByName(nullptr, "Blue"));
}

// At shutdown the effects went before the patches holding their nodes: the device
// going afterwards reached a node whose effect was freed.
TEST_F(EffectNodeTest, ANodeOutlivingItsEffectLetsGoOfIt) {
    auto* renderer = Add<TKex9RendererNode>();
    TKex9EffectNode* node = OpenEffect(EffectNodeTestData("AddPasses.fx"));
    ASSERT_TRUE(node->LayerPin->SetLink(renderer->LayersPin, nullptr, true));
    renderer->RequestComponentMode(cmInAWindow);
    Frame();
    ASSERT_EQ(node->Devices.Count(), 1);
    TKex9Device* primary = node->PrimaryDevice;
    const std::int32_t parasites = primary->ParasiteCount;
    FinalizeEffects();
    EXPECT_EQ(node->Effect, nullptr);
    EXPECT_EQ(primary->ParasiteCount, parasites - 1);
    Frame();
    renderer->RequestComponentMode(cmHidden);
    Remove(node);
}

TEST_F(EffectNodeTest, FileNamesAreAcceptedByTheirExtensionOnly) {
    const TKNodeClass& c = NodeClassOf<TKex9EffectNode>();
    const struct {
        const char* Query;
        bool Accepted;
    } cases[] = {{"IsFileWrapper", true}, {"a/b/Phong.fx", true}, {"Phong.FX", false}, {"Phong.fxh", false},
                 {"fx", false}};
    for (const auto& q : cases) EXPECT_EQ(TKex9EffectNode::AcceptsFile(c, q.Query, ""), q.Accepted) << q.Query;
}

// The questions of the files: a patch on disk holding effect nodes of one file.
class EffectNodeFilesTest : public EffectNodeTest {
protected:
    void SetUp() override {
        EffectNodeTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Folder = (std::filesystem::temp_directory_path() /
                  ("zarn-effect-node-" + std::to_string(::getpid()) + "-" + info->name()))
                     .string();
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder + "/program/modules");
        InitPatchFactory();
        GPatchFactory->ProgramFolder = Folder + "/program/";
        EnsureUndo();
        std::filesystem::copy_file(EffectNodeTestData("AddPasses.fx"), Folder + "/Add.fx");
        SetPatchUIService(&UI);
    }
    void TearDown() override {
        SetPatchUIService(nullptr);
        DestroyUndo();
        FinalizePatchFactory();
        EffectNodeTest::TearDown();
        std::filesystem::remove_all(Folder);
    }
    // A root patch with Count nodes of Add.fx, ids 1..Count.
    TKPatch* OpenPatch(int Count) {
        std::string body;
        for (int id = 1; id <= Count; ++id)
            body += "<NODE id=\"" + std::to_string(id) + "\" nodename=\"" + Folder + "/Add.fx\"></NODE>";
        const std::string file = Folder + "/patch.znp";
        SaveStringToFile("<!DOCTYPE PATCH  SYSTEM \"" + GetPatchFileIds().VersionDTD + "\" >\r\n<PATCH>" + body +
                             "</PATCH>",
                         file);
        EXPECT_TRUE(GPatchFactory->OpenRootPatch(file));
        return GPatchFactory->RootPatch;
    }
    // The Index-th effect node of Patch, or null.
    static TKex9EffectNode* EffectNode(TKPatch* Patch, std::int32_t Index) {
        for (std::int32_t i = 0; i < Patch->ChildCount(); ++i)
            if (auto* node = dynamic_cast<TKex9EffectNode*>(Patch->GetChild(i)); node && Index-- == 0) return node;
        return nullptr;
    }
    static bool Holds(TKPatch* Patch, TKex9EffectNode* Node) {
        for (std::int32_t i = 0; i < Patch->ChildCount(); ++i)
            if (Patch->GetChild(i) == Node) return true;
        return false;
    }
    static void Delete(TKPatch* Patch, TKex9EffectNode* Node) {
        TKPatchAction* action = Patch->NewPatchAction();
        action->AddNode(Node->NodeId)->SetDeleteMe();
        GPatchFactory->PerformAction(action);
    }
    std::string Folder;
    TKScriptedPatchUIService UI;
};

TEST_F(EffectNodeFilesTest, DeletingTheLastNodeOfAModifiedEffectAsksToSave) {
    TKPatch* patch = OpenPatch(1);
    TKex9EffectNode* node = EffectNode(patch, 0);
    ASSERT_NE(node, nullptr);
    TKex9Effect* effect = node->Effect;
    // Unmodified: no question.
    EXPECT_TRUE(node->CanDelete());
    EXPECT_TRUE(UI.SaveQuestions.empty());
    effect->SetCode(effect->GetCode() + "\n// edited\n");
    const struct {
        TKSaveAnswer Answer;
        bool Deleted;
        bool Written;
    } cases[] = {{taCancel, false, false}, {taDismissed, false, false}};
    for (const auto& c : cases) {
        UI.SaveAnswers = {c.Answer};
        Delete(patch, node);
        EXPECT_EQ(!Holds(patch, node), c.Deleted);
    }
    EXPECT_EQ(UI.SaveQuestions, (std::vector<std::string>{Folder + "/Add.fx", Folder + "/Add.fx"}));
    // A save that fails keeps the node and says why.
    ::chmod((Folder + "/Add.fx").c_str(), 0444);
    UI.SaveAnswers = {taSave};
    Delete(patch, node);
    ASSERT_TRUE(Holds(patch, node));
    EXPECT_EQ(CountLogged(cmlError, "Cannot save to \"" + Folder + "/Add.fx\". The file seems write protected!"), 1);
    ::chmod((Folder + "/Add.fx").c_str(), 0644);
    // Save: written, then deleted; the effect goes with its last node.
    UI.SaveAnswers = {taSave};
    Delete(patch, node);
    EXPECT_FALSE(Holds(patch, node));
    EXPECT_NE(LoadFileToString(Folder + "/Add.fx").find("// edited"), std::string::npos);
    EXPECT_FALSE(GEffectFactory->IsLoaded(Folder + "/Add.fx"));
}

// Another program wrote the effect's file while its code held unsaved edits,
// and a save (the quit's Save answer among them) wrote over it without a word.
// A save into the file asks first whenever the file holds something else than
// what was last read or saved: No writes nothing (the node's save says it was
// not saved, and its deletion does not go on); Yes writes. A file as it was
// read, or as the last save left it, is written without a question.
TEST_F(EffectNodeFilesTest, ASaveAsksBeforeWritingOverAnotherProgramsChange) {
    const std::string file = Folder + "/Add.fx";
    TKPatch* patch = OpenPatch(1);
    TKex9EffectNode* node = EffectNode(patch, 0);
    ASSERT_NE(node, nullptr);
    TKex9Effect* effect = node->Effect;
    const std::string read = effect->GetCode();
    effect->SetCode(read + "\n// edited\n");
    ASSERT_TRUE(node->SaveEffect());
    EXPECT_TRUE(UI.Questions.empty()) << "asked about a file as it was read";
    effect->SetCode(read + "\n// edited again\n");
    ASSERT_TRUE(node->SaveEffect());
    EXPECT_TRUE(UI.Questions.empty()) << "asked about a file as the last save left it";

    const std::string other = read + "\n// written by another program\n";
    SaveStringToFile(other, file);
    effect->SetCode(read + "\n// edited a third time\n");
    UI.Answers = {false};
    EXPECT_FALSE(node->SaveEffect());
    ASSERT_EQ(UI.Questions.size(), 1u);
    EXPECT_NE(UI.Questions[0].Text.find(file), std::string::npos) << UI.Questions[0].Text;
    EXPECT_EQ(LoadFileToString(file), other);
    EXPECT_TRUE(effect->IsModified());
    // The quit's question answered Save, then No: the node stays, the file too.
    UI.SaveAnswers = {taSave};
    UI.Answers = {false};
    Delete(patch, node);
    EXPECT_TRUE(Holds(patch, node));
    EXPECT_EQ(LoadFileToString(file), other);
    EXPECT_EQ(UI.Questions.size(), 2u);
    // Yes writes the code over it.
    UI.Answers = {true};
    EXPECT_TRUE(node->SaveEffect());
    EXPECT_EQ(LoadFileToString(file), read + "\n// edited a third time\n");
    EXPECT_FALSE(effect->IsModified());
    EXPECT_EQ(UI.Questions.size(), 3u);
}

TEST_F(EffectNodeFilesTest, TwoNodesShareTheEffectUntilBothAreDeleted) {
    TKPatch* patch = OpenPatch(2);
    TKex9EffectNode* first = EffectNode(patch, 0);
    TKex9EffectNode* second = EffectNode(patch, 1);
    ASSERT_TRUE(first && second);
    TKex9Effect* effect = first->Effect;
    ASSERT_EQ(second->Effect, effect);
    EXPECT_EQ(effect->NodeCount, 2);
    effect->SetCode(effect->GetCode() + "\n// edited\n");
    // Not the last node: no question, the effect stays for the other.
    Delete(patch, first);
    EXPECT_FALSE(Holds(patch, first));
    EXPECT_TRUE(UI.SaveQuestions.empty());
    EXPECT_TRUE(GEffectFactory->IsLoaded(Folder + "/Add.fx"));
    EXPECT_EQ(effect->NodeCount, 1);
    UI.SaveAnswers = {taDontSave};
    Delete(patch, second);
    EXPECT_FALSE(Holds(patch, second));
    EXPECT_EQ(UI.SaveQuestions.size(), 1u);
    EXPECT_FALSE(GEffectFactory->IsLoaded(Folder + "/Add.fx"));
}

// Both nodes of an edited effect going at once: by one Delete of both, or by
// closing every patch as a quit does. (Each node, asked on its own, saw the
// other still there: nothing asked, and the edited code was gone.) One
// question, when the last is asked; its answer decides.
TEST_F(EffectNodeFilesTest, NodesOfAnEffectGoingTogetherAskOnceForTheLast) {
    const struct {
        const char* How;
        TKSaveAnswer Answer;
        bool Written;
        bool Gone;
    } cases[] = {{"delete", taSave, true, true},
                 {"delete", taDontSave, false, true},
                 {"delete", taCancel, false, false},
                 {"close all", taSave, true, true},
                 {"close all", taCancel, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.How) + " answered " + std::to_string(c.Answer));
        std::filesystem::copy_file(EffectNodeTestData("AddPasses.fx"), Folder + "/Add.fx",
                                   std::filesystem::copy_options::overwrite_existing);
        TKPatch* patch = OpenPatch(2);
        TKex9EffectNode* first = EffectNode(patch, 0);
        TKex9EffectNode* second = EffectNode(patch, 1);
        ASSERT_TRUE(first && second);
        first->Effect->SetCode(first->Effect->GetCode() + "\n// edited\n");
        UI.SaveQuestions.clear();
        UI.SaveAnswers = {c.Answer, taDontSave};
        if (std::string(c.How) == "delete") {
            TKPatchAction* action = patch->NewPatchAction();
            action->AddNode(first->NodeId)->SetDeleteMe();
            action->AddNode(second->NodeId)->SetDeleteMe();
            GPatchFactory->PerformAction(action);
        } else {
            GPatchFactory->CloseAllPatches();
        }
        // The patch's own question (it is not modified) does not come.
        EXPECT_EQ(UI.SaveQuestions, (std::vector<std::string>{Folder + "/Add.fx"}));
        EXPECT_EQ(LoadFileToString(Folder + "/Add.fx").find("// edited") != std::string::npos, c.Written);
        EXPECT_EQ(GEffectFactory->IsLoaded(Folder + "/Add.fx"), !c.Gone);
        if (!c.Gone) {
            // The effect stayed with both nodes, and the code as edited.
            TKex9EffectNode* kept = EffectNode(GPatchFactory->RootPatch, 0);
            ASSERT_NE(kept, nullptr);
            EXPECT_NE(EffectNode(GPatchFactory->RootPatch, 1), nullptr) << "Cancel keeps both nodes";
            EXPECT_NE(kept->Effect->GetCode().find("// edited"), std::string::npos);
            kept->Effect->SetCodeRef(kept->Effect->SavedCode);
        }
        GPatchFactory->CloseAllPatches();
    }
}

TEST_F(EffectNodeFilesTest, SaveAsMovesThePatchToTheNewFileAndUndoMovesItBack) {
    TKPatch* patch = OpenPatch(1);
    TKex9EffectNode* node = EffectNode(patch, 0);
    ASSERT_NE(node, nullptr);
    node->Effect->SetCode(node->Effect->GetCode() + "\n// edited\n");
    TKPatchClass* patchClass = patch->PatchClass;
    auto storedName = [&] {
        TKNodeAction* described = patchClass->Document->GetPatchAction()->FindNode(node->NodeId);
        return described ? described->GetNodeName() : std::string();
    };
    const std::string before = storedName();
    // Cancelled: nothing changes.
    EXPECT_FALSE(node->SaveEffectAs());
    EXPECT_EQ(storedName(), before);
    UI.FileNames = {Folder + "/Renamed.fx"};
    ASSERT_TRUE(node->SaveEffectAs());
    EXPECT_EQ(UI.FileNameQuestions.back().Caption, Folder + "/");
    EXPECT_EQ(node->Effect->FileName, Folder + "/Renamed.fx");
    EXPECT_NE(storedName().find("Renamed.fx"), std::string::npos) << storedName();
    EXPECT_TRUE(Holds(patch, node));
    EXPECT_EQ(node->GetFullName(), "Renamed (EX9.Effect)");
    UndoPatchClass(patchClass, 0);
    EXPECT_EQ(storedName(), before);
}

// Compiles beside the frame, each held at its start by the gate while the test looks.
class EffectCompileBesideTest : public EffectNodeFilesTest {
protected:
    void SetUp() override {
        EffectNodeFilesTest::SetUp();
        SetEffectCompilesBesideTheFrame(true);
        SetEffectCompileHook(&TKHeldGate::Hook);
        std::filesystem::copy_file(EffectNodeTestData("AddPasses.fx"), Folder + "/Other.fx");
    }
    void TearDown() override {
        TKHeldGate::Open();
        SetEffectCompileHook(nullptr);
        SetEffectCompilesBesideTheFrame(false);
        EffectNodeFilesTest::TearDown();
    }
    TKPatch* OpenPatchText(const std::string& Body) {
        const std::string file = Folder + "/patch.znp";
        SaveStringToFile("<!DOCTYPE PATCH  SYSTEM \"" + GetPatchFileIds().VersionDTD + "\" >\r\n<PATCH>" +
                             Body + "</PATCH>",
                         file);
        EXPECT_TRUE(GPatchFactory->OpenRootPatch(file));
        return GPatchFactory->RootPatch;
    }
    static void TakeAll() {
        while (EffectCompilesPending()) TakeEndedCompiles(true);
    }
    // Frames run while the compile is held: each returns, none waits.
    static std::int64_t RunFrames(int Count) {
        const std::int64_t before = GClock->FrameCount;
        for (int i = 0; i < Count; ++i) GMainloop->Tick();
        return GClock->FrameCount - before;
    }
    static std::string Shown(TKex9EffectNode* Node) {
        return Node->DescriptionPin->SliceCount > 0 ? Node->DescriptionPin->GetString(0) : std::string();
    }
};

TEST_F(EffectCompileBesideTest, AParameterPinsValuesAndLinksWaitForTheCompileAndASaveMeanwhileKeepsThem) {
    TKHeldGate::Close();
    TKPatch* patch =
        OpenPatchText("<NODE id=\"1\" nodename=\"" + Folder +
                      "/Add.fx\"><PIN pinname=\"Blue\" slicecount=\"2\" values=\"0.75,0.25\"/>"
                      "<PIN pinname=\"Nope\" slicecount=\"1\" values=\"5\"/></NODE>"
                      "<NODE id=\"2\" nodename=\"" +
                      Folder +
                      "/Other.fx\"></NODE>"
                      "<LINK srcnodeid=\"2\" srcpinname=\"Compiled\" dstnodeid=\"1\" dstpinname=\"OffsetX\"/>"
                      "<LINK srcnodeid=\"2\" srcpinname=\"Compiled\" dstnodeid=\"1\" dstpinname=\"Gone\"/>");
    TKHeldGate::WaitArrived(1);
    TKex9EffectNode* node = EffectNode(patch, 0);
    TKex9EffectNode* source = EffectNode(patch, 1);
    ASSERT_TRUE(node && source);
    // Under way: no parameter pins yet, the outputs say so, and frames keep coming.
    EXPECT_TRUE(node->Effect->IsCompiling());
    EXPECT_EQ(node->GetPinByName("Blue"), nullptr);
    EXPECT_EQ(Shown(node), "compiling");
    EXPECT_EQ(node->CompiledPin->GetValue(0), 0);
    EXPECT_EQ(RunFrames(5), 5);
    EXPECT_TRUE(node->Effect->IsCompiling());
    EXPECT_FALSE(patch->PatchClass->IsModified());
    // A save meanwhile writes what the file gave the pins still to come.
    const std::string during = patch->PatchClass->SaveToString();
    for (const char* kept : {"pinname=\"Blue\" slicecount=\"2\" values=\"0.75,0.25\"",
                             "dstpinname=\"OffsetX\"", "dstpinname=\"Gone\"", "pinname=\"Nope\""})
        EXPECT_NE(during.find(kept), std::string::npos) << kept << "\n" << during;
    // (The save made the effect's file name relative: an edit.)
    const bool modified = patch->PatchClass->IsModified();
    TKHeldGate::Open();
    TakeAll();
    // Taking the compile in is no edit.
    EXPECT_EQ(patch->PatchClass->IsModified(), modified);
    // Compiled: the pins came with the file's values and links.
    ASSERT_TRUE(node->Effect->IsCompiled()) << node->Effect->GetErrorText();
    EXPECT_EQ(node->CompiledPin->GetValue(0), 1);
    EXPECT_NE(Shown(node), "compiling");
    auto* blue = dynamic_cast<TKValuePin*>(node->GetPinByName("Blue"));
    ASSERT_NE(blue, nullptr);
    ASSERT_EQ(blue->SliceCount, 2);
    EXPECT_EQ(blue->GetValue(0), 0.75);
    EXPECT_EQ(blue->GetValue(1), 0.25);
    TKPin* offset = node->GetPinByName("OffsetX");
    ASSERT_NE(offset, nullptr);
    ASSERT_EQ(offset->GetLinkCount(), 1);
    EXPECT_EQ(offset->GetLink(0), source->CompiledPin);
    // The link to a pin the effect does not have goes, as a load drops it; the rest stays.
    const std::string after = patch->PatchClass->SaveToString();
    EXPECT_EQ(after.find("dstpinname=\"Gone\""), std::string::npos) << after;
    for (const char* kept :
         {"pinname=\"Blue\" slicecount=\"2\" values=\"0.75,0.25\"", "dstpinname=\"OffsetX\""})
        EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
}

TEST_F(EffectCompileBesideTest, TheNodeDrawsItsPreviousEffectWhileTheNewestCodeCompiles) {
    TKPatch* patch = OpenPatchText("<NODE id=\"1\" nodename=\"" + Folder + "/Add.fx\"></NODE>");
    TakeAll();
    TKex9EffectNode* node = EffectNode(patch, 0);
    ASSERT_TRUE(node && node->Effect->IsCompiled());
    ID3DXEffect* previous = EffectOf(node);
    ASSERT_NE(previous, nullptr);
    const std::string tail =
        "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 PS() : COLOR { return float4(Blue, 0, 0, 1); }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    TKHeldGate::Close();
    node->Effect->SetCode("float Blue = 0;\nfloat First = 1;\n" + tail);
    TKHeldGate::WaitArrived(1);
    // The first new code is under way: the node still draws with the previous effect
    // and its pins, and says it is compiling.
    EXPECT_EQ(EffectOf(node), previous);
    EXPECT_NE(node->FindParameter("OffsetX"), nullptr);
    EXPECT_EQ(Shown(node), "compiling");
    EXPECT_EQ(node->CompiledPin->GetValue(0), 0);
    EXPECT_EQ(RunFrames(3), 3);
    // Newer code while it runs: the first compile's result is of no use any more.
    const std::uint64_t preprocessed = GetEffectCompileCounters().Preprocessed;
    node->Effect->SetCode("float Blue = 0;\nfloat Second = 1;\n" + tail);
    EXPECT_EQ(EffectOf(node), previous);
    TKHeldGate::Open();
    TakeAll();
    ASSERT_TRUE(node->Effect->IsCompiled()) << node->Effect->GetErrorText();
    EXPECT_NE(node->FindParameter("Second"), nullptr);
    EXPECT_EQ(node->FindParameter("First"), nullptr);
    EXPECT_EQ(node->FindParameter("OffsetX"), nullptr);
    EXPECT_NE(EffectOf(node), previous);
    EXPECT_EQ(node->CompiledPin->GetValue(0), 1);
    // Only the newest code went through the compiler.
    EXPECT_EQ(GetEffectCompileCounters().Preprocessed - preprocessed, 1u);
}

// A node made from an effect file of megabytes held the frame it was made in: the
// frame read the file and copied its text into the effect, its settings, each
// device's settings and the compile (and freed the copies), 9 ms a megabyte. The
// file is read by the compile now, beside the frame: a file changed after the node
// was made, before the compile began, is what the node gets.
TEST_F(EffectCompileBesideTest, TheFrameThatMakesANodeReadsNothingOfItsEffectsFile) {
    TKHeldGate::Close();
    TKPatch* patch = OpenPatchText("<NODE id=\"1\" nodename=\"" + Folder + "/Add.fx\"></NODE>");
    TKHeldGate::WaitArrived(1);
    TKex9EffectNode* node = EffectNode(patch, 0);
    ASSERT_NE(node, nullptr);
    TKex9Effect* effect = node->Effect;
    // Not read yet: nothing was typed into it, so it is not modified either.
    EXPECT_FALSE(effect->GetCodeRef()->IsRead());
    EXPECT_FALSE(effect->IsModified());
    const std::string later = "float Later = 0.5;\n" + LoadFileToString(Folder + "/Add.fx");
    SaveStringToFile(later, Folder + "/Add.fx");
    TKHeldGate::Open();
    TakeAll();
    ASSERT_TRUE(effect->IsCompiled()) << effect->GetErrorText();
    EXPECT_NE(node->FindParameter("Later"), nullptr);
    EXPECT_EQ(effect->GetCode(), later);
    EXPECT_FALSE(effect->IsModified());
    // An edit shares no text with what the file gave, and a save makes it the saved code.
    effect->SetCode(later + "// edited\n");
    TakeAll();
    EXPECT_TRUE(effect->IsModified());
    ASSERT_EQ(effect->Save(), 3);
    EXPECT_FALSE(effect->IsModified());
    EXPECT_EQ(LoadFileToString(Folder + "/Add.fx"), later + "// edited\n");
}

// A second node of the file made while the first one's file is not read yet shares
// its effect and the one compile; a save asked for meanwhile reads the file first,
// so what it writes is the file's text, never an empty one.
TEST_F(EffectCompileBesideTest, ASaveBeforeTheFileWasReadWritesTheFilesText) {
    const std::string text = LoadFileToString(Folder + "/Add.fx");
    const std::uint64_t preprocessed = GetEffectCompileCounters().Preprocessed;
    TKHeldGate::Close();
    TKPatch* patch = OpenPatchText("<NODE id=\"1\" nodename=\"" + Folder +
                                   "/Add.fx\"></NODE>"
                                   "<NODE id=\"2\" nodename=\"" +
                                   Folder + "/Add.fx\"></NODE>");
    TKHeldGate::WaitArrived(1);
    TKex9EffectNode* first = EffectNode(patch, 0);
    TKex9EffectNode* second = EffectNode(patch, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Effect, second->Effect);
    EXPECT_EQ(first->Effect->Save(), 3);
    EXPECT_EQ(LoadFileToString(Folder + "/Add.fx"), text);
    TKHeldGate::Open();
    TakeAll();
    EXPECT_EQ(GetEffectCompileCounters().Preprocessed - preprocessed, 1u);
    for (TKex9EffectNode* node : {first, second}) EXPECT_NE(node->FindParameter("OffsetX"), nullptr);
}

// An effect of 4,096 parameters made all their pins in the frame that took its
// compile in, a third of a second of one frame. Beside the frame each frame start
// makes at most KParameterPinsPerFrame of them, all nodes together; the values and
// links the patch gives them wait until the node's last pin came.
TEST_F(EffectCompileBesideTest, ParameterPinsComeOverFramesWithinOneBudgetForAllNodes) {
    auto write = [&](const std::string& Name, int Parameters) {
        std::string text;
        for (int i = 0; i < Parameters; ++i) text += "float P" + std::to_string(i) + " = 1;\n";
        text +=
            "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
            "float4 PS() : COLOR { return float4(P0, 0, 0, 1); }\n"
            "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } "
            "}\n";
        SaveStringToFile(text, Folder + "/" + Name);
    };
    write("Many.fx", 300);
    write("Few.fx", 40);
    TKPatch* patch =
        OpenPatchText("<NODE id=\"1\" nodename=\"" + Folder +
                      "/Many.fx\"><PIN pinname=\"P0\" slicecount=\"1\" values=\"0.25\"/>"
                      "<PIN pinname=\"P299\" slicecount=\"1\" values=\"0.5\"/></NODE>"
                      "<NODE id=\"2\" nodename=\"" +
                      Folder +
                      "/Few.fx\"></NODE>"
                      "<LINK srcnodeid=\"2\" srcpinname=\"Compiled\" dstnodeid=\"1\" dstpinname=\"P250\"/>");
    TKex9EffectNode* many = EffectNode(patch, 0);
    TKex9EffectNode* few = EffectNode(patch, 1);
    ASSERT_TRUE(many && few);
    WaitForEffectCompiles();
    // One frame start at a time: no more pins than the budget in any of them.
    std::vector<size_t> made;
    size_t before = 0;
    while (EffectCompilesPending() && made.size() < 100) {
        TakeEndedCompiles(false);
        const size_t now = many->Parameters.size() + few->Parameters.size();
        made.push_back(now - before);
        before = now;
        if (many->Parameters.size() < 300) {
            EXPECT_EQ(many->GetPinByName("P299"), nullptr);
            EXPECT_EQ(many->GetPinByName("P250") ? many->GetPinByName("P250")->GetLinkCount() : 0, 0);
        }
    }
    for (size_t m : made) EXPECT_LE(m, size_t(KParameterPinsPerFrame));
    EXPECT_GE(made.size(), size_t((340 + KParameterPinsPerFrame - 1) / KParameterPinsPerFrame));
    EXPECT_EQ(many->Parameters.size(), 300u);
    EXPECT_EQ(few->Parameters.size(), 40u);
    // The last one came: what the patch gave them is there.
    auto value = [&](const char* Pin) {
        auto* pin = dynamic_cast<TKValuePin*>(many->GetPinByName(Pin));
        return pin && pin->SliceCount > 0 ? pin->GetValue(0) : -1.0;
    };
    EXPECT_EQ(value("P0"), 0.25);
    EXPECT_EQ(value("P299"), 0.5);
    TKPin* linked = many->GetPinByName("P250");
    ASSERT_NE(linked, nullptr);
    ASSERT_EQ(linked->GetLinkCount(), 1);
    EXPECT_EQ(linked->GetLink(0), few->CompiledPin);
    // A second node of the compiled effect gets its pins the same way; deleted while
    // they come, it leaves nothing for the next frame starts.
    TKPatchAction* action = patch->NewPatchAction();
    action->AddNode(3)->SetNodeName(Folder + "/Many.fx");
    GPatchFactory->PerformAction(action);
    TKex9EffectNode* again = EffectNode(patch, 2);
    ASSERT_NE(again, nullptr);
    TakeEndedCompiles(false);
    EXPECT_EQ(again->Parameters.size(), size_t(KParameterPinsPerFrame));
    EXPECT_TRUE(EffectCompilesPending());
    Delete(patch, again);
    EXPECT_FALSE(EffectCompilesPending());
    EXPECT_EQ(RunFrames(2), 2);
}

TEST_F(EffectCompileBesideTest, ANodeDeletedWhileItsEffectCompilesLeavesNothingBehind) {
    TKHeldGate::Close();
    TKPatch* patch = OpenPatchText("<NODE id=\"1\" nodename=\"" + Folder + "/Add.fx\"></NODE>");
    TKHeldGate::WaitArrived(1);
    TKex9EffectNode* node = EffectNode(patch, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(EffectCompilesPending());
    Delete(patch, node);
    EXPECT_FALSE(Holds(patch, node));
    EXPECT_FALSE(GEffectFactory->IsLoaded(Folder + "/Add.fx"));
    EXPECT_FALSE(EffectCompilesPending());
    TKHeldGate::Open();
    TakeEndedCompiles(true);
    EXPECT_EQ(RunFrames(2), 2);
    // A new node of the file compiles afresh.
    TKPatchAction* action = patch->NewPatchAction();
    action->AddNode(7)->SetNodeName(Folder + "/Add.fx");
    GPatchFactory->PerformAction(action);
    TakeAll();
    TKex9EffectNode* again = EffectNode(patch, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->Effect->IsCompiled()) << again->Effect->GetErrorText();
    EXPECT_NE(again->FindParameter("OffsetX"), nullptr);
}

}  // namespace
}  // namespace zarn::test
