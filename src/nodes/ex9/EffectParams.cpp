#include "nodes/ex9/EffectParams.h"

#include <cmath>

#include "core/pins/ColorPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/ValueSubType.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/StateNodes.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn {

using namespace ex9;

namespace {

std::string UpperText(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The texture matrix acts on the unit square centred on the origin with y up; the
// effect samples 0..1 with y down.
const D3DXMATRIX KTextureMatrixBefore(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, -0.5f, 0.5f, 0, 1);
const D3DXMATRIX KTextureMatrixAfter(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);

}  // namespace

// ================================================================ base

TKex9EffectParam::TKex9EffectParam(TKex9EffectNode* ANode, D3DXHANDLE Handle, const TKex9ParameterDesc& Desc)
    : Handles{Handle}, Name(Desc.Name), PinName(Desc.Name), Semantic(UpperText(Desc.Semantic)), Node(ANode) {
    for (const auto& a : Desc.AnnotationValues)
        if (a.Type == D3DXPT_STRING && UpperText(a.Name) == "UINAME") PinName = a.Text;
}

TKex9EffectParam::~TKex9EffectParam() {
    if (Pin) Pin->Free();
}

void TKex9EffectParam::Evaluate() {
    if (Pin) Pin->Update(true);
}

void TKex9EffectParam::SetHandle(D3DXHANDLE Handle, std::int32_t DeviceIndex) {
    if (DeviceIndex < 0) return;
    if (Handles.size() <= static_cast<size_t>(DeviceIndex)) Handles.resize(static_cast<size_t>(DeviceIndex) + 1);
    Handles[static_cast<size_t>(DeviceIndex)] = Handle;
}

D3DXHANDLE TKex9EffectParam::HandleAt(std::int32_t DeviceIndex) const {
    return DeviceIndex >= 0 && static_cast<size_t>(DeviceIndex) < Handles.size()
               ? Handles[static_cast<size_t>(DeviceIndex)]
               : nullptr;
}

std::string TKex9EffectParam::Caption() const {
    std::string caption = PinName;
    for (char& c : caption)
        if (c == '_') c = ' ';
    return caption;
}

// ================================================================ values

TKex9ValueParam::TKex9ValueParam(TKex9EffectNode* ANode, ID3DXEffect* Effect, D3DXHANDLE Handle,
                                 const TKex9ParameterDesc& Desc)
    : TKex9EffectParam(ANode, Handle, Desc), ParamType(Desc.Type) {
    ReadRange(Desc);
    if (ParamType == D3DXPT_BOOL) {
        auto* pin = TKValuePin::New(Node, Caption(), TKPinMethod(), cmpdInput, GValueBoolean);
        BOOL initial = 0;
        if (Effect && SUCCEEDED(Effect->GetBool(Handle, &initial))) pin->SetValue(0, initial != 0 ? 1 : 0);
        Pin = pin;
    } else if (ParamType == D3DXPT_INT || ParamType == D3DXPT_FLOAT) {
        double initial = 0;
        if (ParamType == D3DXPT_INT) {
            INT n = 0;
            if (Effect && SUCCEEDED(Effect->GetInt(Handle, &n))) initial = n;
        } else {
            FLOAT f = 0;
            if (Effect && SUCCEEDED(Effect->GetFloat(Handle, &f))) initial = f;
        }
        const bool isInt = ParamType == D3DXPT_INT;
        SubType = new TKValueSubType(0, initial, Minimum, Maximum, isInt ? 1 : 0.01, 1e-50, "",
                                     isInt ? "Integer" : "Real");
        Pin = TKValuePin::New(Node, Caption(), TKPinMethod(), cmpdInput, SubType);
    }
}

TKex9ValueParam::~TKex9ValueParam() {
    if (Pin) Pin->Free();
    Pin = nullptr;
    delete SubType;
}

void TKex9ValueParam::ReadRange(const TKex9ParameterDesc& Desc) {
    ParamType = Desc.Type;
    bool hasMin = false, hasMax = false;
    double min = 0, max = 0;
    for (const auto& a : Desc.AnnotationValues) {
        if (a.Class != D3DXPC_SCALAR || (a.Type != D3DXPT_INT && a.Type != D3DXPT_FLOAT)) continue;
        const std::string name = UpperText(a.Name);
        if (name == "UIMIN") hasMin = true, min = a.Number;
        if (name == "UIMAX") hasMax = true, max = a.Number;
    }
    if (ParamType == D3DXPT_BOOL) {
        Minimum = 0, Maximum = 1;
        return;
    }
    const bool isInt = ParamType == D3DXPT_INT;
    Minimum = hasMin ? min : isInt ? -2147483647.0 : -1.7e308;
    Maximum = hasMax ? max : isInt ? 2147483647.0 : 1.7e308;
}

void TKex9ValueParam::UpdateRange(const TKex9ParameterDesc& Desc) {
    ReadRange(Desc);
    if (!SubType) return;
    SubType->SetMinimum(Minimum);
    SubType->SetMaximum(Maximum);
}

void TKex9ValueParam::ApplyValue(std::int32_t Slice, ID3DXEffect* Effect, std::int32_t DeviceIndex) {
    const D3DXHANDLE h = HandleAt(DeviceIndex);
    auto* pin = static_cast<TKValuePin*>(Pin);
    if (!h || !pin) return;
    const double v = pin->GetValue(Slice);
    switch (ParamType) {
        case D3DXPT_BOOL: Effect->SetBool(h, v >= 0.5 ? -1 : 0); break;
        case D3DXPT_INT: Effect->SetInt(h, pin->GetInteger(Slice)); break;
        case D3DXPT_FLOAT: Effect->SetFloat(h, static_cast<float>(v)); break;
        default: break;
    }
}

// ================================================================ vectors

TKex9VectorParam::TKex9VectorParam(std::int32_t Dimension, TKex9EffectNode* ANode, ID3DXEffect* Effect,
                                   D3DXHANDLE Handle, const TKex9ParameterDesc& Desc)
    : TKex9EffectParam(ANode, Handle, Desc) {
    TKVector2ValueSubType* subType = Dimension == 2 ? GValueVector2 : GValueVector3;
    Group = std::make_unique<TKVectorXPinGroup>(Dimension, Node, false, true, subType, Caption() + " ", "", cmpdInput,
                                                TKPinMethod(), cmpsmNode, 0, false);
    Pin = Group->VectorPin;
    D3DXVECTOR4 initial{};
    if (Effect && SUCCEEDED(Effect->GetVector(Handle, &initial))) {
        const float v[4] = {initial.x, initial.y, initial.z, initial.w};
        if (Dimension == 2)
            Group->SetVector2(0, std::span<const float, 2>(v, 2));
        else
            Group->SetVector3(0, std::span<const float, 3>(v, 3));
    }
}

TKex9VectorParam::~TKex9VectorParam() {
    Group.reset();  // frees the pin
    Pin = nullptr;
}

void TKex9VectorParam::Evaluate() { Group->UpdatePins(); }

void TKex9VectorParam::ApplyValue(std::int32_t Slice, ID3DXEffect* Effect, std::int32_t DeviceIndex) {
    const D3DXHANDLE h = HandleAt(DeviceIndex);
    if (!h) return;
    float v[3] = {};
    if (Group->Dimension == 2)
        Group->GetVector2(Slice, std::span<float, 2>(v, 2));
    else
        Group->GetVector3(Slice, std::span<float, 3>(v, 3));
    Effect->SetValue(h, v, static_cast<UINT>(Group->Dimension * sizeof(float)));
}

TKex9Vector4Param::TKex9Vector4Param(TKex9EffectNode* ANode, ID3DXEffect* Effect, D3DXHANDLE Handle,
                                     const TKex9ParameterDesc& Desc)
    : TKex9EffectParam(ANode, Handle, Desc) {
    VectorPin = TKVectorXdPin::New(4, Node, Caption() + " ", TKPinMethod(), cmpdInput, GValueVector4);
    Pin = VectorPin;
    D3DXVECTOR4 initial{};
    if (Effect && SUCCEEDED(Effect->GetVector(Handle, &initial))) {
        const float v[4] = {initial.x, initial.y, initial.z, initial.w};
        SetVector4fToPin(VectorPin, 0, v);
    }
}

void TKex9Vector4Param::ApplyValue(std::int32_t Slice, ID3DXEffect* Effect, std::int32_t DeviceIndex) {
    const D3DXHANDLE h = HandleAt(DeviceIndex);
    if (!h) return;
    float v[4];
    GetVector4fFromPin(VectorPin, Slice, v);
    const D3DXVECTOR4 vector(v[0], v[1], v[2], v[3]);
    Effect->SetVector(h, &vector);
}

TKex9ColorParam::TKex9ColorParam(TKex9EffectNode* ANode, ID3DXEffect* Effect, D3DXHANDLE Handle,
                                 const TKex9ParameterDesc& Desc)
    : TKex9EffectParam(ANode, Handle, Desc) {
    ColorPin = TKColorPin::New(Node, Caption(), TKPinMethod(), cmpdInput, GColorWhiteAlpha);
    Pin = ColorPin;
    D3DXVECTOR4 initial{};
    if (Effect && SUCCEEDED(Effect->GetVector(Handle, &initial)))
        ColorPin->SetColor(0, TKColor{initial.x, initial.y, initial.z, initial.w});
}

void TKex9ColorParam::ApplyValue(std::int32_t Slice, ID3DXEffect* Effect, std::int32_t DeviceIndex) {
    const D3DXHANDLE h = HandleAt(DeviceIndex);
    if (!h) return;
    const TKColor& c = ColorPin->GetColor(Slice);
    const D3DXVECTOR4 vector(static_cast<float>(c.R), static_cast<float>(c.G), static_cast<float>(c.B),
                             static_cast<float>(c.A));
    Effect->SetVector(h, &vector);
}

// ================================================================ textures

TKex9TextureParam::TKex9TextureParam(TKex9EffectNode* ANode, D3DXHANDLE Handle, const TKex9ParameterDesc& Desc)
    : TKex9EffectParam(ANode, Handle, Desc) {
    TexturePin = TKNodePin::New(Node, Caption(), TKPinMethod(), ZK_METHOD(this, TKex9TextureParam, Connected),
                                ZK_METHOD(this, TKex9TextureParam, Disconnected), cmpdInput, GTextureInSubType);
    Pin = TexturePin;
    Node->OnDeviceAdded.Subscribe(ZK_METHOD(this, TKex9TextureParam, DeviceAdded));
    Node->OnDeviceRemoved.Subscribe(ZK_METHOD(this, TKex9TextureParam, DeviceRemoved));
    Node->OnUpdateDevice.Subscribe(ZK_METHOD(this, TKex9TextureParam, UpdateDevice));
}

TKex9TextureParam::~TKex9TextureParam() {
    Node->OnDeviceAdded.Unsubscribe(ZK_METHOD(this, TKex9TextureParam, DeviceAdded));
    Node->OnDeviceRemoved.Unsubscribe(ZK_METHOD(this, TKex9TextureParam, DeviceRemoved));
    Node->OnUpdateDevice.Unsubscribe(ZK_METHOD(this, TKex9TextureParam, UpdateDevice));
    // Freeing the pin unlinks it, which calls Disconnected while this object is whole.
    if (Pin) Pin->Free();
    Pin = nullptr;
}

void TKex9TextureParam::Connected(void*, const TKVariant&) {
    void* obj = nullptr;
    Texture = TexturePin->Supports(&IID_IKex9Texture, obj) ? static_cast<IKex9Texture*>(obj) : nullptr;
    if (Texture) Node->Devices.AddAllToResource(Texture);
}

void TKex9TextureParam::Disconnected(void*, const TKVariant&) {
    if (Texture) Node->Devices.RemoveAllFromResource(Texture);
    Texture = nullptr;
}

void TKex9TextureParam::DeviceAdded(void* Sender, const TKVariant&) {
    if (Texture) Texture->AddDevice(static_cast<TKex9Device*>(Sender));
}

void TKex9TextureParam::DeviceRemoved(void* Sender, const TKVariant&) {
    if (Texture) Texture->RemoveDevice(static_cast<TKex9Device*>(Sender));
}

void TKex9TextureParam::UpdateDevice(void* Sender, const TKVariant&) {
    if (Texture) Texture->UpdateForDevice(static_cast<TKex9Device*>(Sender));
}

void TKex9TextureParam::ApplyValue(std::int32_t Slice, ID3DXEffect* Effect, std::int32_t DeviceIndex) {
    const D3DXHANDLE h = HandleAt(DeviceIndex);
    TKex9Device* device = Node->CurrentDevice;
    if (!h || !device) return;
    ComPtr<IDirect3DBaseTexture9> texture;
    if (Texture) {
        if (std::int32_t upstream = 0; UpstreamSliceAt(TexturePin, Slice, upstream))
            texture = Texture->GetTexture(upstream, device);
    } else if (GWhiteTexture) {
        if (TKex9DeviceTexture* white = GWhiteTexture->GetDeviceTexture(device)) texture = white->BaseTexture;
    }
    Effect->SetTexture(h, texture.Get());
}

// ================================================================ transforms

TKex9TransformParam::TKex9TransformParam(TKex9EffectNode* ANode, D3DXHANDLE Handle, const TKex9ParameterDesc& Desc)
    : TKex9EffectParam(ANode, Handle, Desc) {
    TransformPin = TKNodePin::New(Node, Caption(), TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                  GMatrixTransformInSubType);
    Pin = TransformPin;
    Manager = std::make_unique<TKTransformManager>(TransformPin);
    if (Desc.Rows == 4 && Desc.Columns == 3)
        MatrixMode = 1;
    else if (Desc.Rows == 3 && Desc.Columns == 4)
        MatrixMode = 2;
    else if (Desc.Rows == 3 && Desc.Columns == 3)
        MatrixMode = 3;
}

TKex9TransformParam::~TKex9TransformParam() {
    Manager.reset();
    if (Pin) Pin->Free();
    Pin = nullptr;
}

void TKex9TransformParam::Evaluate() {
    TransformPin->Update(true);
    Manager->Prepare(TKTransformManager::LinkedTransform(TransformPin), 0, 1, true);
    Manager->Finish();
}

void TKex9TransformParam::GetMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) const { Manager->GetMatrix(Slice, Matrix); }

