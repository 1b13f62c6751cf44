// The spread generators' unit: creates the enumeration "SpreadAlignment" and
// registers the node classes of this family with the node factory, in a fixed
// order. Called from the program's unit table; nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist, creates "SpreadAlignment" (locked, in
// "All Enums"; nothing when it exists) and registers LinearSpread,
// CircularSpread, RandomSpread, GaussianSpread, PeakSpread, BarSpread and I, in
// this order. Creating them needs the predefined value sub-types (InitValueTypes).
void InitSpreadNodes();
// Unregisters and frees the enumeration (the classes stay registered for the
// factory's life).
void FinalizeSpreadNodes();

}  // namespace zarn
