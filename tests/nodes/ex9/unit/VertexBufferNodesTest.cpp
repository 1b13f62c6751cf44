// Vertex buffers from spreads and back, and meshes joined from them and split again, on
// the fake backend: the join's layouts, what it writes, the round trip through Split,
// empty and odd input, and meshes drawn by DrawFixed across a device reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../DrawFixedFixture.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/geometry/MeshJoinNodes.h"
#include "nodes/ex9/geometry/VertexBufferNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;
using TKVBPinValues = std::vector<std::pair<std::string, std::string>>;

// A spread of values to link from.
class TKVBValueSource : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VBValueSource"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKVBValueSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKValuePin::New(this, "Output", TKPinMethod(), cmpdOutput, GValueReal, cmpsmManual);
    }
    // Comma-separated numbers.
    void SetValues(const std::string& Text) {
        std::vector<double> values;
        std::size_t at = 0;
        while (at < Text.size()) {
            std::size_t used = 0;
            values.push_back(std::stod(Text.substr(at), &used));
            at += used;
            while (at < Text.size() && (Text[at] == ',' || Text[at] == ' ')) ++at;
        }
        Out->SetManualSliceCount(static_cast<std::int32_t>(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i) Out->SetValue(static_cast<std::int32_t>(i), values[i]);
    }
    TKValuePin* Out;
};

class VertexBufferNodesTest : public DrawFixedTestBase {
protected:
    template <typename T>
    T* AddWith(const TKVBPinValues& Values) {
        auto* node = Add<T>();
        Set(node, Values);
        return node;
    }
    static void Set(TKNode* Node, const TKVBPinValues& Values) {
        for (const auto& [pin, text] : Values) {
            TKPin* p = Node->GetPinByName(pin);
            ASSERT_NE(p, nullptr) << pin;
            p->SetValuesText(text);
        }
    }
    static double Value(TKNode* Node, const std::string& Pin, std::int32_t Slice) {
        auto* p = dynamic_cast<TKBasicValuePin*>(Node->GetPinByName(Pin));
        EXPECT_NE(p, nullptr) << Pin;
        return p ? p->GetValue(Slice) : std::nan("");
    }
    static std::vector<double> Values(TKNode* Node, const std::string& Pin) {
        auto* p = dynamic_cast<TKBasicValuePin*>(Node->GetPinByName(Pin));
        std::vector<double> result;
        if (!p) return result;
        for (std::int32_t i = 0; i < p->SliceCount; ++i) result.push_back(p->GetValue(i));
        return result;
    }
    static const TKex9VertexBufferSettings& Committed(TKex9VertexBufferOutputPin* Out) {
        return static_cast<const TKex9VertexBufferSettings&>(*Out->Buffer.CurrentSettings);
    }
    // Evaluates the node's buffer outside a frame.
    static void Pull(TKPin* Pin) { Pin->Update(true); }
    static std::vector<float> Floats(const std::vector<BYTE>& Bytes) {
        std::vector<float> result(Bytes.size() / 4);
        if (!result.empty()) std::memcpy(result.data(), Bytes.data(), result.size() * 4);
        return result;
    }
    // Renderer <- DrawFixed <- Mesh (Join) <- VertexBuffer (Join) of a unit quad in
    // z = 0.5 (position and normal only), after one frame.
    TKex9XMeshJoinNode* OpenQuadMesh(const std::string& Indices) {
        OpenDrawFixed(0);
        Quad = AddWith<TKex9VBJoinNode>({{"Enable Texture Coordinate 0", "|No TexCoords|"},
                                        {"Position XYZ", "-1,1,0.5, 1,1,0.5, 1,-1,0.5, -1,-1,0.5"},
                                        {"Normal XYZ", "0,0,-1"}});
        MeshJoin = AddWith<TKex9XMeshJoinNode>({{"Indices", Indices}});
        EXPECT_TRUE(Quad->Output()->SetLink(MeshJoin->VertexBufferIn, nullptr, true));
        EXPECT_TRUE(MeshJoin->MeshOut->SetLink(Draw->MeshPin, nullptr, true));
        Frame();
        Frame();
        return MeshJoin;
    }
    ID3DXMesh* DeviceMesh() const {
        TKex9XDeviceMesh* m = MeshJoin->Mesh.GetDeviceMesh(Device());
        return m ? m->Mesh.Get() : nullptr;
    }
    std::vector<WORD> MeshIndices() const {
        ID3DXMesh* mesh = DeviceMesh();
        std::vector<WORD> result;
        if (!mesh) return result;
        void* data = nullptr;
        mesh->LockIndexBuffer(D3DLOCK_READONLY, &data);
        result.assign(static_cast<WORD*>(data), static_cast<WORD*>(data) + mesh->GetNumFaces() * 3);
        mesh->UnlockIndexBuffer();
        return result;
    }
    // The primitive counts of the indexed draws since the log was last cleared.
    std::vector<std::string> Draws() const {
        return et::GetCallLog(Device()->Device.Get()).Calls("DrawIndexedPrimitive");
    }

