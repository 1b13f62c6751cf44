#include "nodes/tty/TTYNodes.h"

#include <exception>

#include "core/node/NodeFactory.h"
#include "core/pins/StringPin.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/SubType.h"
#include "nodes/ex9/Textures.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

using namespace ex9;

TKNodeSubType* GTTYLayerInSubType = nullptr;
TKNodeSubType* GTTYLayerOutSubType = nullptr;

void KeepConsoleTextureFormat(D3DFORMAT& Format) {
    switch (Format) {
        case D3DFMT_R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_R3G3B2:
        case D3DFMT_X4R4G4B4:
        case D3DFMT_X8B8G8R8: return;
        default: Format = D3DFMT_R8G8B8;
    }
}

void DrawPictureIntoTexture(const QImage& Picture, TKex9DeviceTexture* Texture) {
    if (!Texture || !Texture->Texture || Picture.isNull()) return;
    const QImage image = Picture.convertToFormat(QImage::Format_RGB32);
    TKex9Picture picture;
    picture.Width = image.width();
    picture.Height = image.height();
    picture.Pitch = std::int32_t(image.bytesPerLine());
    picture.Format = D3DFMT_X8R8G8B8;
    picture.Bits = image.constBits();
    const RECT from{0, 0, -1, -1};
    const RECT to{0, 0, -1, -1};
    Texture->CopyFromBitmap(picture, &from, &to);
}

void TKGDIOutSource::CreateGDIOutPin(TKBasicNode* Node) {
    GDIOutPin = TKNodePin::New(Node, "GDI Out", ZK_PIN_METHOD(this, TKGDIOutSource, EvaluateGDIOut), KMethod(),
                               KMethod(), cmpdOutput, GGDIOutSubType, cmpsmSingle);
}

bool TKGDIOutSource::SupportsGDIOut(TKInterfaceId Id, void*& Obj) {
    if (Id != &IID_IKNGDITextureNode) return false;
    Obj = static_cast<IKNGDITextureNode*>(this);
    return true;
}

void TKGDIOutSource::EvaluateGDIOut(TKPin* Pin, std::int32_t, std::int32_t, std::int32_t) { Pin->SetEvaluated(true); }

// ---------------------------------------------------------------------------- renderer

void TKTTYRendererNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRendererNode>(Self, Info, "Teletypewriter window");
}

TKTTYRendererNode::TKTTYRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKRendererNode(Class, ParentPatch, NodeId, GTTYLayerInSubType) {
    LogMessagesPin = TKValuePin::New(this, "Log Messages", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    ForegroundColorPin =
        TKColorPin::New(this, "Foreground Color", TKPinMethod(), cmpdInput, GColorWhite, cmpsmSingle);
    // "Background Color" goes after "Foreground Color", the last of the plain inputs.
    BackgroundColorPin->SetEntryOrder(0, 1);
    CreateGDIOutPin(this);
}

bool TKTTYRendererNode::Supports(TKInterfaceId Id, void*& Obj) {
    return SupportsGDIOut(Id, Obj) || TKRendererNode::Supports(Id, Obj);
}

IKTTYRendererWindow* TKTTYRendererNode::GetTTYWindow() const {
    return dynamic_cast<IKTTYRendererWindow*>(Component);
}

void TKTTYRendererNode::EvaluateRenderer(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    IKTTYRendererWindow* window = GetTTYWindow();
    if (!window || !RenderEnabled) return;
    window->SetLogEcho(LogMessagesPin->GetBoolean(0));
    if (ForegroundColorPin->IsSliceChanged(0) || ReapplyPending)
        window->SetTextColor(ForegroundColorPin->GetColorRef(0));
}

void TKTTYRendererNode::Render() {
    IKTTYRendererWindow* window = GetTTYWindow();
    if (!window) return;
    IKTTYConsole* console = window->GetConsole();
    for (void* entry : Layers) {
        auto* layer = static_cast<IKTTYLayer*>(entry);
        if (!layer) continue;
        try {
            layer->Draw(console);
        } catch (...) {
            std::string name;
            layer->GetName(name);
            LogErrorFmt("error in layer %s", name);
        }
    }
}

void TKTTYRendererNode::SetBackgroundColor(std::uint32_t Color) {
    TKRendererNode::SetBackgroundColor(Color);
    if (IKTTYRendererWindow* window = GetTTYWindow()) window->SetConsoleBackground(Color);
}

void TKTTYRendererNode::RenderToTexture(TKex9DeviceTexture* Texture) {
    IKTTYRendererWindow* window = GetTTYWindow();
    if (!window) return;
    DrawPictureIntoTexture(window->GrabText(), Texture);
}

// ---------------------------------------------------------------------------- layers

TKTTYNode::TKTTYNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLayerNode(Class, ParentPatch, NodeId, GTTYLayerOutSubType) {
    InputPin = TKStringPin::New(this, "input", TKPinMethod(), cmpdInput, StringTypeLib()->Stream, cmpsmNode);
    DoWritePin = TKDiffValuePin::New(this, "DoWrite", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
}

bool TKTTYNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKTTYLayer) {
        Obj = static_cast<IKTTYLayer*>(this);
        return true;
    }
    return TKLayerNode::Supports(Id, Obj);
}

void TKTTYNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKLayerNode::EvaluateLayerOutput(Pin, From, To, Count);
    if (LayerEnabled) UpdateAllInputs();
}

void TKTTYNode::Draw(IKTTYConsole* Console) {
    if (!LayerEnabled || !Console) return;
    for (std::int32_t i = 0; i < SliceCount; ++i)
        if (DoWritePin->GetBoolean(i)) WriteSlice(Console, InputPin->GetString(i));
}

void TKTTYWriteNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Write something with a Teletypewriter");
}

void TKTTYWriteLnNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Write something with a Teletypewriter and start a new Line");
}

void TKTTYWritePageNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "clears the console and writes something");
}

// ---------------------------------------------------------------------------- groups

bool TKTTYGroupNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKTTYLayer) {
        Obj = static_cast<IKTTYLayer*>(this);
        return true;
    }
    return TKGroupNode::Supports(Id, Obj);
}

void TKTTYGroupNode::Draw(IKTTYConsole* Console) {
    if (!LayerEnabled) return;
    for (std::int32_t i = 0; i < LayerPinCount(); ++i)
        if (void* layer = GetLayer(i)) static_cast<IKTTYLayer*>(layer)->Draw(Console);
}

// ---------------------------------------------------------------------------- unit

void InitTTYNodes() {
    EnsureCoreSingletons();
    InitGDIRenderer();
    if (!GTTYLayerInSubType) {
        std::string known;
        if (!GetInterfaceRegister()->GetName(&IID_IKTTYLayer, known))
            GetInterfaceRegister()->Register(&IID_IKTTYLayer, "TTY Layer");
        GTTYLayerInSubType = new TKNodeSubType({}, {&IID_IKTTYLayer}, "-> TTY Layer");
        GTTYLayerOutSubType = new TKNodeSubType({&IID_IKTTYLayer}, {}, "TTY Layer ->");
    }
    GNodeFactory->Register<TKTTYRendererNode>();
    GNodeFactory->Register<TKTTYWriteNode>();
    GNodeFactory->Register<TKTTYWriteLnNode>();
    GNodeFactory->Register<TKTTYWritePageNode>();
    GNodeFactory->Register<TKTTYGroupNode>();
    GNodeFactory->Register<TKTTYPrioGroupNode>();
}

void FinalizeTTYNodes() {
    delete GTTYLayerOutSubType;
    GTTYLayerOutSubType = nullptr;
    delete GTTYLayerInSubType;
    GTTYLayerInSubType = nullptr;
}

}  // namespace zarn
