// The Direct3D 9 rendering core's unit: its process-wide objects and node classes.
// Called from the program's unit table after the Direct3D texts (InitEx9Utils);
// nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist; creates GAsyncResourceManager (the main loop's
// frame-start hook) and then Gex9Base (its device update first in "prepare graph");
// makes the layer and transform interface ids and sub-types;
// creates "DeviceTypes", "VertexProcessingModes", the render-state enumerations and
// "Spaces" (locked, in "All Enums") and registers Device (EX9 Manual),
// Device (EX9 Auto), Memory (Debug), Renderer (EX9), the thirteen render-, texture-
// and sampler-state nodes, Group (EX9) and Group (EX9 Priority), in this order; then
// creates GEffectFactory, registers the effect file wrapper and scans the effects
// folder (again on every rescan of the node factory).
// Needs the predefined value, colour and string sub-types.
void InitEx9Nodes();
// The reverse: the enumerations, Gex9Base (every device released) and the loader.
// The node classes stay registered for the factory's life.
void FinalizeEx9Nodes();

}  // namespace zarn
