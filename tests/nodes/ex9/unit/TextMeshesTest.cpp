// Text (EX9.Geometry) drawn by the DrawFixed node of a renderer, on the fake backend:
// alignment by the bounding box, the weight table, flat text and the texture
// coordinates of the built-in meshes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../DrawFixedFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedEnums.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/geometry/TextMeshes.h"
#include "platform/gfx/ex9x/D3DX9Text.h"

namespace zarn::test {
namespace {

using namespace ex9;

struct TextNodeBox {
    D3DXVECTOR3 Lo, Hi;
};

class TextMeshesTest : public DrawFixedTestBase {
protected:
    // The font list the "Font" pin chooses from, as the program's unit table makes it.
    void SetUp() override {
        DrawFixedTestBase::SetUp();
        InitSystemEnums();
    }
    TKex9Text3DNode* OpenText() {
        OpenDrawFixed(0);
        Text = Add<TKex9Text3DNode>();
        EXPECT_TRUE(Text->MeshOut->SetLink(Draw->MeshPin, nullptr, true));
        return Text;
    }
    ComPtr<ID3DXMesh> TextMesh() {
        Frame();
        return Text->MeshOut->GetMesh(0, Device());
    }
    static std::vector<float> TextFloats(ID3DXMesh* Mesh) {
        void* data = nullptr;
        Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
        std::vector<float> result(Mesh->GetNumVertices() * 9);
        std::memcpy(result.data(), data, result.size() * 4);
        Mesh->UnlockVertexBuffer();
        return result;
    }
    static TextNodeBox TextBox(ID3DXMesh* Mesh) {
        TextNodeBox box;
        const std::vector<float> v = TextFloats(Mesh);
        D3DXComputeBoundingBox(reinterpret_cast<const D3DXVECTOR3*>(v.data()), Mesh->GetNumVertices(), 36, &box.Lo,
                               &box.Hi);
        return box;
    }
    TKex9Text3DNode* Text = nullptr;
};

TEST_F(TextMeshesTest, DefaultTextIsCentredAndEachAlignMovesByTheBox) {
    OpenText();
    ComPtr<ID3DXMesh> mesh = TextMesh();
    ASSERT_TRUE(mesh);
    EXPECT_EQ(Text->TextPin->GetString(0), "#zarn");
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 36u);
    const TextNodeBox centred = TextBox(mesh.Get());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((&centred.Lo.x)[k] + (&centred.Hi.x)[k], 0, 2e-4) << "axis " << k;
    // The same text as the text routine makes it, for Left / Top / Front.
    ComPtr<IDirect3DDevice9> device;
    mesh->GetDevice(device.ReleaseAndGetAddressOf());
    ComPtr<ID3DXMesh> made;
    ASSERT_EQ(D3DXCreateTextA(device.Get(), D3DXTEXTFONT{"Arial", 0, 0, 0}, "#zarn", 0.001f, 0.1f,
                              made.ReleaseAndGetAddressOf(), nullptr, nullptr),
              D3D_OK);
    D3DXVECTOR3 lo, hi;
    {
        void* data = nullptr;
        made->LockVertexBuffer(D3DLOCK_READONLY, &data);
        D3DXComputeBoundingBox(static_cast<const D3DXVECTOR3*>(data), made->GetNumVertices(), 24, &lo, &hi);
        made->UnlockVertexBuffer();
    }
    const struct {
        const char *Horizontal, *Vertical, *Depth;
        float LoX, LoY, LoZ;
    } cases[] = {
        {"Left", "Top", "Front", lo.x, lo.y, lo.z},
        {"Right", "Bottom", "Back", -hi.x, -hi.y, -hi.z},
        {"Left", "Center", "Back", lo.x, (lo.y - hi.y) / 2, -hi.z},
    };
    for (const auto& c : cases) {
        Text->HorizontalAlignPin->SetValuesText(c.Horizontal);
        Text->VerticalAlignPin->SetValuesText(c.Vertical);
        Text->DepthAlignPin->SetValuesText(c.Depth);
        const TextNodeBox box = TextBox(TextMesh().Get());
        EXPECT_NEAR(box.Lo.x, c.LoX, 1e-5) << c.Horizontal;
        EXPECT_NEAR(box.Lo.y, c.LoY, 1e-5) << c.Vertical;
        EXPECT_NEAR(box.Lo.z, c.LoZ, 1e-5) << c.Depth;
    }
}

// The description names the text in log lines (a refused text among them): a long
// text is cut to its start, at a whole character, with its length (a text of 30,000
// characters once filled one log line).
TEST_F(TextMeshesTest, DescriptionsShortenLongTexts) {
    struct Case {
        std::string Text;
        std::string Expected;
    } cases[] = {
        {"Hello", "text \"Hello\" in "},
        {std::string(30000, 'x'), "text \"" + std::string(64, 'x') + "...\" (30000 bytes) in "},
        {std::string(63, 'a') + "\xC3\xA9" + std::string(100, 'b'),
         "text \"" + std::string(63, 'a') + "...\" (165 bytes) in "},
    };
    for (const Case& c : cases) {
        TKex9TextXMeshSettings settings;
        settings.Text = c.Text;
        std::string name, details;
        settings.GetDescription(name, details);
        EXPECT_NE(details.find(c.Expected), std::string::npos) << details.substr(0, 200);
        EXPECT_LT(details.size(), 200u);
    }
}

TEST_F(TextMeshesTest, WeightNamesGiveTheirWeights) {
    OpenText();
    const struct {
        const char* Name;
        std::int32_t Weight;
    } cases[] = {{"FW_DONTCARE", 0}, {"FW_NORMAL", 400}, {"FW_REGULAR", 400}, {"FW_BOLD", 700}, {"FW_BLACK", 900}};
    for (const auto& c : cases) {
        Text->WeightPin->SetValuesText(c.Name);
        Frame();
        EXPECT_EQ(Text->Mesh()->Settings().Weight, c.Weight) << c.Name;
    }
    // Only slice 0 of the weight counts.
    Text->WeightPin->SetValuesText("FW_THIN,FW_HEAVY");
    Frame();
    EXPECT_EQ(Text->Mesh()->Settings().Weight, 100);
    // Bold is a face of its own, wider than the regular one.
    Text->WeightPin->SetValuesText("FW_BOLD");
    const TextNodeBox bold = TextBox(TextMesh().Get());
    Text->WeightPin->SetValuesText("FW_NORMAL");
    const TextNodeBox normal = TextBox(TextMesh().Get());
    EXPECT_GT(bold.Hi.x - bold.Lo.x, normal.Hi.x - normal.Lo.x + 0.01f);
}

TEST_F(TextMeshesTest, NoExtrusionIsFlatAndTextureCoordinatesAreSpherical) {
    OpenText();
    Text->ExtrusionPin->SetValuesText("0");
    const ComPtr<ID3DXMesh> mesh = TextMesh();
    ASSERT_TRUE(mesh);
    const std::vector<float> v = TextFloats(mesh.Get());
    for (std::size_t i = 0; i < v.size(); i += 9) {
        EXPECT_EQ(v[i + 2], v[2]) << i / 9;
        float expected[9];
        std::memcpy(expected, &v[i], sizeof expected);
        SphericalTextureCoordinates(expected);
        EXPECT_EQ(std::vector<float>(expected + 6, expected + 9), std::vector<float>(&v[i + 6], &v[i + 9]));
    }
}

TEST_F(TextMeshesTest, ATextWithoutOutlineLeavesNoMeshAndTheFrameGoesOn) {
    OpenText();
    ASSERT_TRUE(TextMesh());
    Text->TextPin->SetSliceFromText(0, "  ");
    EXPECT_FALSE(TextMesh());
    Text->TextPin->SetSliceFromText(0, "ok");
    EXPECT_TRUE(TextMesh());
}

}  // namespace
}  // namespace zarn::test
