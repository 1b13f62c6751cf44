// The string nodes' unit: creates the enumerations of the string operations
// and registers the string node classes with the node factory, in a fixed
// order. Called from the program's unit table; nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist; creates "Intersperse Mode",
// "Separate Intersperse Mode", "Quote Mode", "Separate Quote Mode",
// "NormFormMode", "Caps Mode", "Byte Mode" and "Occurence Mode"; registers
// Add, Separate, Subtract, Quote, Repeat, Multiply, Pad, Add (String
// Spectral), Caps, Normalize, Byte, Diff, Change, Length, EQ, Clean and
// Substitute (String). Needs the spread nodes' unit before it.
void InitStringNodes();
// Unregisters and frees the enumerations.
void FinalizeStringNodes();

}  // namespace zarn
