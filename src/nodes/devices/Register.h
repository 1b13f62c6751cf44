// The device nodes' unit, called from the program's unit table; nothing
// registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist, creates the serial port-setting
// enumerations, then registers, in this order, the serial device nodes
// (RS232, FMRadio, Touchscreen) and the MIDI nodes: MidiController,
// MidiNote, MidiController (Devices Relative), MidiProgram, MidiBend,
// MidiClock, MidiTimeCode, MidiShortOutput, FaderBox (Devices Peavey
// FaderMaster) and FaderBox (Devices CM MotorMix). Needs the predefined value
// and string sub-types, the system enumerations ("ComPorts") and the MIDI
// ports' enumerations (the "MidiPorts" unit, MidiPorts.h, runs before).
// Then "GameDevices" (the game controllers attached) and the three
// GameController nodes, the I/O box's port type and IO (Devices Wiesemann+Theis
// Digital-EA), and IO (Devices IOWarrior40).
void InitDeviceNodes();
// Unregisters and frees the enumerations and types made here (the classes
// stay registered for the factory's life).
void FinalizeDeviceNodes();

}  // namespace zarn
