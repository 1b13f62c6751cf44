#include "nodes/ex9/geometry/VertexBufferNodes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/node/NodeFactory.h"
#include "core/pins/ColorPin.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "core/types/ColorSubType.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"
#include "utils/ColorUtils.h"
#include "utils/Format.h"

namespace zarn {

using namespace ex9;

TKEnumSubType* GEnumTexCoordDimension = nullptr;
TKEnumSubType* GEnumBlendWeightData = nullptr;
TKEnumSubType* GEnumVertexPosition = nullptr;

namespace {

// The most elements a declaration holds, end marker excluded.
constexpr std::int32_t KMaxVertexElements = MAX_FVF_DECL_SIZE - 1;
// Configuration pins are listed before the data.
constexpr std::int32_t KDeclarationPinOrder = -100000;
constexpr std::int32_t KApplyPinOrder = 100000;

TKEnumSubType* NewLockedEnum(const std::string& Name, const std::vector<std::string>& Entries,
                             std::int32_t DefaultIndex) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(DefaultIndex);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

// An enable pin's choice: an enumeration's index or a Boolean's 0 / 1.
std::int32_t EnableChoice(TKPin* Pin) {
    if (!Pin || Pin->SliceCount < 1) return 0;
    if (auto* e = dynamic_cast<TKEnumPin*>(Pin)) return std::max(e->GetValidOrd(0), 0);
    return static_cast<TKBasicValuePin*>(Pin)->GetValue(0) >= 0.5 ? 1 : 0;
}

TKPin* NewEnablePin(TKNode* Node, const std::string& Name, const TKPinMethod& Changed, TKEnumSubType* Enum,
                    std::int32_t Initial) {
    TKEnumPin* pin = TKEnumPin::New(Node, Name, Changed, cmpdConfiguration, Enum, cmpsmSingle);
    pin->SetOrd(0, Initial);
    return pin;
}

TKPin* NewEnablePin(TKNode* Node, const std::string& Name, const TKPinMethod& Changed, bool Initial) {
    TKValuePin* pin = TKValuePin::New(Node, Name, Changed, cmpdConfiguration,
                                      Initial ? GValueBooleanTrue : GValueBoolean, cmpsmSingle);
    pin->SetValue(0, Initial ? 1 : 0);
    return pin;
}

TKVector2ValueSubType* VectorSubType(std::int32_t Dimension) {
    if (Dimension == 2) return GValueVector2;
    if (Dimension == 3) return GValueVector3;
    return GValueVector4W1;
}

}  // namespace

TKValuePin* NewApplyPin(TKNode* Node, std::int32_t Order) {
    TKValuePin* pin = TKValuePin::New(Node, "Apply", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle, Order);
    pin->SetValue(0, 1);
    return pin;
}

bool ApplyIsOn(TKValuePin* Apply) {
    Apply->Update(true);
    return Apply->SliceCount > 0 && Apply->GetValue(0) >= 0.5;
}

void WriteDeviceCopies(TKNode* Node, ex9VertexBuffer::TKex9VertexBuffer& Buffer, const char* Suffix) {
    for (std::int32_t i = 0; i < Buffer.DeviceCount(); ++i) {
        const HRESULT hr = Buffer.UpdateDevice(Buffer.GetDeviceBufferAt(i));
        if (FAILED(hr)) Node->LogError(HResultText(hr) + " " + Suffix);
    }
}

// ---------------------------------------------------------------------------
// Element data pins

void TKex9VertexElementData::Clear() {
    Vectors.clear();
    for (TKBasicValuePin* pin : Values) pin->Free();
    Values.clear();
    if (Color) Color->Free();
    Color = nullptr;
}

void TKex9VertexElementData::AddVector(std::int32_t Dimension, TKVector2ValueSubType* SubType,
                                       const std::string& Prefix, TKPinDirection Direction,
                                       const TKPinMethod& Method, TKPinSliceMode SliceMode, std::int32_t Order) {
    Vectors.push_back(std::make_unique<TKVectorXPinGroup>(Dimension, Owner, false, true, SubType, Prefix, "",
                                                          Direction, Method, SliceMode, Order, false));
}

void TKex9VertexElementData::AddValue(const std::string& Name, TKPinDirection Direction, const TKPinMethod& Method,
                                      TKPinSliceMode SliceMode, std::int32_t Order) {
    Values.push_back(TKValuePin::New(Owner, Name, Method, Direction, GValueRealDef1, SliceMode, Order));
}

void TKex9VertexElementData::AddColor(const std::string& Name, TKPinDirection Direction, const TKPinMethod& Method,
                                      TKPinSliceMode SliceMode, std::int32_t Order) {
    Color = TKColorPin::New(Owner, Name, Method, Direction, GColorWhiteAlpha, SliceMode, Order);
}

std::int32_t TKex9VertexElementData::Size() const {
    std::int32_t floats = static_cast<std::int32_t>(Values.size());
    for (const auto& v : Vectors) floats += v->Dimension;
    return 4 * floats + (Color ? 4 : 0);
}

void TKex9VertexElementData::Write(std::int32_t Count, BYTE* Dest, std::int32_t Stride) const {
    std::size_t at = 0;
    // Slice v * Dimension + c of Pin, wrapping: a running index instead of a division.
    const auto floats = [&](const TKBasicValuePin* Pin, std::int32_t Dimension) {
        const double* data = Pin->ReadData();
        const std::int32_t n = Pin->ReadCount();
        BYTE* out = Dest + at;
        std::int32_t k = 0;
        float f[4] = {0, 0, 0, 0};
        if (std::int64_t(n) >= std::int64_t(Count) * Dimension) {
            // Nothing wraps.
            for (std::int32_t v = 0; v < Count; ++v, out += Stride, data += Dimension) {
                for (std::int32_t c = 0; c < Dimension; ++c) f[c] = static_cast<float>(data[c]);
                std::memcpy(out, f, static_cast<std::size_t>(Dimension) * sizeof(float));
            }
            at += static_cast<std::size_t>(Dimension) * sizeof(float);
            return;
        }
        for (std::int32_t v = 0; v < Count; ++v, out += Stride) {
            for (std::int32_t c = 0; c < Dimension && n > 0; ++c) {
                f[c] = static_cast<float>(data[k]);
                if (++k == n) k = 0;
            }
            std::memcpy(out, f, static_cast<std::size_t>(Dimension) * sizeof(float));
        }
        at += static_cast<std::size_t>(Dimension) * sizeof(float);
    };
    for (const auto& group : Vectors) floats(group->VectorPin, group->Dimension);
    for (const TKBasicValuePin* pin : Values) floats(pin, 1);
    if (Color) {
        BYTE* out = Dest + at;
        for (std::int32_t v = 0; v < Count; ++v, out += Stride) {
            const DWORD argb = Color->GetARGB(v);
            std::memcpy(out, &argb, sizeof argb);
        }
    }
}

void TKex9VertexElementData::Read(const BYTE* Source, std::int32_t Stride, std::int32_t Count) {
    float v[4];
    std::size_t at = 0;
    for (const auto& group : Vectors) {
        const auto bytes = static_cast<std::size_t>(group->Dimension) * sizeof(float);
        for (std::int32_t i = 0; i < Count; ++i) {
            std::memcpy(v, Source + std::size_t(i) * std::size_t(Stride) + at, bytes);
            switch (group->Dimension) {
                case 2: group->SetVector2(i, std::span<const float, 2>(v, 2)); break;
                case 3: group->SetVector3(i, std::span<const float, 3>(v, 3)); break;
                default: group->SetVector4(i, std::span<const float, 4>(v, 4)); break;
            }
        }
        at += bytes;
    }
    for (TKBasicValuePin* pin : Values) {
        for (std::int32_t i = 0; i < Count; ++i) {
            std::memcpy(v, Source + std::size_t(i) * std::size_t(Stride) + at, sizeof(float));
            pin->SetValue(i, v[0]);
        }
        at += sizeof(float);
    }
    if (Color) {
        for (std::int32_t i = 0; i < Count; ++i) {
            DWORD argb;
            std::memcpy(&argb, Source + std::size_t(i) * std::size_t(Stride) + at, sizeof argb);
            Color->SetColor(i, ARGBToColor(argb));
        }
    }
}

void TKex9VertexElementData::SetSliceCount(std::int32_t Count) {
    for (const auto& group : Vectors) group->SetSliceCount(Count);
    for (TKBasicValuePin* pin : Values) pin->SetManualSliceCount(Count);
    if (Color) Color->SetManualSliceCount(Count);
}

void TKex9VertexElementData::MarkChanged() {
    for (const auto& group : Vectors) group->VectorPin->MarkAllSlicesChanged();
    for (TKBasicValuePin* pin : Values) pin->MarkAllSlicesChanged();
    if (Color) Color->MarkAllSlicesChanged();
}

// ---------------------------------------------------------------------------
// Join element groups

TKex9VBJoinPin::TKex9VBJoinPin(TKex9VBJoinNode* ANode, const std::string& AElementName,
                               const std::string& AEnablePinName, std::int32_t AOrder)
    : Node(ANode), ElementName(AElementName), EnablePinName(AEnablePinName), Order(AOrder), Data(ANode) {}

std::int32_t TKex9VBJoinPin::ReadMode() const { return EnableChoice(EnablePin); }

void TKex9VBJoinPin::Reconfigure() {
    const std::int32_t mode = ReadMode();
    if (mode == Mode) return;
    Data.Clear();
    Mode = mode;
    Enabled = mode > 0;
    if (Enabled) MakeDataPins(mode);
}

void TKex9VBJoinPin::NewEnumPin(TKEnumSubType* Enum, std::int32_t Initial) {
    EnablePin = NewEnablePin(Node, EnablePinName, ZK_PIN_METHOD(Node, TKex9VBJoinNode, EnableChanged), Enum, Initial);
}

void TKex9VBJoinPin::NewBooleanPin(bool Initial) {
    EnablePin = NewEnablePin(Node, EnablePinName, ZK_PIN_METHOD(Node, TKex9VBJoinNode, EnableChanged), Initial);
}

TKex9VBJoinPositionPin::TKex9VBJoinPositionPin(TKex9VBJoinNode* ANode)
    : TKex9VBJoinPin(ANode, "Position", "Enable Position", 0) {
    NewEnumPin(GEnumVertexPosition, 1);
}

void TKex9VBJoinPositionPin::MakeDataPins(std::int32_t AMode) {
    Data.AddVector(AMode == 2 ? 4 : 3, VectorSubType(AMode == 2 ? 4 : 3), "Position ", cmpdInput, TKPinMethod(),
                   cmpsmNode, Order);
    if (AMode == 3) Data.AddValue("RHW", cmpdInput, TKPinMethod(), cmpsmNode, 1);
}

void TKex9VBJoinPositionPin::Declare(D3DVERTEXELEMENT9*& Cursor, WORD& AOffset, DWORD& FVF, std::int32_t&) {
    Offset = AOffset;
    switch (Mode) {
        case 1:
            AddVertexElement(Cursor, 0, AOffset, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0);
            FVF += D3DFVF_XYZ;
            break;
        case 2:
            AddVertexElement(Cursor, 0, AOffset, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0);
            FVF += D3DFVF_XYZW;
            break;
        case 3:
            AddVertexElement(Cursor, 0, AOffset, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0);
            FVF += D3DFVF_XYZRHW;
            break;
        default: break;
    }
}

TKex9VBJoinVec3Pin::TKex9VBJoinVec3Pin(TKex9VBJoinNode* ANode) : TKex9VBJoinPin(ANode, "Normal", "Enable Normal", 5) {
    NewBooleanPin(true);
}

void TKex9VBJoinVec3Pin::MakeDataPins(std::int32_t) {
    Data.AddVector(3, GValueVector3, "Normal ", cmpdInput, TKPinMethod(), cmpsmNode, Order);
}

void TKex9VBJoinVec3Pin::Declare(D3DVERTEXELEMENT9*& Cursor, WORD& AOffset, DWORD& FVF, std::int32_t&) {
    Offset = AOffset;
    if (!Enabled) return;
    AddVertexElement(Cursor, 0, AOffset, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0);
    FVF += D3DFVF_NORMAL;
}

TKex9VBJoinBWeightPin::TKex9VBJoinBWeightPin(TKex9VBJoinNode* ANode)
    : TKex9VBJoinPin(ANode, "Blend Weight", "Enable Blend Weight", 200) {
    NewEnumPin(GEnumBlendWeightData, 0);
}

void TKex9VBJoinBWeightPin::MakeDataPins(std::int32_t AMode) {
    for (std::int32_t k = 1; k <= AMode && k <= 3; ++k)
        Data.AddValue(Format("BlendWeight %d", k), cmpdInput, TKPinMethod(), cmpsmNode, 199 + k);
}

void TKex9VBJoinBWeightPin::Declare(D3DVERTEXELEMENT9*& Cursor, WORD& AOffset, DWORD& FVF, std::int32_t&) {
    Offset = AOffset;
    if (!Enabled) return;
    const std::int32_t k = std::min(Mode, 3);
    AddVertexElement(Cursor, 0, AOffset, static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + k - 1), D3DDECLMETHOD_DEFAULT,
                     D3DDECLUSAGE_BLENDWEIGHT, 0);
    // XYZ becomes XYZB1 .. XYZB3.
    FVF += static_cast<DWORD>(2 * k + 2);
}