void TKex9TransformParam::GetEffectMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) const {
    GetMatrix(Slice, Matrix);
    if (Semantic == "TEXTUREMATRIX") {
        D3DXMatrixMultiply(&Matrix, &KTextureMatrixBefore, &Matrix);
        D3DXMatrixMultiply(&Matrix, &Matrix, &KTextureMatrixAfter);
    }
}

void TKex9TransformParam::ApplyValue(std::int32_t Slice, ID3DXEffect* Effect, std::int32_t DeviceIndex) {
    const D3DXHANDLE h = HandleAt(DeviceIndex);
    if (!h) return;
    D3DXMATRIX m;
    GetEffectMatrix(Slice, m);
    switch (MatrixMode) {
        case 1: Effect->SetValue(h, &m, 48); break;
        case 2: {
            TKMatrix4x3 r;
            ReduceMatrixTo4x3(m, r);
            Effect->SetValue(h, &r, sizeof r);
            break;
        }
        case 3: {
            TKMatrix3x3 r;
            ReduceMatrixTo3x3(m, r);
            Effect->SetValue(h, &r, sizeof r);
            break;
        }
        default: Effect->SetMatrix(h, &m); break;
    }
}

// ================================================================ choice

std::unique_ptr<TKex9EffectParam> NewEffectParam(TKex9EffectNode* Node, ID3DXEffect* Effect, D3DXHANDLE Handle,
                                                 const TKex9ParameterDesc& Desc) {
    std::string semantic = Desc.Semantic;
    if (IsBoundSemantic(semantic)) return nullptr;
    switch (Desc.Class) {
        case D3DXPC_SCALAR: return std::make_unique<TKex9ValueParam>(Node, Effect, Handle, Desc);
        case D3DXPC_VECTOR:
            if (Desc.Type != D3DXPT_FLOAT) return nullptr;
            switch (Desc.Columns) {
                case 1: return std::make_unique<TKex9ValueParam>(Node, Effect, Handle, Desc);
                case 2: return std::make_unique<TKex9Vector2Param>(Node, Effect, Handle, Desc);
                case 3: return std::make_unique<TKex9Vector3Param>(Node, Effect, Handle, Desc);
                case 4:
                    if (semantic == "COLOR") return std::make_unique<TKex9ColorParam>(Node, Effect, Handle, Desc);
                    return std::make_unique<TKex9Vector4Param>(Node, Effect, Handle, Desc);
                default: return nullptr;
            }
        case D3DXPC_MATRIX_ROWS:
        case D3DXPC_MATRIX_COLUMNS: return std::make_unique<TKex9TransformParam>(Node, Handle, Desc);
        case D3DXPC_OBJECT:
            if (Desc.Type == D3DXPT_TEXTURE) return std::make_unique<TKex9TextureParam>(Node, Handle, Desc);
            return nullptr;
        default: return nullptr;
    }
}

}  // namespace zarn
