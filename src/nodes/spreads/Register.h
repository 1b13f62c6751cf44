// The spread generators' unit: creates the enumeration "SpreadAlignment" and
// registers the node classes of this family with the node factory, in a fixed
// order. Called from the program's unit table; nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist, creates "SpreadAlignment" (locked, in
// "All Enums"; nothing when it exists) and registers LinearSpread,
// CircularSpread, RandomSpread, GaussianSpread, PeakSpread, BarSpread and I, in
// this order, then the list operations and the spectral nodes. Creating them
// needs the predefined value sub-types (InitValueTypes).
void InitSpreadNodes();
// CAR, CDR, Cons, Reverse, Sort, Shift, SetSlice, InsertSlice and KeySort.
void InitListNodes();
// Indices, then Mean, MeanSquare, HarmonicMean, RootMeanSquare, Bounds,
// GeometricMean, Add (Value Spectral), Multiply (Value Spectral), Variance,
// AND (Boolean Spectral) and OR (Boolean Spectral).
void InitSpectralNodes();
// Unregisters and frees the enumeration (the classes stay registered for the
// factory's life).
void FinalizeSpreadNodes();

}  // namespace zarn

namespace zarn {

// GetSlice (Spreads), GetSlice (Color), GetSlice (String), GetSpread (Spreads), GetSpread (Color).
void InitSliceAccessNodes();

}  // namespace zarn