TKex9VBJoinValuePin::TKex9VBJoinValuePin(TKex9VBJoinNode* ANode)
    : TKex9VBJoinPin(ANode, "Vertex Point Size", "Enable Vertex Point Size", 300) {
    NewBooleanPin(false);
}

void TKex9VBJoinValuePin::MakeDataPins(std::int32_t) {
    Data.AddValue("Vertex Point Size", cmpdInput, TKPinMethod(), cmpsmNode, Order);
}

void TKex9VBJoinValuePin::Declare(D3DVERTEXELEMENT9*& Cursor, WORD& AOffset, DWORD& FVF, std::int32_t&) {
    Offset = AOffset;
    if (!Enabled) return;
    AddVertexElement(Cursor, 0, AOffset, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_PSIZE, 0);
    FVF += D3DFVF_PSIZE;
}

TKex9VBJoinColorPin::TKex9VBJoinColorPin(TKex9VBJoinNode* ANode, bool ASpecular)
    : TKex9VBJoinPin(ANode, ASpecular ? "Specular Color" : "Diffuse Color",
                     ASpecular ? "Enable Specular Color" : "Enable Diffuse Color", ASpecular ? 101 : 100),
      Specular(ASpecular) {
    NewBooleanPin(false);
}

void TKex9VBJoinColorPin::MakeDataPins(std::int32_t) {
    Data.AddColor(ElementName, cmpdInput, TKPinMethod(), cmpsmNode, Order);
}

