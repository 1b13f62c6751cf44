#include "nodes/ex9/Ex9Layers.h"

namespace zarn {

TKNodeSubType* GEx9RendererInSubType = nullptr;
TKNodeSubType* GEx9RendererOutSubType = nullptr;
TKNodeSubType* GRenderStateInSubType = nullptr;
TKNodeSubType* GRenderStateOutSubType = nullptr;
TKNodeSubType* GTextureStateInSubType = nullptr;
TKNodeSubType* GTextureSamplerStateOutSubType = nullptr;
TKNodeSubType* GSamplerStateInSubType = nullptr;
TKNodeSubType* GSamplerStateOutSubType = nullptr;
TKNodeSubType* GEx9LayerInSubType = nullptr;
TKNodeSubType* GEx9LayerOutSubType = nullptr;

namespace {

void Free(TKNodeSubType*& SubType) {
    delete SubType;
    SubType = nullptr;
}

}  // namespace

void RegisterInterfaceOnce(TKInterfaceId Id, const char* Name) {
    std::string known;
    if (!GetInterfaceRegister()->GetName(Id, known)) GetInterfaceRegister()->Register(Id, Name);
}

void InitEx9Layers() {
    if (GEx9LayerInSubType) return;
    RegisterInterfaceOnce(&IID_IKex9Renderer, "ex9 Renderer");
    GEx9RendererInSubType = new TKNodeSubType({}, {&IID_IKex9Renderer}, "-> ex9 Renderer");
    GEx9RendererOutSubType = new TKNodeSubType({&IID_IKex9Renderer}, {}, "ex9 Renderer ->");
    RegisterInterfaceOnce(&IID_IKex9State, "State");
    RegisterInterfaceOnce(&IID_IKex9RenderState, "Render State");
    GRenderStateInSubType = new TKNodeSubType({}, {&IID_IKex9RenderState}, "-> Render State");
    GRenderStateOutSubType = new TKNodeSubType({&IID_IKex9RenderState}, {}, "Render State ->");
    RegisterInterfaceOnce(&IID_IKex9TextureState, "Texture State");
    GTextureStateInSubType = new TKNodeSubType({}, {&IID_IKex9TextureState}, "-> Texture State");
    GTextureSamplerStateOutSubType = new TKNodeSubType({&IID_IKex9TextureState, &IID_IKex9SamplerState}, {},
                                                       "Texture State, Sampler State ->");
    RegisterInterfaceOnce(&IID_IKex9SamplerState, "Sampler State");
    GSamplerStateInSubType = new TKNodeSubType({}, {&IID_IKex9SamplerState}, "-> Sampler State");
    GSamplerStateOutSubType = new TKNodeSubType({&IID_IKex9SamplerState}, {}, "Sampler State->");
    RegisterInterfaceOnce(&IID_IKex9Layer, "ex9 Layer");
    GEx9LayerInSubType = new TKNodeSubType({}, {&IID_IKex9Layer}, "-> ex9 Layer");
    GEx9LayerOutSubType = new TKNodeSubType({&IID_IKex9Layer}, {}, "ex9 Layer ->");
}

void FinalizeEx9Layers() {
    Free(GEx9LayerOutSubType);
    Free(GEx9LayerInSubType);
    Free(GSamplerStateOutSubType);
    Free(GSamplerStateInSubType);
    Free(GTextureSamplerStateOutSubType);
    Free(GTextureStateInSubType);
    Free(GRenderStateOutSubType);
    Free(GRenderStateInSubType);
    Free(GEx9RendererOutSubType);
    Free(GEx9RendererInSubType);
}

}  // namespace zarn
