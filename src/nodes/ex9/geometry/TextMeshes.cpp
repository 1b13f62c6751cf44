#include "nodes/ex9/geometry/TextMeshes.h"

#include <array>
#include <utility>
#include <vector>

#include "core/node/NodeFactory.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "platform/gfx/ex9x/D3DX9Text.h"
#include "utils/Format.h"

namespace zarn {

using namespace ex9;

TKEnumSubType* GEnumFontWeight = nullptr;

namespace {

// The entries of "Font Weight" with the weight each stands for.
constexpr std::array<std::pair<const char*, std::int32_t>, 14> KFontWeights{{
    {"FW_DONTCARE", 0},
    {"FW_THIN", 100},
    {"FW_EXTRALIGHT", 200},
    {"FW_ULTRALIGHT", 200},
    {"FW_NORMAL", 400},
    {"FW_REGULAR", 400},
    {"FW_MEDIUM", 500},
    {"FW_SEMIBOLD", 600},
    {"FW_DEMIBOLD", 600},
    {"FW_BOLD", 700},
    {"FW_EXTRABOLD", 800},
    {"FW_ULTRABOLD", 800},
    {"FW_HEAVY", 900},
    {"FW_BLACK", 900},
}};

// Where the text goes on one axis for an align ordinal: as made, centred, or moved
// by -(lo + hi).
float AlignOffset(std::int32_t Align, float Lo, float Hi) {
    switch (Align) {
        case 0: return 0;
        case 2: return -(Lo + Hi);
        default: return -(Lo + Hi) * 0.5f;
    }
}

}  // namespace

std::int32_t FontWeightOfEntry(std::int32_t Index) {
    return Index >= 0 && Index < std::int32_t(KFontWeights.size()) ? KFontWeights[std::size_t(Index)].second : 0;
}

// ---------------------------------------------------------------------------
// Settings and device meshes

void TKex9TextXMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9XMeshSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9TextXMeshSettings*>(&Source)) {
        Text = s->Text;
        FontName = s->FontName;
        Weight = s->Weight;
        Italic = s->Italic;
        Extrusion = s->Extrusion;
        Escapement = s->Escapement;
        HorizontalAlign = s->HorizontalAlign;
        VerticalAlign = s->VerticalAlign;
        DepthAlign = s->DepthAlign;
    }
}

bool TKex9TextXMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9TextXMeshSettings*>(&Other);
    return o && TKex9XMeshSettings::Equals(Other) && Text == o->Text && FontName == o->FontName &&
           Weight == o->Weight && Italic == o->Italic && Extrusion == o->Extrusion && Escapement == o->Escapement &&
           HorizontalAlign == o->HorizontalAlign && VerticalAlign == o->VerticalAlign && DepthAlign == o->DepthAlign;
}

void TKex9TextXMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9XMeshSettings::GetDescription(Name, Details);
    Name = "text mesh";
    // The description goes into log lines: a long text shows its start and its length.
    constexpr std::size_t KShown = 64;
    std::string shown = Text, length;
    if (shown.size() > KShown) {
        std::size_t cut = KShown;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
        shown = shown.substr(0, cut) + "...";
        length = " (" + std::to_string(Text.size()) + " bytes)";
    }
    Details += Format("text \"%s\"%s in %s, extrusion %g, ", shown, length, FontName, Extrusion);
}

bool TKex9TextXDeviceMesh::CreateObject() {
    Mesh = nullptr;
    if (!D3DDevice) return false;
    const auto& s = static_cast<const TKex9TextXMeshSettings&>(*ActiveSettings);
    const D3DXTEXTFONT font{s.FontName, s.Weight, s.Italic ? 1 : 0, s.Escapement};
    ComPtr<ID3DXMesh> text;
    HRESULT hr = D3DXCreateTextA(D3DDevice.Get(), font, s.Text.c_str(), 0.001f, float(s.Extrusion),
                                 text.ReleaseAndGetAddressOf(), nullptr, nullptr);
    if (FAILED(hr)) {
        ErrorText = TextLastError().empty() ? HResultText(hr) : TextLastError();
        return false;
    }
    // A long text needs 32-bit indices in the copy as well.
    const DWORD options = s.Options | (text->GetOptions() & D3DXMESH_32BIT);
    if (FAILED(hr = text->CloneMeshFVF(options, s.FVF, D3DDevice.Get(), Mesh.ReleaseAndGetAddressOf()))) {
        Mesh = nullptr;
        ErrorText = HResultText(hr);
        return false;
    }
    float* vertices = nullptr;
    if (FAILED(Mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&vertices)))) return true;
    const DWORD count = Mesh->GetNumVertices(), floats = Mesh->GetNumBytesPerVertex() / 4;
    D3DXVECTOR3 lo, hi;
    D3DXComputeBoundingBox(reinterpret_cast<const D3DXVECTOR3*>(vertices), count, floats * 4, &lo, &hi);
    const float offset[3] = {AlignOffset(s.HorizontalAlign, lo.x, hi.x), AlignOffset(s.VerticalAlign, lo.y, hi.y),
                             AlignOffset(s.DepthAlign, lo.z, hi.z)};
    for (DWORD i = 0; i < count; ++i) {
        float* v = vertices + std::size_t(i) * floats;
        for (int k = 0; k < 3; ++k) v[k] += offset[k];
        SphericalTextureCoordinates(v);
    }
    Mesh->UnlockVertexBuffer();
    return true;
}

