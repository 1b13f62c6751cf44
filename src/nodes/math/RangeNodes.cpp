#include "nodes/math/RangeNodes.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "utils/ExtendedMath.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumMapRangeMode = nullptr;
TKEnumSubType* GEnumClampMode = nullptr;
TKEnumSubType* GEnumTopologyMode = nullptr;

namespace {

// MapRatio for one mode, for loops that choose the mode once.
template <std::int32_t Mode>
inline long double MapRatioIn(long double R) {
    if constexpr (Mode == mrWrap) {
        return FloorFractionExt(R);
    } else if constexpr (Mode == mrMirror) {
        const long double f = FloorFractionExt(R / 2);
        return 2 * (f < 0.5L ? f : 1 - f);
    } else if constexpr (Mode == mrClamp) {
        return R > 1 ? 1 : (R < 0 ? 0 : R);
    } else {
        return R;
    }
}

// Run(MapRatioIn<Mode>) for Mode.
template <typename TRun>
inline void WithMapRatio(std::int32_t Mode, TRun Run) {
    switch (Mode) {
        case mrWrap: return Run([](long double R) { return MapRatioIn<mrWrap>(R); });
        case mrMirror: return Run([](long double R) { return MapRatioIn<mrMirror>(R); });
        case mrClamp: return Run([](long double R) { return MapRatioIn<mrClamp>(R); });
        default: return Run([](long double R) { return MapRatioIn<mrFloat>(R); });
    }
}

}  // namespace

long double MapRatio(long double R, std::int32_t Mode) {
    switch (Mode) {
        case mrWrap: return MapRatioIn<mrWrap>(R);
        case mrMirror: return MapRatioIn<mrMirror>(R);
        case mrClamp: return MapRatioIn<mrClamp>(R);
        default: return MapRatioIn<mrFloat>(R);
    }
}

// --- MapRange -----------------------------------------------------------------------------

void TKMapRangeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Maps the value in the given range to a proportional value in the given output range");
}

TKMapRangeNode::TKMapRangeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    // Input starts in the middle of the source range, as the output does.
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueRealDef05);
    SourceCenterPin = TKValuePin::New(this, "Source Center", TKPinMethod(), cmpdInput, GValueRealDef05);
    SourceWidthPin = TKValuePin::New(this, "Source Width", TKPinMethod(), cmpdInput, GValueRealDef1);
    DestCenterPin = TKValuePin::New(this, "Destination Center", TKPinMethod(), cmpdInput, GValueRealDef05);
    DestWidthPin = TKValuePin::New(this, "Destination Width", TKPinMethod(), cmpdInput, GValueRealDef1);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKMapRangeNode, EvaluateOutput),
                                cmpdOutput, GValueRealDef05);
    MappingPin = TKEnumPin::New(this, "Mapping", TKPinMethod(), cmpdInput, GEnumMapRangeMode, cmpsmSingle);
}

void TKMapRangeNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        const double input = InputPin->GetValue(i), center = SourceCenterPin->GetValue(i),
                     width = SourceWidthPin->GetValue(i), destCenter = DestCenterPin->GetValue(i),
                     destWidth = DestWidthPin->GetValue(i);
        // A NaN in any input is the output, as the arithmetic below would
        // carry it through, without that arithmetic: the extended unit takes a
        // slow path for every NaN operand, and sixteen million slices of NaN
        // took 12 s a frame instead of 0.4.
        if (FindNaN({input, center, width, destCenter, destWidth}, out[i])) continue;
        long double h = width / 2.0L;
        // A zero width has no sign and stays 0: its ratio is infinite or NaN,
        // which the modes other than Float fold back into the range.
        if (std::fabs(h) < 1e-10L) h = Sign(static_cast<double>(h)) * 1e-10L;
        const long double c = center;
        const long double lo = c - h, hi = c + h;
        const long double r = MapRatio((input - lo) / (hi - lo), MappingPin->GetOrd(i));
        const long double dh = destWidth / 2.0L;
        const long double dc = destCenter;
        out[i] = static_cast<double>((dc - dh) + ((dc + dh) - (dc - dh)) * r);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Map ----------------------------------------------------------------------------------

void TKMapNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "Maps the value in the given range to a proportional value in the given output range";
    Info.Bugs = "will return the input minimum if the source max-min is near zero";
}

