// The mesh sinks (Count, VertexDeclaration, BoundingBox, Change) on a Box beside a
// renderer (whose device they read on), and the two mesh node bases' device handling,
// on the fake backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../DrawFixedFixture.h"
#include "core/pins/StringPin.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/geometry/MeshSinkNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;

// An operator that builds nothing: the base alone.
class TKMeshOperatorProbe : public TKex9MeshOperatorNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MeshOperatorProbe"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    using TKex9MeshOperatorNodeBase::TKex9MeshOperatorNodeBase;
};

class MeshSinkNodesTest : public DrawFixedTestBase {
protected:
    // A renderer (so that there is a device) and a unit box.
    TKex9BoxXNode* OpenBox() {
        OpenDrawFixed(0);
        Box = Add<TKex9BoxXNode>();
        return Box;
    }
    template <typename T>
    T* Sink() {
        auto* sink = Add<T>();
        EXPECT_TRUE(Box->MeshOut->SetLink(sink->MeshIn, nullptr, true));
        EXPECT_NE(sink->CurrentDevice, nullptr);
        return sink;
    }
    static std::vector<double> Vector(TKNode* Node, const std::string& Pin, std::int32_t Slice = 0) {
        auto* p = static_cast<TKBasicValuePin*>(Node->GetPinByName(Pin));
        return {p->GetValue(3 * Slice), p->GetValue(3 * Slice + 1), p->GetValue(3 * Slice + 2)};
    }
    TKex9BoxXNode* Box = nullptr;
};

TEST_F(MeshSinkNodesTest, CountAndDeclarationOfABox) {
    OpenBox();
    auto* count = Sink<TKex9SubsetCountNode>();
    auto* declaration = Sink<TKex9VertexDeclarationNode>();
    count->FaceCountPin->Update(true);
    declaration->DeclarationPin->Update(true);
    EXPECT_EQ(count->SubsetCountPin->GetValue(0), 1);
    EXPECT_EQ(count->FaceCountPin->GetValue(0), 12);
    EXPECT_EQ(count->VertexCountPin->GetValue(0), 24);
    EXPECT_EQ(declaration->DeclarationPin->GetString(0),
              "Type: FLOAT3  Usage: POSITION  UsageMethod: DEFAULT  UsageIndex: 0\r\n"
              "Type: FLOAT3  Usage: NORMAL  UsageMethod: DEFAULT  UsageIndex: 0\r\n"
              "Type: FLOAT3  Usage: TEXCOORD  UsageMethod: DEFAULT  UsageIndex: 0\r\n");
    // Unlinked: zeros and the empty text.
    Box->MeshOut->Unlink(count->MeshIn);
    Box->MeshOut->Unlink(declaration->MeshIn);
    EXPECT_EQ(count->CurrentDevice, nullptr);
    Frame();
    count->FaceCountPin->Update(true);
    declaration->DeclarationPin->Update(true);
    EXPECT_EQ(count->FaceCountPin->GetValue(0), 0);
    EXPECT_EQ(count->SubsetCountPin->GetValue(0), 0);
    EXPECT_EQ(declaration->DeclarationPin->GetString(0), "");
}

