// The program's units: each initializes once at start-up, in the fixed order
// of the table in Units.cpp, and finalizes in reverse order at exit. Nothing
// registers itself from a static initializer: the order is behaviour.
#pragma once

namespace zarn {

// Runs every unit's initialization in order. When one fails (an assertion of
// a start-up self-check), the units already initialized are finalized and the
// exception goes on to the caller.
void InitUnits();
// Runs the finalizations of the initialized units in reverse order.
void FinalizeUnits();

}  // namespace zarn