    TKex9VBJoinNode* Quad = nullptr;
    TKex9XMeshJoinNode* MeshJoin = nullptr;
};

TEST_F(VertexBufferNodesTest, JoinLayoutsFollowTheEnablePins) {
    const struct {
        const char* Name;
        TKVBPinValues Pins;
        std::int32_t Stride;
        DWORD FVF;
        // usage, usage index, offset of each element
        std::vector<std::array<int, 3>> Elements;
    } cases[] = {
        {"defaults: position, normal, 2D texture", {}, 32, 0x112, {{0, 0, 0}, {3, 0, 12}, {5, 0, 24}}},
        {"diffuse and specular add 8 bytes",
         {{"Enable Diffuse Color", "1"}, {"Enable Specular Color", "1"}},
         40,
         0x1D2,
         {{0, 0, 0}, {3, 0, 12}, {10, 0, 24}, {10, 1, 28}, {5, 0, 32}}},
        {"textures 0 (2D) and 3 (4D) are sets 0 and 1",
         {{"Enable Texture Coordinate 3", "|4D TexCoords|"}},
         48,
         0x212 | (2u << 18),
         {{0, 0, 0}, {3, 0, 12}, {5, 0, 24}, {5, 1, 32}}},
        {"XYZ + RHW, blend weights before the normal, no texture",
         {{"Enable Position", "|XYZ + RHW|"}, {"Enable Blend Weight", "|2 BlendingWeights|"},
          {"Enable Texture Coordinate 0", "|No TexCoords|"}},
         36,
         0x4 + 6 + 0x10,
         {{9, 0, 0}, {1, 0, 16}, {3, 0, 24}}},
        {"nothing enabled", {{"Enable Position", "|No Position Data|"}, {"Enable Normal", "0"},
                             {"Enable Texture Coordinate 0", "|No TexCoords|"}}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* join = AddWith<TKex9VBJoinNode>(c.Pins);
        EXPECT_EQ(join->Stride, c.Stride);
        EXPECT_EQ(join->FVF, c.FVF);
        ASSERT_EQ(join->Declaration.size(), c.Elements.size() + 1);
        for (std::size_t i = 0; i < c.Elements.size(); ++i) {
            EXPECT_EQ(join->Declaration[i].Usage, c.Elements[i][0]) << i;
            EXPECT_EQ(join->Declaration[i].UsageIndex, c.Elements[i][1]) << i;
            EXPECT_EQ(join->Declaration[i].Offset, c.Elements[i][2]) << i;
        }
        EXPECT_EQ(join->Declaration.back().Stream, 0xFF);
    }
}

TEST_F(VertexBufferNodesTest, EnablePinsMakeAndFreeTheDataPins) {
    auto* join = Add<TKex9VBJoinNode>();
    EXPECT_NE(join->GetPinByName("Texture Coordinate 0 XY"), nullptr);
    Set(join, {{"Enable Texture Coordinate 0", "|1D TexCoords|"}, {"Enable Blend Weight", "|3 BlendingWeights|"},
               {"Enable Normal", "0"}});
    EXPECT_EQ(join->GetPinByName("Texture Coordinate 0 XY"), nullptr);
    EXPECT_NE(join->GetPinByName("Texture Coordinate 0"), nullptr);
    EXPECT_NE(join->GetPinByName("BlendWeight 3"), nullptr);
    EXPECT_EQ(join->GetPinByName("Normal XYZ"), nullptr);
    EXPECT_EQ(join->Stride, 12 + 12 + 4);
}

TEST_F(VertexBufferNodesTest, JoinWritesEveryVertexAndWrapsShortInputs) {
    auto* join = AddWith<TKex9VBJoinNode>({{"Position XYZ", "1,2,3, 4,5,6, 7,8,9"},
                                           {"Normal XYZ", "0,0,1"},
                                           {"Texture Coordinate 0 XY", "0.5,0.25, 1,1"},
                                           {"Enable Diffuse Color", "1"}});
    join->GetPinByName("Diffuse Color")->SetValuesText("|1,0,0,1|");
    Pull(join->Output());
    const TKex9VertexBufferSettings& s = Committed(join->Output());
    EXPECT_EQ(s.VertexCount, 3);
    EXPECT_EQ(s.Length, 3 * 36);
    EXPECT_EQ(s.FVF, DWORD(0x152));
    const std::vector<BYTE>& bytes = join->Output()->Buffer.Content.Bytes();
    ASSERT_EQ(bytes.size(), 108u);
    const std::vector<float> f = Floats(bytes);
    // Vertex 2: position, the one normal, red, texture coordinate 2 wraps to 0.
    EXPECT_EQ(std::vector<float>(f.begin() + 18, f.begin() + 24), (std::vector<float>{7, 8, 9, 0, 0, 1}));
    DWORD color;
    std::memcpy(&color, bytes.data() + 72 + 24, 4);
    EXPECT_EQ(color, 0xFFFF0000u);
    EXPECT_EQ(f[25], 0.5f);
    EXPECT_EQ(f[26], 0.25f);
}

TEST_F(VertexBufferNodesTest, EmptyDataPinsWriteNothingAndSplitSeesNoVertices) {
    auto* join = AddWith<TKex9VBJoinNode>({{"Position XYZ", ""}, {"Normal XYZ", ""}, {"Texture Coordinate 0 XY", ""}});
    auto* split = Add<TKex9VBSplitNode>();
    ASSERT_TRUE(join->Output()->SetLink(split->BufferIn, nullptr, true));
    Pull(join->Output());
    EXPECT_EQ(Committed(join->Output()).Length, 0);
    EXPECT_EQ(Committed(join->Output()).VertexCount, 0);
    EXPECT_TRUE(join->Output()->Buffer.Content.Bytes().empty());
    EXPECT_NO_THROW(split->GetPinByName("Normal XYZ")->Update(true));
    EXPECT_TRUE(Values(split, "Normal XYZ").empty());
    EXPECT_TRUE(Values(split, "Position XYZ").empty());
}

TEST_F(VertexBufferNodesTest, SplitReturnsWhatJoinWrote) {
    auto* join = AddWith<TKex9VBJoinNode>({{"Position XYZ", "1,2,3, 4,5,6"},
                                           {"Normal XYZ", "0,1,0, 0.6,0,0.8"},
                                           {"Enable Specular Color", "1"},
                                           {"Enable Texture Coordinate 2", "|1D TexCoords|"}});
    join->GetPinByName("Specular Color")->SetValuesText("|0,0,1,1|,|0,1,0,0.5|");
    join->GetPinByName("Texture Coordinate 2")->SetValuesText("0.75");
    auto* split = AddWith<TKex9VBSplitNode>({{"Enable Specular Color", "1"},
                                             {"Enable Texture Coordinate 1", "|1D TexCoords|"},
                                             {"Enable Texture Coordinate 0", "|2D TexCoords|"}});
    ASSERT_TRUE(join->Output()->SetLink(split->BufferIn, nullptr, true));
    split->GetPinByName("Normal XYZ")->Update(true);
    EXPECT_EQ(Values(split, "Normal XYZ"), (std::vector<double>{0, 1, 0, 0.6f, 0, 0.8f}));
    EXPECT_EQ(Values(split, "Position XYZ"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // Texture set 1 is the join's texture coordinate 2 (sets count the enabled ones).
    EXPECT_EQ(Values(split, "Texture Coordinate 1"), (std::vector<double>{0.75, 0.75}));
    EXPECT_EQ(ColorToARGB(static_cast<TKColorPin*>(split->GetPinByName("Specular Color"))->GetColor(1)),
              0x8000FF00u);
    // Kinds the buffer does not hold give no slices.
    Set(split, {{"Enable Tangent", "1"}});
    Frame();
    split->GetPinByName("Normal XYZ")->Update(true);
    EXPECT_TRUE(Values(split, "Tangent XYZ").empty());
    EXPECT_EQ(Values(split, "Texture Coordinate 0 XY").size(), 4u);

    // Changed data reaches the split in the next frame.
    join->GetPinByName("Normal XYZ")->SetValuesText("1,0,0");
    Frame();
    split->GetPinByName("Normal XYZ")->Update(true);
    EXPECT_EQ(Values(split, "Normal XYZ"), (std::vector<double>{1, 0, 0, 1, 0, 0}));
    // Unlinked: nothing.
    join->Output()->Unlink(split->BufferIn);
    Frame();
    split->GetPinByName("Normal XYZ")->Update(true);
    EXPECT_TRUE(Values(split, "Normal XYZ").empty());
}

TEST_F(VertexBufferNodesTest, NaNAndHugeValuesPassThroughUnharmed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto* join = AddWith<TKex9VBJoinNode>({{"Enable Diffuse Color", "1"}, {"Texture Coordinate 0 XY", "0,0"}});
    auto* position = static_cast<TKBasicValuePin*>(join->GetPinByName("Position XYZ"));
    position->SetValuesText("0,0,0");
    position->SetValueNotify(0, nan);
    position->SetValueNotify(1, 1e300);
    join->GetPinByName("Diffuse Color")->SetValuesText("|1,0,0,1|");
    static_cast<TKColorPin*>(join->GetPinByName("Diffuse Color"))->SetColorNotify(0, TKColor{nan, 2, -1, nan});
    Pull(join->Output());
    const std::vector<float> f = Floats(join->Output()->Buffer.Content.Bytes());
    ASSERT_GE(f.size(), 3u);
    EXPECT_TRUE(std::isnan(f[0]));
    EXPECT_TRUE(std::isinf(f[1]));
}

TEST_F(VertexBufferNodesTest, JoinAdvancedDeclaresOneElementPerUsageAndReadsKValuesAVertex) {
    const struct {
        const char* Name;
        TKVBPinValues Pins;
        std::int32_t Elements;
        std::int32_t Stride;
        std::int32_t Vertices;
        std::vector<float> Content;
    } cases[] = {
        {"two usages of three inputs, 10 values: 3 vertices",
         {{"Declaration Usage", "D3DDECLUSAGE_POSITION, D3DDECLUSAGE_TEXCOORD"},
          {"Declaration Type", "D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT1"},
          {"Input 1", "1,2,3,4,5,6,7,8,9,10"},
          {"Input 2", "0.5,0.25,0.125"},
          {"Input 3", "99"}},
         2,
         16,
         3,
         {1, 2, 3, 0.5f, 4, 5, 6, 0.25f, 7, 8, 9, 0.125f}},
        {"a short input wraps",
         {{"Declaration Usage", "D3DDECLUSAGE_POSITION, D3DDECLUSAGE_NORMAL"},
          {"Declaration Type", "D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT2"},
          {"Input 1", "1,2,3,4,5,6"},
          {"Input 2", "7,8,9"}},
         2,
         16,
         2,
         {1, 2, 7, 8, 3, 4, 9, 7}},
        {"other types are declared, not written",
         {{"Declaration Usage", "D3DDECLUSAGE_POSITION, D3DDECLUSAGE_COLOR"},
          {"Declaration Type", "D3DDECLTYPE_FLOAT1, D3DDECLTYPE_D3DCOLOR"},
          {"Input 1", "1,2,3"},
          {"Input 2", "5"}},
         2,
         8,
         1,
         {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* join = Add<TKex9VBJoinAdvancedNode>();
        // "Input" pins count only when linked.
        for (const auto& [pin, text] : c.Pins) {
            if (pin.rfind("Input", 0) != 0) {
                Set(join, {{pin, text}});
                continue;
            }
            auto* source = Add<TKVBValueSource>();
            source->SetValues(text);
            ASSERT_TRUE(source->Out->SetLink(join->GetPinByName(pin), nullptr, true));
        }
        Pull(join->Output());
        EXPECT_EQ(join->ElementCount, c.Elements);
        EXPECT_EQ(join->Stride, c.Stride);
        EXPECT_EQ(Committed(join->Output()).VertexCount, c.Vertices);
        EXPECT_EQ(Committed(join->Output()).FVF, 0u);
        EXPECT_EQ(Floats(join->Output()->Buffer.Content.Bytes()), c.Content);
    }
}

TEST_F(VertexBufferNodesTest, MeshJoinTakesWholeFacesAndDrawsThem) {
    OpenQuadMesh("0,1,2, 0,2,3, 1");
    ASSERT_NE(DeviceMesh(), nullptr);
    EXPECT_EQ(DeviceMesh()->GetNumFaces(), 2u);
    EXPECT_EQ(DeviceMesh()->GetNumVertices(), 4u);
    EXPECT_EQ(DeviceMesh()->GetFVF(), DWORD(0x12));
    EXPECT_EQ(MeshIndices(), (std::vector<WORD>{0, 1, 2, 0, 2, 3}));
    et::GetCallLog(Device()->Device.Get()).Clear();
    Frame();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].substr(Draws()[0].rfind(',')), ", 2)");

    // A face with an index beyond the vertices, or NaN, is drawn as nothing.
    const struct {
        const char* Name;
        const char* Indices;
        std::vector<WORD> Expected;
    } cases[] = {
        {"index 4 of 4 vertices", "0,1,2, 0,2,4", {0, 1, 2, 0, 0, 0}},
        {"a huge index", "0,1,2, 1e12,2,3", {0, 1, 2, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MeshJoin->IndicesPin->SetValuesText(c.Indices);
        Frame();
        Frame();
        EXPECT_EQ(MeshIndices(), c.Expected);
    }
    MeshJoin->IndicesPin->SetValuesText("0,1,2, 0,2,3");
    MeshJoin->IndicesPin->SetValueNotify(4, std::numeric_limits<double>::quiet_NaN());
    Frame();
    Frame();
    EXPECT_EQ(MeshIndices(), (std::vector<WORD>{0, 1, 2, 0, 0, 0}));
}

TEST_F(VertexBufferNodesTest, WithApplyOffOnlyANewVertexBufferRebuildsTheMesh) {
    OpenQuadMesh("0,1,2, 0,2,3");
    Quad->ApplyPin->SetValuesText("0");
    MeshJoin->ApplyPin->SetValuesText("0");
    Frame();
    MeshJoin->IndicesPin->SetValuesText("3,2,1, 3,1,0");
    Frame();
    Frame();
    EXPECT_EQ(MeshIndices(), (std::vector<WORD>{0, 1, 2, 0, 2, 3}));
    auto* other = AddWith<TKex9VBJoinNode>({{"Enable Texture Coordinate 0", "|No TexCoords|"},
                                            {"Position XYZ", "-1,1,0.5, 1,1,0.5, 1,-1,0.5, -1,-1,0.5"}});
    ASSERT_TRUE(Quad->Output()->Unlink(MeshJoin->VertexBufferIn));
    ASSERT_TRUE(other->Output()->SetLink(MeshJoin->VertexBufferIn, nullptr, true));
    Frame();
    Frame();
    EXPECT_EQ(MeshIndices(), (std::vector<WORD>{3, 2, 1, 3, 1, 0}));
}

TEST_F(VertexBufferNodesTest, AJoinedMeshStillDrawsAfterAResetWithApplyOff) {
    OpenQuadMesh("0,1,2, 0,2,3");
    Quad->ApplyPin->SetValuesText("0");
    MeshJoin->ApplyPin->SetValuesText("0");
    Frame();
    const std::vector<BYTE> before = Quad->Output()->Buffer.Content.Bytes();
    et::SimulateDeviceLost(Device()->Device.Get(), 0);
    Frame();
    Frame();
    Frame();
    ASSERT_FALSE(Device()->ResetPending);
    et::GetCallLog(Device()->Device.Get()).Clear();
    Frame();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].substr(Draws()[0].rfind(',')), ", 2)");
    EXPECT_EQ(MeshIndices(), (std::vector<WORD>{0, 1, 2, 0, 2, 3}));
    // The vertex buffer's device copy, made again by the reset, holds the content again.
    ComPtr<IDirect3DVertexBuffer9> vb = Quad->Output()->GetVertexBuffer(0, Device());
    ASSERT_TRUE(vb);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(data, before.data(), before.size()), 0);
    vb->Unlock();
}

TEST_F(VertexBufferNodesTest, MeshSplitGivesTheIndicesAndVerticesOfAMesh) {
    // Without a renderer there is no device: no slices.
    auto* lonelyBox = Add<TKex9BoxXNode>();
    auto* lonely = Add<TKex9XMeshSplitNode>();
    ASSERT_TRUE(lonelyBox->MeshOut->SetLink(lonely->MeshIn, nullptr, true));
    lonely->IndicesOut->Update(true);
    EXPECT_EQ(lonely->IndicesOut->SliceCount, 0);

    // Box -> Split -> Join -> DrawFixed: 12 faces of 16-bit indices, 72 bytes.
    OpenDrawFixed(0);
    auto* box = Add<TKex9BoxXNode>();
    auto* split = Add<TKex9XMeshSplitNode>();
    MeshJoin = Add<TKex9XMeshJoinNode>();
    ASSERT_TRUE(box->MeshOut->SetLink(split->MeshIn, nullptr, true));
    ASSERT_TRUE(split->VertexBufferOut->SetLink(MeshJoin->VertexBufferIn, nullptr, true));
    ASSERT_TRUE(split->IndicesOut->SetLink(MeshJoin->IndicesPin, nullptr, true));
    ASSERT_TRUE(MeshJoin->MeshOut->SetLink(Draw->MeshPin, nullptr, true));
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(split->IndicesOut->SliceCount, 36);
    ComPtr<ID3DXMesh> original = box->MeshOut->GetMesh(0, Device());
    ASSERT_TRUE(original);
    ASSERT_NE(DeviceMesh(), nullptr);
    EXPECT_EQ(DeviceMesh()->GetNumFaces(), 12u);
    EXPECT_EQ(DeviceMesh()->GetNumVertices(), original->GetNumVertices());
    EXPECT_EQ(DeviceMesh()->GetNumBytesPerVertex(), 36u);
    void* a = nullptr;
    void* b = nullptr;
    original->LockIndexBuffer(D3DLOCK_READONLY, &a);
    DeviceMesh()->LockIndexBuffer(D3DLOCK_READONLY, &b);
    EXPECT_EQ(std::memcmp(a, b, 72), 0);
    original->UnlockIndexBuffer();
    DeviceMesh()->UnlockIndexBuffer();
    original->LockVertexBuffer(D3DLOCK_READONLY, &a);
    DeviceMesh()->LockVertexBuffer(D3DLOCK_READONLY, &b);
    EXPECT_EQ(std::memcmp(a, b, original->GetNumVertices() * 36), 0);
    original->UnlockVertexBuffer();
    DeviceMesh()->UnlockVertexBuffer();
}

TEST_F(VertexBufferNodesTest, JoinZarnOverridesTheFirstElementsAndKeepsADeclarationPerDevice) {
    TKex9Device* first = Gex9Base->AddManualDevice();
    TKex9Device* second = Gex9Base->AddManualDevice();
    auto* join = AddWith<TKex9VBJoinNode>({{"Position XYZ", "0,0,0, 1,0,0, 0,1,0"}});
    auto* zn = AddWith<TKex9ZNMeshJoinNode>({{"Declaration Usage", "D3DDECLUSAGE_TEXCOORD"},
                                            {"Declaration Type", "D3DDECLTYPE_FLOAT4"},
                                            {"Usage Index", "3"},
                                            {"Indices", "0,1,2, 2,1,0, 5"}});
    ASSERT_TRUE(join->Output()->SetLink(zn->VertexBufferIn, nullptr, true));
    zn->AddDevice(first);
    zn->AddDevice(second);
    zn->MeshOut->Update(true);
    zn->UpdateForDevice(first);
    ASSERT_EQ(zn->Elements.size(), 4u);
    EXPECT_EQ(zn->Elements[0].Usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(zn->Elements[0].Type, D3DDECLTYPE_FLOAT4);
    EXPECT_EQ(zn->Elements[0].UsageIndex, 3);
    EXPECT_EQ(zn->Elements[0].Offset, 0);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(std::memcmp(&zn->Elements[i], &join->Declaration[i], sizeof(D3DVERTEXELEMENT9)), 0) << i;
    }
    EXPECT_EQ(zn->GetFaceCount(0), 2);
    ComPtr<IDirect3DVertexDeclaration9> a = zn->GetVertexDeclaration(0, first);
    ComPtr<IDirect3DVertexDeclaration9> b = zn->GetVertexDeclaration(0, second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    ComPtr<IDirect3DDevice9> owner;
    b->GetDevice(owner.ReleaseAndGetAddressOf());
    EXPECT_EQ(owner.Get(), second->Device.Get());
    // The index buffer on each device, and the vertex buffer through the join.
    EXPECT_TRUE(zn->GetIndexBuffer(0, second));
    EXPECT_TRUE(zn->GetVertexBuffer(0, first));
    zn->RemoveDevice(second);
    EXPECT_FALSE(zn->GetVertexDeclaration(0, second));
    zn->RemoveDevice(first);
}

}  // namespace
}  // namespace zarn::test
