#include "nodes/ex9/primitives/LineNode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/pins/VectorPins.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/DeviceStatesManager.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn {

using namespace ex9;

// ---------------------------------------------------------------------------
// The line resource

void TKex9LineSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9ResourceSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9LineSettings*>(&Source)) {
        Width = s->Width;
        Pattern = s->Pattern;
        Antialias = s->Antialias;
        PatternScale = s->PatternScale;
    }
}

bool TKex9LineSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* s = dynamic_cast<const TKex9LineSettings*>(&Other);
    return s && TKex9ResourceSettings::Equals(Other) && Width == s->Width && Pattern == s->Pattern &&
           Antialias == s->Antialias && PatternScale == s->PatternScale;
}

bool TKex9DeviceLine::CreateObject() {
    Line = nullptr;
    if (!D3DDevice) return false;
    if (FAILED(D3DXCreateLine(D3DDevice.Get(), Line.ReleaseAndGetAddressOf())) || !Line) return false;
    const TKex9LineSettings defaults;
    const auto* s = dynamic_cast<const TKex9LineSettings*>(ActiveSettings.get());
    if (!s) s = &defaults;
    Line->SetPattern(static_cast<DWORD>(s->Pattern));
    Line->SetPatternScale(static_cast<float>(s->PatternScale));
    Line->SetWidth(static_cast<float>(s->Width));
    Line->SetAntialias(s->Antialias ? 1 : 0);
    return true;
}

TKex9Line::TKex9Line() : TKex9Resource(true) {
    const TKex9LineSettings defaults;
    CurrentSettings = defaults.Clone();
    NewSettings = defaults.Clone();
    Priority = -4.0;
    SetName("Line");
}

std::unique_ptr<TKex9DeviceResource> TKex9Line::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DeviceLine>(this, false, Priority, Device, CurrentSettings.get());
}

TKex9DeviceLine* TKex9Line::GetDeviceLine(TKex9Device* Device) const {
    const std::int32_t index = Device ? Devices.IndexOf(Device) : -1;
    return static_cast<TKex9DeviceLine*>(GetDeviceResourceAt(index));
}

// ---------------------------------------------------------------------------
// The node

void TKex9LineNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKBase>(Self, Info, "Draws a line of given vertices.");
}

TKex9LineNode::TKex9LineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBase(Class, ParentPatch, NodeId) {
    Vertices = new TKVectorXPinGroup(3, this, false, true, GValueVector3, "Vertices", "", cmpdInput,
                                     TKPinMethod(), cmpsmNode, 0, false);
    TransformPin = TKNodePin::New(this, "Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                  GMatrixTransformInSubType);
    BinSizePin = TKValuePin::New(this, "BinSize", TKPinMethod(), cmpdInput, GValueIntegerDefMinus1, cmpsmOwn);
    ColorPin = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmOwn);
    WidthPin =
        TKDiffValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValuePositiveRealDef1, cmpsmSingle);
    AntialiasPin =
        TKDiffValuePin::New(this, "Antialias", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    PatternPin =
        TKDiffValuePin::New(this, "Pattern", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmManual);
    PatternPin->SetManualSliceCount(32);
    for (std::int32_t i = 0; i < 32; ++i) PatternPin->SetValue(i, 1);
    PatternScalePin = TKDiffValuePin::New(this, "PatternScale", TKPinMethod(), cmpdInput,
                                          GValuePositiveRealDef1, cmpsmSingle);
    TransformManager = std::make_unique<TKTransformManager>(TransformPin);
    LineResource = std::make_unique<TKex9Line>();
}

void TKex9LineNode::Destroy() {
    TKBase::Destroy();
    LineResource.reset();
    TransformManager.reset();
    delete Vertices;
    Vertices = nullptr;
}

