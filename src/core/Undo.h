// Undo and redo of patch edits.
//
// Undo performs the reverse of the newest step in effect (assembled from the
// history, ActionsReverse.cpp); redo performs the next undone step again.
// Steps recorded in quick succession (a node dragged across the patch gives
// one step per mouse move) are undone and redone as a group: the first step at
// once, the following ones replayed by the main loop's tick, faster than they
// were made, until a gap of at least GroupWindow is met.
#pragma once

#include <cstdint>

namespace zarn {

class TKAction;
class TKPatchClass;

// Ends a reverse built from an incomplete history: a PIN whose earlier values
// were found for some slices only keeps those values, in the order of their
// slice indices (value i for slice index i); one with none found carries no
// values, so performing the reverse never writes made-up values.
void FinishReverseValues(TKAction* Reverse);

}  // namespace zarn