std::unique_ptr<TKex9DeviceResource> TKex9TextXMesh::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9TextXDeviceMesh>(this, false, Priority, Device, CurrentSettings.get());
}

// ---------------------------------------------------------------------------
// Node

void TKex9Text3DNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { DescribeNodeClass(Self, Info, ""); }

TKex9Text3DNode::TKex9Text3DNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(AClass, ParentPatch, NodeId) {
    const auto value = [this](const char* Name, TKValueSubType* SubType) {
        return TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput, SubType, cmpsmSingle, 0);
    };
    const auto choice = [this](const char* Name, TKEnumSubType* Enum) {
        return TKEnumPin::New(this, Name, TKPinMethod(), cmpdInput, Enum, cmpsmSingle, 0);
    };
    TextPin = TKStringPin::New(this, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->ChatChannel, cmpsmSingle);
    FontPin = choice("Font", GEnumSystemFonts);
    WeightPin = choice("Weight", GEnumFontWeight);
    ItalicPin = value("Italic", GValueBoolean);
    ExtrusionPin = value("Extrusion", GValueText3DExtrusion);
    EscapementPin = value("Escapement", GValueInteger);
    HorizontalAlignPin = choice("Horizontal Align", GEnumHorizontalAlign);
    VerticalAlignPin = choice("Vertical Align", GEnumVerticalAlign);
    DepthAlignPin = choice("Depth Align", GEnumDepthAlign);
    MeshOut = TKex9SingleXMeshOutputPin::New(
        this, "Mesh", [] { return std::unique_ptr<TKex9XMesh>(std::make_unique<TKex9TextXMesh>(false)); },
        ZK_PIN_METHOD(this, TKex9Text3DNode, EvaluateMesh), GXMeshOutSubType);
}

void TKex9Text3DNode::EvaluateMesh(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    bool changed = false;
    TKex9TextXMeshSettings& s = Mesh()->Settings();
    for (std::int32_t c = From; c <= To; ++c) {
        s.Text = TextPin->GetString(c);
        s.FontName = FontPin->GetSliceAsText(c);
        s.Weight = FontWeightOfEntry(WeightPin->GetValidOrd(0));
        s.Italic = ItalicPin->GetBoolean(c);
        s.Extrusion = ExtrusionPin->GetValue(c);
        s.Escapement = EscapementPin->GetInteger(c);
        s.HorizontalAlign = HorizontalAlignPin->GetValidOrd(c);
        s.VerticalAlign = VerticalAlignPin->GetValidOrd(c);
        s.DepthAlign = DepthAlignPin->GetValidOrd(c);
        if (Mesh()->CommitSettings()) {
            MeshOut->MarkSliceChanged(c);
            changed = true;
        }
    }
    MeshOut->RangeUpdated(From, To, changed);
}

void InitTextMeshNodes() {
    if (GEnumFontWeight) return;
    GEnumFontWeight = new TKEnumSubType("Font Weight");
    std::vector<std::string> names;
    for (const auto& entry : KFontWeights) names.emplace_back(entry.first);
    GEnumFontWeight->AddStrings(names);
    GEnumFontWeight->SetDefaultIndex(0);
    AllEnums()->RegisterEnum(GEnumFontWeight, true);
}

void RegisterTextMeshNodes() { GNodeFactory->Register<TKex9Text3DNode>(); }

void FinalizeTextMeshNodes() {
    if (!GEnumFontWeight) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GEnumFontWeight);
    delete GEnumFontWeight;
    GEnumFontWeight = nullptr;
}

}  // namespace zarn
