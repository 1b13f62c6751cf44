#include "nodes/ex9/Register.h"

#include <string>
#include <vector>

#include "core/runtime/CoreSingletons.h"
#include "core/node/NodeFactory.h"
#include "core/types/EnumSubType.h"
#include "nodes/ex9/AsyncResources.h"
#include "nodes/ex9/DeviceNodes.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/Ex9Renderer.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/DrawFixed.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/ex9/GlobalRenderState.h"
#include "nodes/ex9/GroupNodes.h"
#include "nodes/ex9/MemoryNode.h"
#include "nodes/ex9/RenderNodes.h"
#include "nodes/ex9/StateNodes.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/texture/Register.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/geometry/MeshJoinNodes.h"
#include "nodes/ex9/geometry/MeshNormalsNodes.h"
#include "nodes/ex9/geometry/IntersectNodes.h"
#include "nodes/ex9/geometry/MeshSinkNodes.h"
#include "nodes/ex9/geometry/TextMeshes.h"
#include "nodes/ex9/geometry/VertexBufferNodes.h"
#include "nodes/ex9/geometry/VertexBuffers.h"
#include "nodes/ex9/geometry/XFileNode.h"
#include "nodes/ex9/geometry/XMeshes.h"
#include "nodes/ex9/primitives/PrimitiveNodes.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn {

namespace {

TKEnumSubType* CreateEnum(const std::string& Name, const std::vector<std::string>& Entries) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(0);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

}  // namespace

void InitEx9Nodes() {
    EnsureCoreSingletons();
    EnsureGAsyncResourceManager();
    EnsureGex9Base();
    InitTextures();
    InitTextureNodes();
    InitEx9Layers();
    InitTransforms();
    InitMatrixTransforms();
    InitStateNodes();
    InitRenderNodes();
    InitVertexBuffers();
    InitXMeshes();
    InitVertexBufferNodes();
    InitPrimitiveNodes();
    InitTextMeshNodes();
    if (!GEnumDeviceTypes)
        GEnumDeviceTypes = CreateEnum("DeviceTypes", {"D3DDEVTYPE_HAL", "D3DDEVTYPE_REF", "D3DDEVTYPE_SW"});
    if (!GEnumVertexProcessingModes)
        GEnumVertexProcessingModes =
            CreateEnum("VertexProcessingModes", {"Pure Device", "Hardware", "Software"});

    GNodeFactory->Register<TKex9ManualDeviceNode>();
    GNodeFactory->Register<TKex9AutoDeviceNode>();
    GNodeFactory->Register<TKex9DebugNode>();
    GNodeFactory->Register<TKex9RendererNode>();
    RegisterStateNodes();
    GNodeFactory->Register<TKex9GroupNode>();
    GNodeFactory->Register<TKex9PrioGroupNode>();
    RegisterTransformNodes();
    GNodeFactory->Register<TKex9GlobalRenderStatesNode>();
    EnsureGGlobalRenderStateManager();
    GNodeFactory->Register<TKex9DrawFixedNode>();
    RegisterBuiltInMeshNodes();
    RegisterVertexBufferNodes();
    RegisterMeshJoinNodes();
    RegisterPrimitiveNodes();
    RegisterMeshSinkNodes();
    InitXFileNodes();
    RegisterIntersectNodes();
    RegisterMeshNormalsNodes();
    RegisterTextMeshNodes();
    InitEffects();
}

void FinalizeEx9Nodes() {
    FinalizeEffects();
    FinalizePrimitiveNodes();
    FinalizeTextMeshNodes();
    DestroyGGlobalRenderStateManager();
    FinalizeVertexBufferNodes();
    FinalizeXFileNodes();
    FinalizeMeshSinkNodes();
    FinalizeXMeshes();
    FinalizeVertexBuffers();
    FinalizeRenderNodes();
    FinalizeStateNodes();
    FinalizeMatrixTransforms();
    FinalizeTransforms();
    FinalizeEx9Layers();
    FreeEnum(GEnumVertexProcessingModes);
    FreeEnum(GEnumDeviceTypes);
    FinalizeTextureNodes();
    FinalizeTextures();
    DestroyGex9Base();
    DestroyGAsyncResourceManager();
}

}  // namespace zarn