std::int32_t TKex9LineNode::CalcSliceCount() {
    VertexCount = Vertices->RequestedVectorCount();
    BinSizePin->Update(true);
    BinSliceCount = BinSizePin->ReadCount();
    const std::int64_t n = VertexCount;
    std::int64_t lines = 0;
    if (BinSliceCount == 1) {
        const double s = BinSizePin->GetValue(0);
        // NaN asks for no size at all: taken as no line (it would read as 2^31 lines).
        if (s == 0 || s == 1 || std::isnan(s)) {
            // Nothing to draw; the slice count stays at one.
            LineCount = 0;
            EnabledPin->Update(true);
            LayerEnabled = EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0);
            return 1;
        }
        if (s > 1) {
            const std::int64_t size = BinSizePin->GetIntegerMin1(0);
            lines = (n + size - 1) / size;
        } else {
            lines = std::max<std::int64_t>(-std::int64_t(BinSizePin->GetInteger(0)), 0);
        }
    } else if (BinSliceCount > 1) {
        std::int64_t sum = 0;
        while (sum < n) sum += BinSizePin->GetIntegerMin1(static_cast<std::int32_t>(lines++ % BinSliceCount));
    }
    // A typing slip ("-1e9") must not make a spread of a billion slices.
    constexpr std::int64_t KMaxLines = 1 << 20;
    if (lines > KMaxLines) {
        LogWarningFmt("BinSize asks for %d lines; the first %d are drawn.", lines, KMaxLines);
        lines = KMaxLines;
    }
    LineCount = static_cast<std::int32_t>(lines);
    const std::int32_t count =
        std::max({TransformPin->RequestedSliceCount, ColorPin->RequestedSliceCount, LineCount});
    EnabledPin->Update(true);
    LayerEnabled = count > 0 && EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0);
    return count;
}

void TKex9LineNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKBase::EvaluateLayerOutput(Pin, From, To, Count);
    if (!LayerEnabled || Devices.Count() == 0) return;
    for (TKPin* pin : std::initializer_list<TKPin*>{AntialiasPin, ColorPin, PatternPin, PatternScalePin,
                                                    TransformPin, WidthPin})
        pin->Update(true);
    Vertices->UpdatePins();
    VertexCount = Vertices->VectorCount();
    TransformManager->Prepare(TKTransformManager::LinkedTransform(TransformPin), 0, 1, true);
    TransformManager->Finish();
}

void TKex9LineNode::DeviceAdded(TKex9Device* Device) {
    TKBase::DeviceAdded(Device);
    LineResource->AddDevice(Device);
}

void TKex9LineNode::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    LineResource->RemoveDevice(Device);
    TKBase::DeviceRemoved(Device, Index);
}

void TKex9LineNode::ApplySpace() {
    TKBase::ApplySpace();
    Mask->SetRenderState(D3DRS_CLIPPING, 1);
}

std::uint32_t TKex9LineNode::Pattern() const {
    std::uint32_t pattern = 0;
    if (PatternPin->SliceCount <= 0) return pattern;
    for (std::int32_t i = 0; i < 32; ++i)
        if (PatternPin->GetBoolean(i)) pattern |= 1u << i;
    return pattern;
}

void TKex9LineNode::UpdateLayer(TKex9Device* Device) {
    TKex9DeviceLine* line = LineResource->GetDeviceLine(Device);
    if (!line || !line->Line) return;
    line->Line->SetPattern(Pattern());
    line->Line->SetPatternScale(
        static_cast<float>(PatternScalePin->SliceCount > 0 ? PatternScalePin->GetValue(0) : 1));
    line->Line->SetWidth(static_cast<float>(WidthPin->SliceCount > 0 ? WidthPin->GetValue(0) : 1));
    line->Line->SetAntialias(AntialiasPin->SliceCount > 0 && AntialiasPin->GetBoolean(0) ? 1 : 0);
}

