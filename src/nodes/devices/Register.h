// The device nodes' unit, called from the program's unit table; nothing
// registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist, creates the serial port-setting
// enumerations, then registers, in this order, the serial device nodes
// (RS232, FMRadio, Touchscreen) and the MIDI nodes: MidiController,
// MidiNote, MidiController (Devices Relative), MidiProgram, MidiBend,
// MidiClock, MidiTimeCode, MidiShortOutput, FaderBox (Devices Peavey
// FaderMaster), FaderBox (Devices CM MotorMix); then "GameDevices" (the game
// controllers attached) and the three GameController nodes, the I/O box's port
// type and IO (Devices Wiesemann+Theis Digital-EA), IO (Devices BMC meM-PIO)
// with its mode enumeration, DMX (Devices SoundLight USBDMX), Bell (Devices
// TAPI) with the "TAPI Devices" enumeration of the configured modems, Port
// (Devices) and IO (Devices IOWarrior40). Needs the predefined value and string
// sub-types, the system enumerations ("ComPorts") and the MIDI ports'
// enumerations (the "MidiPorts" unit, MidiPorts.h, runs before).
void InitDeviceNodes();
// Gives up the port access of the Port nodes, unregisters and frees the
// enumerations and types made here (the classes stay registered for the
// factory's life).
void FinalizeDeviceNodes();

}  // namespace zarn