void TKex9VBJoinColorPin::Declare(D3DVERTEXELEMENT9*& Cursor, WORD& AOffset, DWORD& FVF, std::int32_t&) {
    Offset = AOffset;
    if (!Enabled) return;
    AddVertexElement(Cursor, 0, AOffset, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR,
                     Specular ? 1 : 0);
    FVF += Specular ? D3DFVF_SPECULAR : D3DFVF_DIFFUSE;
}

TKex9VBJoinTexCoordPin::TKex9VBJoinTexCoordPin(TKex9VBJoinNode* ANode, std::int32_t AIndex)
    : TKex9VBJoinPin(ANode, Format("Texture Coordinate %d", AIndex), Format("Enable Texture Coordinate %d", AIndex),
                     10 + AIndex),
      Index(AIndex) {
    NewEnumPin(GEnumTexCoordDimension, AIndex == 0 ? 2 : 0);
}

void TKex9VBJoinTexCoordPin::MakeDataPins(std::int32_t AMode) {
    if (AMode == 1)
        Data.AddValue(ElementName, cmpdInput, TKPinMethod(), cmpsmNode, Order);
    else
        Data.AddVector(AMode, VectorSubType(AMode), ElementName + " ", cmpdInput, TKPinMethod(), cmpsmNode, Order);
}

