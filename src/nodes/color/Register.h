// The colour nodes' units: "ColorNodes" creates "ColorOp Mode" and registers
// the colour node classes with the node factory; "PaletteNodes" registers the
// palette, named-colour and colour switch nodes. Both in a fixed order, called
// from the program's unit table; nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist; creates "ColorOp Mode"; registers HSL
// Join, HSL Split, RGB Join, Add, Subtract, Complement, Cons, Spectrum, Tint,
// Blend, SetAlpha, RGB Split, Multiply, HSLtoHSV, HSVtoHSL, HSV Join, HSV
// Split, AsString, AsColor and Reverse. Needs the colour sub-types.
void InitColorNodes();
// Unregisters and frees "ColorOp Mode".
void FinalizeColorNodes();

// RetroColors, Windows98Colors, NetscapeColors (after their tables'
// enumerations), Switch (Color Input), Switch (Color Output); the
// finalization frees the enumerations.
void InitPaletteNodes();
void FinalizePaletteNodes();

}  // namespace zarn
