// The system nodes' unit: registers the node classes of this family with the
// node factory, in this order, and creates their enumerations. Called from the
// program's unit table; nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist, creates "Log Severity" and "TimeMode"
// (locked, in "All Enums"; nothing when they exist) and registers LogFile,
// About, MainLoop, Boost, DoQuit, OnOpen, OnActivate, OnQuit, Finally, Args
// and OnResume; then creates "ComponentMode" and registers CreateNode, DeleteNode, GetPatch, SetPatch, PatchAlias, Self,
// GetPatchMode and SetPatchMode. Needs the predefined value sub-types
// (InitValueTypes); the patch nodes need the patch layer when created.
void InitSystemNodes();
// Unregisters and frees the enumerations (the classes stay registered for
// the factory's life).
void FinalizeSystemNodes();

}  // namespace zarn