void TKex9VBJoinTexCoordPin::Declare(D3DVERTEXELEMENT9*& Cursor, WORD& AOffset, DWORD& FVF, std::int32_t& TexSets) {
    Offset = AOffset;
    if (!Enabled) return;
    const std::int32_t d = std::min(Mode, 4);
    AddVertexElement(Cursor, 0, AOffset, static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + d - 1), D3DDECLMETHOD_DEFAULT,
                     D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(TexSets));
    // Format bits 3, 0, 1, 2 for 1 .. 4 components.
    static constexpr DWORD KFormatBits[4] = {3, 0, 1, 2};
    FVF += KFormatBits[d - 1] << (16 + 2 * TexSets);
    ++TexSets;
}

// ---------------------------------------------------------------------------
// VertexBuffer (Join)

void TKex9VBJoinNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Creates a vertex buffer", "Join");
}

TKex9VBJoinNode::TKex9VBJoinNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(AClass, ParentPatch, NodeId) {
    ApplyPin = NewApplyPin(this, KApplyPinOrder);
    BufferOut = TKex9VertexBufferOutputPin::New(
        this, "Vertex Buffer", ZK_PIN_METHOD(this, TKex9VBJoinNode, EvaluateBuffer), GVertexBufferOutSubType);
    BufferOut->SetManualSliceCount(1);
    Groups.push_back(std::make_unique<TKex9VBJoinPositionPin>(this));
    Groups.push_back(std::make_unique<TKex9VBJoinVec3Pin>(this));
    Groups.push_back(std::make_unique<TKex9VBJoinBWeightPin>(this));
    Groups.push_back(std::make_unique<TKex9VBJoinValuePin>(this));
    Groups.push_back(std::make_unique<TKex9VBJoinColorPin>(this, false));
    Groups.push_back(std::make_unique<TKex9VBJoinColorPin>(this, true));
    for (std::int32_t n = 0; n < 8; ++n) Groups.push_back(std::make_unique<TKex9VBJoinTexCoordPin>(this, n));
    for (auto& group : Groups) group->Reconfigure();
    RebuildDeclaration();
}

void TKex9VBJoinNode::Destroy() {
    Groups.clear();
    TKNode::Destroy();
}

void TKex9VBJoinNode::EnableChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    for (auto& group : Groups) group->Reconfigure();
    RebuildDeclaration();
}