TKMapNode::TKMapNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueRealDef05);
    SourceMinPin = TKValuePin::New(this, "Source Minimum", TKPinMethod(), cmpdInput, GValueReal);
    SourceMaxPin = TKValuePin::New(this, "Source Maximum", TKPinMethod(), cmpdInput, GValueRealDef1);
    DestMinPin = TKValuePin::New(this, "Destination Minimum", TKPinMethod(), cmpdInput, GValueReal);
    DestMaxPin = TKValuePin::New(this, "Destination Maximum", TKPinMethod(), cmpdInput, GValueRealDef1);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKMapNode, EvaluateOutput), cmpdOutput,
                                GValueRealDef05);
    MappingPin = TKEnumPin::New(this, "Mapping", TKPinMethod(), cmpdInput, GEnumMapRangeMode, cmpsmSingle);
}

void TKMapNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OutputPin->WriteData();
    if (SourceMinPin->ReadCount() == 1 && SourceMaxPin->ReadCount() == 1 && DestMinPin->ReadCount() == 1 &&
        DestMaxPin->ReadCount() == 1 && MappingPin->SliceCount == 1 && InputPin->ReadCount() > 0) {
        MapWithFixedRanges(out, From, To);
    } else {
        for (std::int32_t i = From; i <= To; ++i) {
            const long double smin = SourceMinPin->GetValue(i), smax = SourceMaxPin->GetValue(i);
            long double r = 0;
            if (!(std::fabs(smin - smax) < 1e-10L)) r = (InputPin->GetValue(i) - smin) / (smax - smin);
            r = MapRatio(r, MappingPin->GetOrd(i));
            const long double dmin = DestMinPin->GetValue(i), dmax = DestMaxPin->GetValue(i);
            out[i] = static_cast<double>(dmin + (dmax - dmin) * r);
        }
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKMapNode::MapWithFixedRanges(double* Out, std::int32_t From, std::int32_t To) {
    // The general loop's operations on the same operands, those of the
    // single-slice pins taken once.
    const long double smin = SourceMinPin->ReadData()[0], smax = SourceMaxPin->ReadData()[0];
    const bool flat = std::fabs(smin - smax) < 1e-10L;
    const long double span = smax - smin;
    const long double dmin = DestMinPin->ReadData()[0], dmax = DestMaxPin->ReadData()[0];
    const long double dspan = dmax - dmin;
    const double* in = InputPin->ReadData();
    const std::int32_t n = InputPin->ReadCount();
    WithMapRatio(MappingPin->GetOrd(0), [&](auto Ratio) {
        std::int32_t j = From % n;
        for (std::int32_t i = From; i <= To; ++i) {
            const long double r = flat ? 0 : (in[j] - smin) / span;
            Out[i] = static_cast<double>(dmin + dspan * Ratio(r));
            if (++j == n) j = 0;
        }
    });
}

// --- Pot ----------------------------------------------------------------------------------

void TKPotNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "mixes values to various percentages");
}

TKPotNode::TKPotNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKPotNode, EvaluateOutputs);
    Input1Pin = TKValuePin::New(this, "Input1", TKPinMethod(), cmpdInput, GValueReal);
    Input2Pin = TKValuePin::New(this, "Input2", TKPinMethod(), cmpdInput, GValueRealDef1);
    MixGroup = new TKDynamicPinGroup(3, TKValuePin::New(this, "Mix", evaluate, cmpdOutput, GValueReal),
                                     TKPinNamer(), true);
    DeltaPin = TKValuePin::New(this, "Delta", evaluate, cmpdOutput, GValueReal, cmpsmNode, 100000);
}

void TKPotNode::Destroy() {
    delete MixGroup;
    MixGroup = nullptr;
    TKNode::Destroy();
}

void TKPotNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    Input1Pin->Update(true);
    Input2Pin->Update(true);
    const std::int32_t n = std::max(MixGroup->GetPinCount(), 3);
    const std::int32_t pins = MixGroup->GetPinCount();
    for (std::int32_t i = From; i <= To; ++i) {
        const long double a = Input1Pin->GetValue(i), b = Input2Pin->GetValue(i);
        for (std::int32_t k = 0; k < pins; ++k)
            static_cast<TKBasicValuePin*>(MixGroup->GetPin(k))
                ->SetValue(i, static_cast<double>(a + (b - a) * k / (n - 1)));
        DeltaPin->SetValue(i, static_cast<double>((b - a) / n));
    }
    MixGroup->PinsRangeUpdated(From, To);
    DeltaPin->CallRangeUpdated(From, To, true);
}

