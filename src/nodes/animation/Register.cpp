#include "nodes/animation/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/animation/Automata.h"
#include "nodes/animation/DelayNodes.h"
#include "nodes/animation/DifferentialNodes.h"
#include "nodes/animation/EnvelopeNodes.h"
#include "nodes/animation/FilterNodes.h"
#include "nodes/animation/LFONodes.h"
#include "nodes/animation/LinearFilters.h"
#include "nodes/animation/MotionPlanner.h"
#include "nodes/animation/OscillatorNodes.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

void InitAnimationNodes() {
    EnsureCoreSingletons();
    CreateUnitEnum<TKLinearFilterMode>(GEnumLinearFilterMode, "LinearFilterMode", lfmTimeBased);
    CreateUnitEnum<TKUpdateFilterGraph>(GEnumUpdateFilterGraph, "UpdateFilterGraph", ufgOn_Any_Conditions_Changed);
    CreateUnitEnum<TKLinearFilterCycicMode>(GEnumLinearFilterCycicMode, "LinearFilterCycicMode", lfcNotCyclic);
    GNodeFactory->Register<TKLinearFilterNode>();
    GNodeFactory->Register<TKAdvLinearFilterNode>();
    GNodeFactory->Register<TKLFONode>();
    GNodeFactory->Register<TKDiffLFONode>();
    CreateUnitEnum<TKOscillatorMode>(GEnumOscillatorMode, "OscillatorMode", omTimeBased);
    CreateUnitEnum<TKUserOscillatorType>(GEnumUserOscillatorType, "UserOscillatorType", uotOscillating);
    GNodeFactory->Register<TKAdvOscillatorNode>();
    GNodeFactory->Register<TKOscillatorNode>();
    GNodeFactory->Register<TKDamperNode>();
    CreateUnitEnum<TKOstrikMode>(GEnumOstrikMode, "OstrikMode", omkAccelerationBased);
    CreateUnitEnum<TKOstrikInputSelect>(GEnumOstrikInputSelect, "OstrikInputSelect", oisInput);
    GNodeFactory->Register<TKOstrikNode>();
    GNodeFactory->Register<TKNewtonNode>();
    GNodeFactory->Register<TKADSRNode>();
    CreateUnitEnum<TKBlinkStyle>(GEnumBlinkStyle, "BlinkStyle", clbmHot);
    GNodeFactory->Register<TKBlinkerNode>();
    GNodeFactory->Register<TKChangeNode>();
    GNodeFactory->Register<TKFrameCounterNode>();
    GNodeFactory->Register<TKDecayNode>();
    GNodeFactory->Register<TKDifferenceNode>();
    GNodeFactory->Register<TKFrameVelocityNode>();
    GNodeFactory->Register<TKDiffScaleNode>();
    GNodeFactory->Register<TKDiffAdditionNode>();
    GNodeFactory->Register<TKDiffMultiplicationNode>();
    GNodeFactory->Register<TKDiffMergeNode>();
    GNodeFactory->Register<TKDiffDynamicMergeNode>();
    GNodeFactory->Register<TKDiffSinNode>();
    GNodeFactory->Register<TKDiffIntegrateNode>();
    GNodeFactory->Register<TKDiffDivisionNode>();
    CreateUnitEnum<TKDelayInterpolationMode>(GEnumDelayInterpolationMode, "DelayInterpolationMode", cmdimLinear);
    GNodeFactory->Register<TKFrameDelayNode>();
    GNodeFactory->Register<TKStringFrameDelayNode>();
    GNodeFactory->Register<TKDelayNode>();
    GNodeFactory->Register<TKPellmarSequencerNode>();
    GNodeFactory->Register<TKAutomataNode>();
}

void FinalizeAnimationNodes() {
    FreeUnitEnum(GEnumDelayInterpolationMode);
    FreeUnitEnum(GEnumBlinkStyle);
    FreeUnitEnum(GEnumOstrikInputSelect);
    FreeUnitEnum(GEnumOstrikMode);
    FreeUnitEnum(GEnumUserOscillatorType);
    FreeUnitEnum(GEnumOscillatorMode);
    FreeUnitEnum(GEnumLinearFilterCycicMode);
    FreeUnitEnum(GEnumUpdateFilterGraph);
    FreeUnitEnum(GEnumLinearFilterMode);
}

}  // namespace zarn
