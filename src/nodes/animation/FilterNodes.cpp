#include "nodes/animation/FilterNodes.h"

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

TKEnumSubType* GEnumLinearFilterMode = nullptr;
TKEnumSubType* GEnumUpdateFilterGraph = nullptr;

TKSimpleFilterNode::TKSimpleFilterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                       const TKPinMethod& Evaluate)
    : TKNode(Class, ParentPatch, NodeId) {
    GoToPositionPin = TKValuePin::New(this, "Go To Position", TKPinMethod(), cmpdInput, GValueReal);
    PositionOutPin = TKValuePin::New(this, "Position Out", Evaluate, cmpdOutput, GValueReal);
    VelocityOutPin = TKValuePin::New(this, "Velocity Out", Evaluate, cmpdOutput, GValueReal);
    AccelerationOutPin = TKValuePin::New(this, "Acceleration Out", Evaluate, cmpdOutput, GValueReal);
}

TKAdvFilterNode::TKAdvFilterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                 const TKPinMethod& Evaluate)
    : TKSimpleFilterNode(Class, ParentPatch, NodeId, Evaluate) {
    GoPin = TKValuePin::New(this, "Go", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    PositionInPin = TKValuePin::New(this, "Position In", TKPinMethod(), cmpdInput, GValueReal);
    VelocityInPin = TKValuePin::New(this, "Velocity In", TKPinMethod(), cmpdInput, GValueReal);
    ForceUpdatePin = TKValuePin::New(this, "Force Update", TKPinMethod(), cmpdInput, GValueBang);
    AutomaticUpdatePin =
        TKEnumPin::New(this, "Automatic Update", TKPinMethod(), cmpdConfiguration, GEnumUpdateFilterGraph, cmpsmSingle);
    PausePin = TKValuePin::New(this, "Pause", TKPinMethod(), cmpdInput, GValueBoolean);
}

}  // namespace zarn
