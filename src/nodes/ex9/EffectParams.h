// The parameters of an effect node: one object per effect parameter that the node
// shows as an input pin (every parameter the effect does not bind itself). Each
// builds its pin from the parameter's description and annotations, keeps the
// parameter's handle on every device the node draws with, and writes the pin's
// slice into the effect before each draw.
//
//   Scalar (bool, int, float), float vector of 1   value pin        TKex9ValueParam
//   float2 / float3                                 vector pin       TKex9Vector2Param / 3
//   float4 with semantic COLOR                      colour pin       TKex9ColorParam
//   float4 otherwise                                4d vector pin    TKex9Vector4Param
//   any matrix                                      transform pin    TKex9TransformParam
//   texture                                         texture pin      TKex9TextureParam
//   anything else (int/bool vectors, samplers, typed textures, structs, strings): no pin
//
// Pin captions are the parameter's name, or its UINAME annotation, with every "_"
// shown as a blank; the parameter keeps its name for diffs and handle look-ups.
// Handles are read with checked access: a device whose handle is not known yet
// gets no value written rather than a read past the list.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Events.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"

namespace zarn {

class IKex9Texture;
class TKColorPin;
class TKNodePin;
class TKPin;
class TKTransformManager;
class TKValuePin;
class TKValueSubType;
class TKVectorXPinGroup;
class TKVectorXdPin;
class TKex9Device;
class TKex9EffectNode;
struct TKex9ParameterDesc;

class TKex9EffectParam {
public:
    // Handle is the parameter's handle on the node's first device (index 0).
    TKex9EffectParam(TKex9EffectNode* ANode, ex9::D3DXHANDLE Handle, const TKex9ParameterDesc& Desc);
    // Frees the pin (which takes it off the node).
    virtual ~TKex9EffectParam();
    TKex9EffectParam(const TKex9EffectParam&) = delete;
    TKex9EffectParam& operator=(const TKex9EffectParam&) = delete;

    // Writes the slice's value through the handle of DeviceIndex.
    virtual void ApplyValue(std::int32_t Slice, ex9::ID3DXEffect* Effect, std::int32_t DeviceIndex) = 0;
    // Pulls the pin.
    virtual void Evaluate();
    // Value parameters re-read their UIMIN / UIMAX.
    virtual void UpdateRange(const TKex9ParameterDesc&) {}

    void SetHandle(ex9::D3DXHANDLE Handle, std::int32_t DeviceIndex);
    // Null when that device's handle is not set.
    ex9::D3DXHANDLE HandleAt(std::int32_t DeviceIndex) const;
    // PinName with "_" shown as blanks.
    std::string Caption() const;

    std::vector<ex9::D3DXHANDLE> Handles;
    TKPin* Pin = nullptr;
    std::string Name;
    std::string PinName;
    std::string Semantic;
    TKex9EffectNode* const Node;
};

class TKex9ValueParam : public TKex9EffectParam {
public:
    // Effect: where the initial value is read (null: the sub-type's default stays).
    TKex9ValueParam(TKex9EffectNode* ANode, ex9::ID3DXEffect* Effect, ex9::D3DXHANDLE Handle,
                    const TKex9ParameterDesc& Desc);
    ~TKex9ValueParam() override;
    void ApplyValue(std::int32_t Slice, ex9::ID3DXEffect* Effect, std::int32_t DeviceIndex) override;
    void UpdateRange(const TKex9ParameterDesc& Desc) override;

    ex9::D3DXPARAMETER_TYPE ParamType;
    double Minimum = 0, Maximum = 1;
    // Int and Float only.
    TKValueSubType* SubType = nullptr;

private:
    void ReadRange(const TKex9ParameterDesc& Desc);
};

// Float2 (Dimension 2) and float3 (3): one vector pin.
class TKex9VectorParam : public TKex9EffectParam {
public:
    TKex9VectorParam(std::int32_t Dimension, TKex9EffectNode* ANode, ex9::ID3DXEffect* Effect,
                     ex9::D3DXHANDLE Handle, const TKex9ParameterDesc& Desc);
    ~TKex9VectorParam() override;
    void ApplyValue(std::int32_t Slice, ex9::ID3DXEffect* Effect, std::int32_t DeviceIndex) override;
    void Evaluate() override;