void TKex9VBJoinNode::RebuildDeclaration() {
    // Declaration order: position, blend weights, normal, point size, colours, textures.
    static constexpr std::size_t KDeclarationOrder[] = {0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    Declaration.assign(MAX_FVF_DECL_SIZE, D3DVERTEXELEMENT9{});
    D3DVERTEXELEMENT9* cursor = Declaration.data();
    WORD offset = 0;
    DWORD fvf = 0;
    std::int32_t texSets = 0;
    for (std::size_t k : KDeclarationOrder) Groups[k]->Declare(cursor, offset, fvf, texSets);
    fvf += static_cast<DWORD>(texSets) * D3DFVF_TEX1;
    EndVertexElements(cursor);
    Declaration.resize(static_cast<std::size_t>(cursor - Declaration.data()));
    Stride = offset;
    FVF = fvf;
    FDeclarationChanged = true;
}

void TKex9VBJoinNode::EvaluateBuffer(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    ex9VertexBuffer::TKex9VertexBuffer& buffer = BufferOut->Buffer;
    std::int64_t n = Stride > 0 ? GetSliceCount() : 0;
    if (n * Stride > std::numeric_limits<std::int32_t>::max()) {
        if (n != FRefusedCount) LogError(Format("%d vertices do not fit a vertex buffer in VertexBuffer (Join)", n));
        FRefusedCount = n;
        n = 0;
    } else {
        FRefusedCount = 0;
    }
    Size = n * Stride;
    TKex9VertexBufferSettings& s = buffer.Settings();
    s.Length = static_cast<std::int32_t>(Size);
    s.FVF = FVF;
    s.VertexCount = static_cast<std::int32_t>(n);
    const bool changed = buffer.CommitSettings();
    if (changed || FDeclarationChanged) {
        FDeclarationChanged = false;
        const HRESULT hr = buffer.CreateDeclarations(Declaration.data());
        if (FAILED(hr) && Stride > 0) LogError(HResultText(hr) + " in VertexBuffer (Join)");
    }
    const bool apply = ApplyIsOn(ApplyPin);
    bool wrote = false;
    if (Size > 0 && (apply || changed)) {
        UpdateAllInputs();
        BYTE* data = buffer.Content.BeginWrite(static_cast<std::size_t>(Size));
        for (const auto& group : Groups)
            if (group->Enabled) group->Data.Write(static_cast<std::int32_t>(n), data + group->Offset, Stride);
        buffer.Content.EndWrite();
        WriteDeviceCopies(this, buffer, "in VertexBuffer (Join)");
        wrote = true;
    } else if (Size == 0 && changed) {
        buffer.Content.BeginWrite(0);
        buffer.Content.EndWrite();
        wrote = true;
    }
    if (wrote) BufferOut->MarkAllSlicesChanged();
    BufferOut->RangeUpdated(From, To, wrote);
}

// ---------------------------------------------------------------------------
// VertexBuffer (Join Advanced)

void TKex9VBJoinAdvancedNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Creates a vertex buffer", "Join Advanced");
}

TKex9VBJoinAdvancedNode::TKex9VBJoinAdvancedNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(AClass, ParentPatch, NodeId) {
    UsagePin = TKEnumPin::New(this, "Declaration Usage", TKPinMethod(), cmpdInput, GEnumDeclarationUsage, cmpsmOwn,
                              KDeclarationPinOrder);
    TypePin = TKEnumPin::New(this, "Declaration Type", TKPinMethod(), cmpdInput, GEnumDeclarationType, cmpsmOwn,
                             KDeclarationPinOrder);
    UsageIndexPin = TKValuePin::New(this, "Usage Index", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn,
                                    KDeclarationPinOrder);
    auto* input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode);
    Inputs = new TKDynamicPinGroup(3, input, TKPinNamer::Of<&TKex9VBJoinAdvancedNode::NamePin>(this), true);
    ApplyPin = NewApplyPin(this, KApplyPinOrder);
    BufferOut = TKex9VertexBufferOutputPin::New(
        this, "Vertex Buffer", ZK_PIN_METHOD(this, TKex9VBJoinAdvancedNode, EvaluateBuffer), GVertexBufferOutSubType);
    BufferOut->SetManualSliceCount(1);
}

void TKex9VBJoinAdvancedNode::Destroy() {
    delete Inputs;
    Inputs = nullptr;
    TKNode::Destroy();
}

void TKex9VBJoinAdvancedNode::NamePin(TKDynamicPinGroup*, TKPin* Pin, const std::string& BaseName, std::int32_t Index) {
    Pin->SetEntryName(0, Format("%s %d", BaseName, Index + 1));
}

