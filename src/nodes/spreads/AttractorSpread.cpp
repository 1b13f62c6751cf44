#include "nodes/spreads/AttractorSpread.h"

#include <algorithm>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

namespace {

constexpr double KEscape = 1e30;

struct TKCoefficients {
    long double c[10] = {};
    // An input without slices counts as all zeros.
    void Read(const TKValuePin* Pin) {
        const std::int32_t n = Pin->ReadCount();
        if (n <= 0) return;
        for (std::int32_t k = 0; k < 10; ++k) c[k] = Pin->ReadData()[k % n];
    }
    double Apply(long double x, long double y, long double z) const {
        long double s = c[1] * x;
        s += c[0];
        s += c[2] * x * x;
        s += c[3] * x * y;
        s += c[4] * x * z;
        s += c[5] * y;
        s += c[6] * y * y;
        s += c[7] * y * z;
        s += c[8] * z;
        s += c[9] * z * z;
        return static_cast<double>(s);
    }
};

double FirstOrZero(const TKValuePin* Pin) { return Pin->ReadCount() > 0 ? Pin->ReadData()[0] : 0.0; }

}  // namespace

void TKAttractorSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Strange Attractor.");
}

TKAttractorSpreadNode::TKAttractorSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKAttractorSpreadNode, EvaluateOutput);
    SpreadCountPin = TKValuePin::New(this, "Spread Count", TKPinMethod(), cmpdInput, GValueIntegerMin1,
                                     cmpsmSingle, 100000);
    InitialXPin = TKValuePin::New(this, "Initial X", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle);
    InitialYPin = TKValuePin::New(this, "Initial Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle);
    InitialZPin = TKValuePin::New(this, "Initial Z", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle);
    CoefficientsXPin = TKValuePin::New(this, "CoefficientsX", TKPinMethod(), cmpdInput, GValueReal);
    CoefficientsYPin = TKValuePin::New(this, "CoefficientsY", TKPinMethod(), cmpdInput, GValueReal);
    CoefficientsZPin = TKValuePin::New(this, "CoefficientsZ", TKPinMethod(), cmpdInput, GValueReal);
    OutputXPin = TKValuePin::New(this, "OutputX", evaluate, cmpdOutput, GValueReal);
    OutputYPin = TKValuePin::New(this, "OutputY", evaluate, cmpdOutput, GValueReal);
    OutputZPin = TKValuePin::New(this, "OutputZ", evaluate, cmpdOutput, GValueReal);
}

std::int32_t TKAttractorSpreadNode::CalcSliceCount() {
    PullSource(SpreadCountPin);
    if (SpreadCountPin->ReadCount() <= 0) return 1;
    return SpreadCountPin->GetIntegerMin1(0);
}

void TKAttractorSpreadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    OutputYPin->GetSliceCount();
    OutputZPin->GetSliceCount();
    TKCoefficients cx, cy, cz;
    cx.Read(CoefficientsXPin);
    cy.Read(CoefficientsYPin);
    cz.Read(CoefficientsZPin);
    double x = FirstOrZero(InitialXPin), y = FirstOrZero(InitialYPin), z = FirstOrZero(InitialZPin);
    double* outX = OutputXPin->WriteData();
    double* outY = OutputYPin->WriteData();
    double* outZ = OutputZPin->WriteData();
    bool stopped = false;
    for (std::int32_t i = 0; i <= To; ++i) {
        if (!stopped) {
            const double nx = cx.Apply(x, y, z), ny = cy.Apply(x, y, z), nz = cz.Apply(x, y, z);
            if (nx > KEscape || ny > KEscape || nz > KEscape) {
                stopped = true;
            } else {
                x = nx;
                y = ny;
                z = nz;
            }
        }
        if (i >= From) {
            outX[i] = x;
            outY[i] = y;
            outZ[i] = z;
        }
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