    std::unique_ptr<TKVectorXPinGroup> Group;
};

class TKex9Vector2Param : public TKex9VectorParam {
public:
    TKex9Vector2Param(TKex9EffectNode* ANode, ex9::ID3DXEffect* Effect, ex9::D3DXHANDLE Handle,
                      const TKex9ParameterDesc& Desc)
        : TKex9VectorParam(2, ANode, Effect, Handle, Desc) {}
};

class TKex9Vector3Param : public TKex9VectorParam {
public:
    TKex9Vector3Param(TKex9EffectNode* ANode, ex9::ID3DXEffect* Effect, ex9::D3DXHANDLE Handle,
                      const TKex9ParameterDesc& Desc)
        : TKex9VectorParam(3, ANode, Effect, Handle, Desc) {}
};

class TKex9Vector4Param : public TKex9EffectParam {
public:
    TKex9Vector4Param(TKex9EffectNode* ANode, ex9::ID3DXEffect* Effect, ex9::D3DXHANDLE Handle,
                      const TKex9ParameterDesc& Desc);
    void ApplyValue(std::int32_t Slice, ex9::ID3DXEffect* Effect, std::int32_t DeviceIndex) override;
    TKVectorXdPin* VectorPin;
};

class TKex9ColorParam : public TKex9EffectParam {
public:
    TKex9ColorParam(TKex9EffectNode* ANode, ex9::ID3DXEffect* Effect, ex9::D3DXHANDLE Handle,
                    const TKex9ParameterDesc& Desc);
    void ApplyValue(std::int32_t Slice, ex9::ID3DXEffect* Effect, std::int32_t DeviceIndex) override;
    TKColorPin* ColorPin;
};

// Unlinked, the shared white texture is bound.
class TKex9TextureParam : public TKex9EffectParam {
public:
    TKex9TextureParam(TKex9EffectNode* ANode, ex9::D3DXHANDLE Handle, const TKex9ParameterDesc& Desc);
    ~TKex9TextureParam() override;
    void ApplyValue(std::int32_t Slice, ex9::ID3DXEffect* Effect, std::int32_t DeviceIndex) override;

    TKNodePin* TexturePin;
    IKex9Texture* Texture = nullptr;

private:
    void Connected(void* Sender, const TKVariant& Value);
    void Disconnected(void* Sender, const TKVariant& Value);
    void DeviceAdded(void* Sender, const TKVariant& Value);
    void DeviceRemoved(void* Sender, const TKVariant& Value);
    void UpdateDevice(void* Sender, const TKVariant& Value);
};

// MatrixMode by rows x columns: 4x4 -> 0 (the matrix), 4x3 -> 1 (its first three
// rows), 3x4 -> 2 (reduced to 4x3), 3x3 -> 3 (its 2D part); other sizes 0.
// TEXTUREMATRIX: the transform acts on the unit square centred on the origin and
// is handed on as a map to texture space (0..1, y down).
class TKex9TransformParam : public TKex9EffectParam {
public:
    TKex9TransformParam(TKex9EffectNode* ANode, ex9::D3DXHANDLE Handle, const TKex9ParameterDesc& Desc);
    ~TKex9TransformParam() override;
    void ApplyValue(std::int32_t Slice, ex9::ID3DXEffect* Effect, std::int32_t DeviceIndex) override;
    // Pulls the pin and prepares the manager for the frame's matrices.
    void Evaluate() override;
    void GetMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) const;
    // The matrix ApplyValue writes (before the size reduction).
    void GetEffectMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) const;

    std::uint8_t MatrixMode = 0;
    TKNodePin* TransformPin;
    std::unique_ptr<TKTransformManager> Manager;
};

// The parameter object for Desc (null for bound semantics and types without a
// pin). Effect is the first device's effect, which gives initial values.
std::unique_ptr<TKex9EffectParam> NewEffectParam(TKex9EffectNode* Node, ex9::ID3DXEffect* Effect,
                                                 ex9::D3DXHANDLE Handle, const TKex9ParameterDesc& Desc);

}  // namespace zarn
