// The four shared in-place editors: one value, string, colour and
// enumeration editor for the whole program, with which the patch view edits
// unconnected input pins directly on its canvas. They are made once at start,
// parked off the canvas's visible area between edits and moved onto the
// canvas of whichever patch window is active.
#pragma once

#include "editor/inplace/IOColorComponent.h"
#include "editor/inplace/IOEnumComponent.h"
#include "editor/inplace/IOStringComponent.h"
#include "editor/inplace/IOValueComponent.h"

namespace zarn {

class TKPatch;

// Where a shared editor rests between edits (flow units): left of the
// canvas's visible area.
inline constexpr TKBounds TempComponentParking{-2500, 0, 1500, 270};

// Start-up (before any window): value, string, colour and enumeration
// editors, in flow units, without node, without parent, in a box at the
// parking place, marked as the in-place editors.
void CreateTempComponents();
// Exit: frees the four.
void FreeTempComponents();

// The shared editors (null before CreateTempComponents). An editor that was
// freed with a canvas it sat on is made again on the next call.
TKIOValueComponent* GTempValueComponent();
TKIOStringComponent* GTempStringComponent();
TKIOColorComponent* GTempColorComponent();
TKIOEnumComponent* GTempEnumComponent();

// Puts the four on Flow, the canvas of the active patch window, in the order
// value, string, colour, enumeration (each placed at its box bounds), and
// makes Patch the string editor's patch; Flow null takes them off the screen.
void AttachTempComponents(QWidget* Flow, TKPatch* Patch);
// An edit ended: the editor goes back to the parking place.
void ParkTempComponent(TKIOComponent* Editor);
// Flow's window goes: the editors on it are parked, taken off it and forget
// the handlers through which they reported to it.
void ReleaseTempComponents(QWidget* Flow);

}  // namespace zarn