void TKex9LineNode::MakeBins(std::vector<TKBin>& bins) const {
    bins.clear();
    const std::int32_t n = VertexCount;
    if (n < 2 || LineCount <= 0) return;
    bins.reserve(static_cast<std::size_t>(LineCount));
    if (BinSliceCount > 1) {
        // A bin longer than the vertices only goes round them again: it stops once it
        // is back at its first vertex (a size of 1e9 would otherwise gather a billion).
        std::int64_t running = 0;
        for (std::int32_t i = 0; i < LineCount; ++i) {
            const std::int64_t asked = std::max<std::int64_t>(std::llabs(BinSizePin->GetInteger(i)), 2);
            const std::int32_t size =
                static_cast<std::int32_t>(std::min<std::int64_t>(asked, std::int64_t(n) + 1));
            bins.push_back({static_cast<std::int32_t>(running % n), size});
            running += asked;
        }
    } else if (BinSliceCount == 1 && BinSizePin->GetValue(0) > 1) {
        const std::int32_t size = BinSizePin->GetIntegerMin1(0);
        for (std::int32_t i = 0; i < LineCount; ++i) {
            const std::int64_t first = std::int64_t(i) * size;
            bins.push_back({static_cast<std::int32_t>(first),
                            static_cast<std::int32_t>(std::min<std::int64_t>(size, n - first))});
        }
    } else if (BinSliceCount == 1) {
        const std::int32_t size = std::max(n / LineCount, 2);
        for (std::int32_t i = 0; i < LineCount; ++i)
            bins.push_back({static_cast<std::int32_t>((std::int64_t(i) * size) % n), size});
    }
}

bool TKex9LineNode::DrawRun(ID3DXLine* Line, const std::vector<D3DXVECTOR3>& Run, const D3DXMATRIX& Matrix,
                            D3DCOLOR Color) {
    return SUCCEEDED(Line->DrawTransform(Run.data(), static_cast<DWORD>(Run.size()), &Matrix, Color));
}

void TKex9LineNode::RenderLayer() {
    if (VertexCount <= 1 || !CurrentDevice || !CurrentDevice->Device) return;
    TKex9DeviceLine* line = LineResource->GetDeviceLine(CurrentDevice);
    if (!line || !line->Line) return;
    MakeBins(FBins);
    const std::vector<TKBin>& bins = FBins;
    if (bins.empty()) return;
    IDirect3DDevice9* device = CurrentDevice->Device.Get();
    Mask->CaptureValues();
    ApplySpace();
    D3DXMATRIX view, projection, viewProjection;
    CurrentDevice->StatesManager->GetTransform(D3DTS_VIEW, view);
    CurrentDevice->StatesManager->GetTransform(D3DTS_PROJECTION, projection);
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    // Below 1: the vertices go to the screen here, and the near range breaks the line.
    const bool projected = BinSliceCount == 1 && BinSizePin->GetValue(0) < 1;
    const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    const std::int32_t lines = static_cast<std::int32_t>(bins.size());
    bool failed = false;
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        D3DXMATRIX world, wvp;
        TransformManager->GetMatrix(i, world);
        device->SetTransform(D3DTS_WORLD, &world);
        D3DXMatrixMultiply(&wvp, &world, &viewProjection);
        ApplyRenderState(BinSliceCount > 1 ? i % lines : i);
        const D3DCOLOR color = ColorPin->SliceCount > 0 ? ColorPin->GetARGB(i) : 0xFFFFFFFF;
        const TKBin& bin = bins[static_cast<std::size_t>(i % lines)];
        FPoints.clear();
        for (std::int32_t k = 0; k < bin.Count; ++k) {
            float v[3];
            Vertices->GetVector3(static_cast<std::int32_t>((std::int64_t(bin.First) + k) % VertexCount), v);
            FPoints.emplace_back(v[0], v[1], v[2]);
        }
        if (!projected) {
            failed = !DrawRun(line->Line.Get(), FPoints, wvp, color);
            continue;
        }
        FRun.clear();
        for (std::size_t k = 0; k <= FPoints.size(); ++k) {
            D3DXVECTOR3 p;
            if (k < FPoints.size()) D3DXVec3TransformCoord(&p, &FPoints[k], &wvp);
            if (k < FPoints.size() && p.z >= 0.1f && p.z <= 1.0f) {
                FRun.push_back(p);
                continue;
            }
            if (FRun.size() >= 2) failed = !DrawRun(line->Line.Get(), FRun, identity, color);
            FRun.clear();
        }
    }
    Mask->Apply();
    if (failed) LogError("Error in Line(Ex9.Geometry)");
}

}  // namespace zarn
