// The animation nodes' unit: creates the enumerations of the animation nodes
// and registers their classes with the node factory, in a fixed order. Called
// from the program's unit table; nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist; creates "LinearFilterMode",
// "UpdateFilterGraph", "LinearFilterCycicMode", "OscillatorMode",
// "UserOscillatorType", "OstrikMode", "OstrikInputSelect", "BlinkStyle" and
// "DelayInterpolationMode", each before the first class that uses it; registers
// LinearFilter (Animation) and (Animation Advanced), LFO (Animation) and
// (Differential), Oscillator (Animation Advanced), Oscillator, Damper, Ostrik,
// Newton, ADSR, Blinker, Change, FrameCounter, Decay, FrameDifference,
// FrameVelocity, the differential nodes (Multiply (Differential
// ConstantScale), Add, Multiply, Merge, DynamicMerge, Sin, Integrate,
// Divide), FrameDelay (Animation) and (String), Delay, Sequencer and Automata.
void InitAnimationNodes();
// Unregisters and frees the enumerations.
void FinalizeAnimationNodes();

}  // namespace zarn