void TKex9VBJoinAdvancedNode::EvaluateBuffer(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    if (!ApplyIsOn(ApplyPin)) {
        BufferOut->RangeUpdated(From, To, false);
        return;
    }
    for (TKPin* pin : {static_cast<TKPin*>(UsagePin), static_cast<TKPin*>(TypePin), static_cast<TKPin*>(UsageIndexPin)})
        pin->Update(true);
    Inputs->UpdatePins();
    const std::int32_t m =
        std::min({UsagePin->SliceCount, Inputs->GetPinCount(), KMaxVertexElements});
    Declaration.assign(MAX_FVF_DECL_SIZE, D3DVERTEXELEMENT9{});
    D3DVERTEXELEMENT9* cursor = Declaration.data();
    WORD offset = 0;
    std::vector<std::int32_t> offsets;
    for (std::int32_t i = 0; i < m; ++i) {
        const std::int32_t type = TypePin->SliceCount > 0 ? TypePin->GetValidOrd(i) : D3DDECLTYPE_FLOAT1;
        const std::int32_t usage = UsagePin->GetValidOrd(i);
        const std::int32_t index = UsageIndexPin->SliceCount > 0 ? UsageIndexPin->GetInteger(i) : 0;
        offsets.push_back(offset);
        AddVertexElement(cursor, 0, offset, static_cast<BYTE>(std::clamp(type, 0, int(D3DDECLTYPE_UNUSED))),
                         D3DDECLMETHOD_DEFAULT, static_cast<BYTE>(std::max(usage, 0)),
                         static_cast<BYTE>(std::clamp(index, 0, 255)));
    }
    EndVertexElements(cursor);
    Declaration.resize(static_cast<std::size_t>(cursor - Declaration.data()));
    ElementCount = m;
    Stride = offset;
    const auto* first = m > 0 ? static_cast<TKBasicValuePin*>(Inputs->GetPin(0)) : nullptr;
    std::int64_t n = first ? first->SliceCount / 3 : 0;
    if (n * Stride > std::numeric_limits<std::int32_t>::max()) {
        LogError(Format("%d vertices do not fit a vertex buffer in VertexBuffer (Join Advanced)", n));
        n = 0;
    }
    Size = n * Stride;
    if (Size == 0) {
        BufferOut->RangeUpdated(From, To, false);
        return;
    }
    ex9VertexBuffer::TKex9VertexBuffer& buffer = BufferOut->Buffer;
    TKex9VertexBufferSettings& s = buffer.Settings();
    s.Length = static_cast<std::int32_t>(Size);
    s.FVF = 0;
    s.VertexCount = static_cast<std::int32_t>(n);
    buffer.CommitSettings();
    const HRESULT hr = buffer.CreateDeclarations(Declaration.data());
    if (FAILED(hr)) LogError(HResultText(hr) + " in VertexBuffer (Join Advanced)");
    BYTE* data = buffer.Content.BeginWrite(static_cast<std::size_t>(Size));
    std::memset(data, 0, static_cast<std::size_t>(Size));
    for (std::int32_t i = 0; i < m; ++i) {
        const auto* input = static_cast<TKBasicValuePin*>(Inputs->GetPin(i));
        const BYTE type = Declaration[static_cast<std::size_t>(i)].Type;
        if (!input->IsConnected() || input->SliceCount < 1 || type > D3DDECLTYPE_FLOAT4) continue;
        // A shorter input wraps, as every spread does.
        const std::int32_t k = type + 1;
        BYTE* at = data + offsets[static_cast<std::size_t>(i)];
        for (std::int32_t v = 0; v < n; ++v, at += Stride)
            for (std::int32_t c = 0; c < k; ++c) {
                const auto f = static_cast<float>(input->GetValue(v * k + c));
                std::memcpy(at + 4 * c, &f, sizeof f);
            }
    }
    buffer.Content.EndWrite();
    WriteDeviceCopies(this, buffer, "in VertexBuffer (Join Advanced)");
    BufferOut->MarkAllSlicesChanged();
    BufferOut->RangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// Vertex buffer sinks

TKex9VBSinkNodeBase::TKex9VBSinkNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ResourceSinkNodeBase(AClass, ParentPatch, NodeId) {
    BufferIn = TKNodePin::New(this, "Vertex Buffer", TKPinMethod(),
                              ZK_METHOD(this, TKex9VBSinkNodeBase, BufferConnected),
                              ZK_METHOD(this, TKex9VBSinkNodeBase, BufferDisconnected), cmpdInput,
                              GVertexBufferInSubType, cmpsmNode);
}

void TKex9VBSinkNodeBase::Destroy() {
    TKex9ResourceSinkNodeBase::Destroy();
    Upstream = nullptr;
}

void TKex9VBSinkNodeBase::BufferConnected(void*, const TKVariant&) {
    ReleaseDevice();
    void* obj = nullptr;
    Upstream = BufferIn->Supports(&IID_IKex9VertexBuffer, obj) ? static_cast<IKex9VertexBuffer*>(obj) : nullptr;
    SelectDevice();
}

void TKex9VBSinkNodeBase::BufferDisconnected(void*, const TKVariant&) {
    ReleaseDevice();
    Upstream = nullptr;
}

void TKex9VBSinkNodeBase::AttachDevice() {
    TKex9ResourceSinkNodeBase::AttachDevice();
    if (Upstream && CurrentDevice) Upstream->AddDevice(CurrentDevice);
}

void TKex9VBSinkNodeBase::DetachDevice() {
    if (Upstream && CurrentDevice) Upstream->RemoveDevice(CurrentDevice);
    TKex9ResourceSinkNodeBase::DetachDevice();
}

// ---------------------------------------------------------------------------
// VertexBuffer (Split)

TKex9VertexElementPin::TKex9VertexElementPin(TKex9VBSplitNode* ANode, std::int32_t AKind, std::int32_t AOrder)
    : Node(ANode), Kind(AKind), Order(AOrder), Data(ANode) {
    const TKPinMethod changed = ZK_PIN_METHOD(ANode, TKex9VBSplitNode, EnableChanged);
    switch (Kind) {
        case vekPosition: EnablePin = NewEnablePin(Node, "Enable Position", changed, GEnumVertexPosition, 1); break;
        case vekBlendWeight:
            EnablePin = NewEnablePin(Node, "Enable Blend Weight", changed, GEnumBlendWeightData, 0);
            break;
        case vekNormal: EnablePin = NewEnablePin(Node, "Enable Normal", changed, true); break;
        case vekTangent: EnablePin = NewEnablePin(Node, "Enable Tangent", changed, false); break;
        case vekBinormal: EnablePin = NewEnablePin(Node, "Enable Binormal", changed, false); break;
        case vekPointSize: EnablePin = NewEnablePin(Node, "Enable Vertex Point Size", changed, false); break;
        case vekDiffuse: EnablePin = NewEnablePin(Node, "Enable Diffuse Color", changed, false); break;
        case vekSpecular: EnablePin = NewEnablePin(Node, "Enable Specular Color", changed, false); break;
        default:
            EnablePin = NewEnablePin(Node, Format("Enable Texture Coordinate %d", Kind - vekTexCoord0), changed,
                                     GEnumTexCoordDimension, 0);
            break;
    }
}

std::int32_t TKex9VertexElementPin::ReadMode() const { return EnableChoice(EnablePin); }

bool TKex9VertexElementPin::Reconfigure() {
    const std::int32_t mode = ReadMode();
    if (mode == Mode) return false;
    Data.Clear();
    Mode = mode;
    if (mode == 0) return true;
    const TKPinMethod method = Node->OutputMethod();
    const auto vector = [&](std::int32_t Dimension, const std::string& Prefix) {
        Data.AddVector(Dimension, VectorSubType(Dimension), Prefix, cmpdOutput, method, cmpsmManual, Order);
    };
    const auto value = [&](const std::string& Name) { Data.AddValue(Name, cmpdOutput, method, cmpsmManual, Order); };
    switch (Kind) {
        case vekPosition: vector(mode == 1 ? 3 : 4, "Position "); break;
        case vekBlendWeight:
            if (mode == 1)
                value("Blend Weight");
            else
                vector(std::min(mode, 3), "Blend Weight ");
            break;
        case vekNormal: vector(3, "Normal "); break;
        case vekTangent: vector(3, "Tangent "); break;
        case vekBinormal: vector(3, "Binormal "); break;
        case vekPointSize: value("Vertex Point Size"); break;
        case vekDiffuse: Data.AddColor("Diffuse Color", cmpdOutput, method, cmpsmManual, Order); break;
        case vekSpecular: Data.AddColor("Specular Color", cmpdOutput, method, cmpsmManual, Order); break;
        default: {
            const std::string name = Format("Texture Coordinate %d", Kind - vekTexCoord0);
            if (mode == 1)
                value(name);
            else
                vector(std::min(mode, 4), name + " ");
            break;
        }
    }
    return true;
}

void TKex9VBSplitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Deconstructs a vertex buffer", "Split");
}

