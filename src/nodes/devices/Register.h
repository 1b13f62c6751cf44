// The device nodes' unit: creates the port-setting enumerations and registers
// the serial device nodes (RS232, FMRadio, Touchscreen) with the node
// factory, in this order. Called from the program's unit table.
#pragma once

namespace zarn {

// Makes sure the core singletons exist; needs the predefined value and
// string sub-types and the system enumerations ("ComPorts").
void InitDeviceNodes();
// Unregisters and frees the enumerations (the classes stay registered for
// the factory's life).
void FinalizeDeviceNodes();

}  // namespace zarn