TEST_F(MeshSinkNodesTest, BoundingBoxOfAUnitBoxLeavesTheMeshAsItIs) {
    OpenBox();
    Box->Depth->SetValuesText("2");
    auto* box = Sink<TKex9GetBoundingBoxNode>();
    Frame();
    box->GetPinByName("Center - Subsets XYZ")->Update(true);
    ComPtr<ID3DXMesh> mesh = Box->MeshOut->GetMesh(0, box->CurrentDevice);
    ASSERT_TRUE(mesh);
    const std::size_t bytes = std::size_t(mesh->GetNumVertices()) * mesh->GetNumBytesPerVertex();
    void* data = nullptr;
    mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
    const std::vector<BYTE> before(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + bytes);
    mesh->UnlockVertexBuffer();
    const struct {
        const char* Pin;
        std::vector<double> Value;
    } cases[] = {
        {"Lower Left of complete mesh XYZ", {-0.5, -0.5, -1}},
        {"Upper Right of complete mesh XYZ", {0.5, 0.5, 1}},
        {"Scale of complete mesh XYZ", {1, 1, 2}},
        {"Center of complete mesh XYZ", {0, 0, 0}},
        {"Lower Left - Subsets XYZ", {-0.5, -0.5, -1}},
        {"Scale - Subsets XYZ", {1, 1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(Vector(box, c.Pin), c.Value) << c.Pin;
    mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
    EXPECT_EQ(std::memcmp(data, before.data(), bytes), 0);
    mesh->UnlockVertexBuffer();
}

TEST_F(MeshSinkNodesTest, ChangeIsOnOnlyInTheFrameTheMeshChanged) {
    OpenBox();
    auto* change = Sink<TKex9MeshChangedNode>();
    std::vector<double> seen;
    for (const char* width : {"1", "1", "2", "2"}) {
        Box->Width->SetValuesText(width);
        Frame();
        change->OnChangePin->Update(true);
        seen.push_back(change->OnChangePin->GetValue(0));
    }
    // The first frame after linking counts as a change.
    EXPECT_EQ(seen, (std::vector<double>{1, 0, 1, 0}));
}

TEST_F(MeshSinkNodesTest, OperatorsMoveTheirDevicesToANewUpstream) {
    OpenBox();
    auto* op = Add<TKMeshOperatorProbe>();
    auto* other = Add<TKex9SphereXNode>();
    TKex9Device* device = Gex9Base->AddManualDevice();
    ASSERT_TRUE(Box->MeshOut->SetLink(op->MeshIn, nullptr, true));
    op->AddDevice(device);
    EXPECT_EQ(Box->Mesh()->Devices.IndexOf(device), 0);
    EXPECT_NE(op->OutputMesh.GetDeviceMesh(device), nullptr);
    Box->MeshOut->Unlink(op->MeshIn);
    ASSERT_TRUE(other->MeshOut->SetLink(op->MeshIn, nullptr, true));
    EXPECT_EQ(Box->Mesh()->DeviceCount(), 0);
    EXPECT_EQ(other->Mesh()->Devices.IndexOf(device), 0);
    // An empty input: no output slices.
    other->MeshOut->SetManualSliceCount(0);
    EXPECT_EQ(op->GetSliceCount(), 0);
    EXPECT_EQ(op->MeshOut->SliceCount, 0);
    op->RemoveDevice(device);
    EXPECT_EQ(other->Mesh()->DeviceCount(), 0);
}

TEST_F(MeshSinkNodesTest, ViewFrustumCullingTellsBoxesInsideFromOutside) {
    OpenBox();
    auto* culling = Sink<TKex9ViewFrustumCheckNode>();
    // Identity view and projection: the frustum is the cube -1 .. 1.
    LinkTransform<TKMTTranslate>(culling->TransformPin, {{"X", "0, -1, -3, 0"}, {"Z", "0, 0, 0, -3"}});
    Frame();
    culling->TestPin->Update(true);
    ASSERT_EQ(culling->TestPin->SliceCount, 4);
    // Inside, straddling the left plane, beyond it, behind the near plane.
    EXPECT_EQ(culling->TestPin->GetValue(0), 1);
    EXPECT_EQ(culling->TestPin->GetValue(1), 1);
    EXPECT_EQ(culling->TestPin->GetValue(2), 0);
    EXPECT_EQ(culling->TestPin->GetValue(3), 0);
    // A camera moved back by 3 brings the last box into view.
    Frame();
    LinkTransform<TKMTTranslate>(culling->ViewPin, {{"Z", "3"}});
    culling->TestPin->Update(true);
    EXPECT_EQ(culling->TestPin->GetValue(3), 1);
    EXPECT_EQ(culling->TestPin->GetValue(0), 0);
}

}  // namespace
}  // namespace zarn::test