TKex9VBSplitNode::TKex9VBSplitNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9VBSinkNodeBase(AClass, ParentPatch, NodeId) {
    static constexpr std::int32_t KOrders[] = {0, 200, 5, 6, 7, 300, 100, 101};
    for (std::int32_t kind = 0; kind < 16; ++kind)
        Elements.push_back(std::make_unique<TKex9VertexElementPin>(this, kind, kind < 8 ? KOrders[kind] : 2 + kind));
    for (auto& e : Elements) e->Reconfigure();
}

void TKex9VBSplitNode::Destroy() {
    Elements.clear();
    TKex9VBSinkNodeBase::Destroy();
}

TKPinMethod TKex9VBSplitNode::OutputMethod() { return ZK_PIN_METHOD(this, TKex9VBSplitNode, EvaluateOutputs); }

void TKex9VBSplitNode::BufferConnected(void* Sender, const TKVariant& Value) {
    TKex9VBSinkNodeBase::BufferConnected(Sender, Value);
    FDirty = true;
}

void TKex9VBSplitNode::BufferDisconnected(void* Sender, const TKVariant& Value) {
    TKex9VBSinkNodeBase::BufferDisconnected(Sender, Value);
    FDirty = true;
}

void TKex9VBSplitNode::EnableChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    for (auto& e : Elements)
        if (e->Reconfigure()) FDirty = true;
}