// --- Clamp (3d) ---------------------------------------------------------------------------

namespace {

// From inside the box at Start (the centre or the projection on the
// diagonal) towards P, by the topology.
TKVec3f ProjectFrom(std::int32_t Topology, const TKVec3f& P, const TKVec3f& Start, const TKVec3f& Lo,
                    const TKVec3f& Hi) {
    const bool inside = IsInsideBox(Lo, Hi, P);
    if (Topology == tmInside)
        return inside ? P : CutAxisAlignedBoxWithStreckeOInsidePOutside(Lo, Hi, Start, P);
    if (Topology == tmOutside && !inside) return P;
    TKVec3f hit;
    float t;
    return HitBoxWithRay(Lo, Hi, Start, Sub3(P, Start), hit, t) ? hit : Hi;
}

}  // namespace

TKVec3f ClampToBox(std::int32_t Mode, std::int32_t Topology, const TKVec3f& P, TKVec3f Lo, TKVec3f Hi) {
    for (int c = 0; c < 3; ++c) OrderPair(Lo[c], Hi[c]);
    switch (Mode) {
        case cmClampEach: {
            TKVec3f r;
            for (int c = 0; c < 3; ++c) {
                if (Topology == tmInside)
                    r[c] = static_cast<float>(Clamp(P[c], Lo[c], Hi[c]));
                else if (Topology == tmBorder)
                    r[c] = static_cast<float>(SnapToNearerBound(P[c], Lo[c], Hi[c]));
                else
                    r[c] = static_cast<float>(ClampOutside(P[c], Lo[c], Hi[c]));
            }
            return r;
        }
        case cmProjectCenter:
            return ProjectFrom(Topology, P, Scale3(Add3(Lo, Hi), 0.5f), Lo, Hi);
        case cmProjectDiagonal: {
            TKVec3f q;
            float t;
            ProjectOnLine(P, Lo, Sub3(Hi, Lo), q, t);
            if (!(t >= 0)) return Lo;
            if (t > 1) return Hi;
            return ProjectFrom(Topology, P, q, Lo, Hi);
        }
        default:
            return P;
    }
}

void TKClamp3d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Clamps points into a box.");
}

TKClamp3d::TKClamp3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const bool asVector = AsVectorPins(Class);
    InputGroup = new TKVectorXPinGroup(3, this, true, asVector, GValueVector3, "Input ", "", cmpdInput,
                                       TKPinMethod(), cmpsmNode, 0, false);
    MinGroup = new TKVectorXPinGroup(3, this, true, asVector, GValueVector3, "Min ", "", cmpdInput,
                                     TKPinMethod(), cmpsmNode, 0, false);
    MaxGroup = new TKVectorXPinGroup(3, this, true, asVector, GValueVector3One, "Max ", "", cmpdInput,
                                     TKPinMethod(), cmpsmNode, 0, false);
    TopologyPin = TKEnumPin::New(this, "Topology", TKPinMethod(), cmpdInput, GEnumTopologyMode, cmpsmSingle);
    ModePin = TKEnumPin::New(this, "Clamp / Project", TKPinMethod(), cmpdInput, GEnumClampMode, cmpsmSingle);
    OutputGroup = new TKVectorXPinGroup(3, this, false, asVector, GValueVector3, "Output ", "", cmpdOutput,
                                        ZK_PIN_METHOD(this, TKClamp3d, EvaluateOutput), cmpsmNode, 0, false);
}

void TKClamp3d::Destroy() {
    delete InputGroup;
    delete MinGroup;
    delete MaxGroup;
    delete OutputGroup;
    InputGroup = MinGroup = MaxGroup = OutputGroup = nullptr;
    TKNode::Destroy();
}

void TKClamp3d::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t mode = ModePin->GetOrd(0);
    const std::int32_t topology = TopologyPin->GetOrd(0);
    for (std::int32_t i = From; i <= To; ++i) {
        TKVec3f p, lo, hi;
        InputGroup->GetVector3(i, p);
        MinGroup->GetVector3(i, lo);
        MaxGroup->GetVector3(i, hi);
        const TKVec3f r = ClampToBox(mode, topology, p, lo, hi);
        OutputGroup->SetVector3(i, r);
    }
    OutputGroup->RangeUpdated(From, To);
}

}  // namespace zarn
