// The input state objects GGlobals holds: the renderer-window keyboard and
// mouse, the global mouse and keyboard, the device listener and the HID
// controller. Created and freed together; the HID controller is freed last.
#pragma once

namespace zarn {

class TKGlobals;

// Creates each object the globals do not hold yet.
void CreateInputObjects(TKGlobals& Globals);
// Frees them (the HID controller last) and clears the fields.
void FreeInputObjects(TKGlobals& Globals);

// The input unit: GGlobals (ensured) gets its input objects; at
// finalization they are freed again while GGlobals still exists.
void InitInputObjects();
void FinalizeInputObjects();

}  // namespace zarn