void TKex9VBSplitNode::MapElements() {
    for (auto& e : Elements) e->Present = false;
    Stride = 0;
    ex9VertexBuffer::TKex9VertexBuffer* resource = Upstream ? Upstream->GetVertexBufferResource(0) : nullptr;
    if (!resource || VertexCount <= 0) return;
    // No vertices counts as no elements.
    Stride = Length / VertexCount;
    for (const D3DVERTEXELEMENT9& element : resource->Elements) {
        if (element.Stream == 0xFF) break;
        std::int32_t kind = -1;
        switch (element.Usage) {
            case D3DDECLUSAGE_POSITION: kind = TKex9VertexElementPin::vekPosition; break;
            case D3DDECLUSAGE_BLENDWEIGHT: kind = TKex9VertexElementPin::vekBlendWeight; break;
            case D3DDECLUSAGE_NORMAL: kind = TKex9VertexElementPin::vekNormal; break;
            case D3DDECLUSAGE_PSIZE: kind = TKex9VertexElementPin::vekPointSize; break;
            case D3DDECLUSAGE_TEXCOORD:
                if (element.UsageIndex < 8) kind = TKex9VertexElementPin::vekTexCoord0 + element.UsageIndex;
                break;
            case D3DDECLUSAGE_TANGENT: kind = TKex9VertexElementPin::vekTangent; break;
            case D3DDECLUSAGE_BINORMAL: kind = TKex9VertexElementPin::vekBinormal; break;
            case D3DDECLUSAGE_COLOR:
                if (element.UsageIndex < 2)
                    kind = element.UsageIndex == 0 ? TKex9VertexElementPin::vekDiffuse : TKex9VertexElementPin::vekSpecular;
                break;
            default: break;
        }
        if (kind < 0) continue;
        TKex9VertexElementPin* e = Element(kind);
        e->Offset = element.Offset;
        e->Stream = element.Stream;
        e->Stride = Stride;
        e->UsageIndex = element.UsageIndex;
        e->Present = true;
    }
}

std::int32_t TKex9VBSplitNode::CalcSliceCount() {
    ReadLayout();
    return VertexCount;
}

void TKex9VBSplitNode::ReadLayout() {
    const std::int32_t before = VertexCount;
    TKPin* source = BufferIn->IsConnected() ? BufferIn->Connections.First() : nullptr;
    if (source && Upstream) {
        // The source itself: pulling the input would ask this node's count again.
        source->Update(true);
        if (source->Changed || FDirty) {
            ex9VertexBuffer::TKex9VertexBuffer* resource = Upstream->GetVertexBufferResource(0);
            const auto* s = resource ? static_cast<const TKex9VertexBufferSettings*>(resource->CurrentSettings.get())
                                     : nullptr;
            VertexCount = s ? std::max(s->VertexCount, 0) : 0;
            Length = s ? std::max(s->Length, 0) : 0;
            MapElements();
            FDirty = true;
        }
    } else {
        VertexCount = Length = Stride = 0;
        for (auto& e : Elements) e->Present = false;
    }
    if (before != VertexCount) FDirty = true;
    for (auto& e : Elements) e->Data.SetSliceCount(e->Present ? VertexCount : 0);
}

void TKex9VBSplitNode::EvaluateOutputs(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateDevicePin();
    GetSliceCount();
    const bool changed = FDirty;
    if (FDirty) {
        FDirty = false;
        ex9VertexBuffer::TKex9VertexBuffer* resource = Upstream ? Upstream->GetVertexBufferResource(0) : nullptr;
        if (resource && CurrentDevice) Upstream->UpdateForDevice(CurrentDevice);
        const std::vector<BYTE>* content = resource ? &resource->Content.Bytes() : nullptr;
        const bool whole = content && VertexCount > 0 &&
                           content->size() >= std::size_t(VertexCount) * std::size_t(Stride);
        for (auto& e : Elements) {
            // XYZ + RHW positions are not read back.
            const bool readable = e->Present && !e->Data.Empty() &&
                                  !(e->Kind == TKex9VertexElementPin::vekPosition && e->Mode == 3);
            if (whole && readable && e->Offset + e->Data.Size() <= Stride)
                e->Data.Read(content->data() + e->Offset, Stride, VertexCount);
            e->Data.MarkChanged();
        }
    }
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->SetEvaluated(changed);
}

// ---------------------------------------------------------------------------
// Registration

void InitVertexBufferNodes() {
    if (GEnumVertexPosition) return;
    GEnumTexCoordDimension = NewLockedEnum(
        "Texture Coordinate Dimension", {"No TexCoords", "1D TexCoords", "2D TexCoords", "3D TexCoords", "4D TexCoords"},
        0);
    GEnumBlendWeightData = NewLockedEnum(
        "Blending Weight Data", {"No BlendingWeight", "1 BlendingWeight", "2 BlendingWeights", "3 BlendingWeights"}, 0);
    GEnumVertexPosition = NewLockedEnum("Vertex Position", {"No Position Data", "XYZ", "XYZW", "XYZ + RHW"}, 1);
}

void FinalizeVertexBufferNodes() {
    FreeRegisteredEnum(GEnumVertexPosition);
    FreeRegisteredEnum(GEnumBlendWeightData);
    FreeRegisteredEnum(GEnumTexCoordDimension);
}

void RegisterVertexBufferNodes() {
    GNodeFactory->Register<TKex9VBJoinNode>();
    GNodeFactory->Register<TKex9VBJoinAdvancedNode>();
    GNodeFactory->Register<TKex9VBSplitNode>();
}

}  // namespace zarn
