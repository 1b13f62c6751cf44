// The device nodes' units, called from the program's unit table; nothing
// registers itself.
#pragma once

namespace zarn {

// The MIDI ports (InitMidiPorts, MidiPorts.h) come first, before the node
// units: they list the devices once and build "MidiInputPorts" and
// "MidiOutputPorts".
//
// Registers, in this order, MidiController, MidiNote, MidiController
// (Devices Relative), MidiProgram, MidiBend, MidiClock, MidiTimeCode,
// MidiShortOutput, FaderBox (Devices Peavey FaderMaster) and FaderBox
// (Devices CM MotorMix). Needs the predefined value sub-types and the MIDI
// ports' enumerations.
void InitDeviceNodes();

}  // namespace zarn
