// The program's units: each initializes once at start-up, in the fixed order
// of the table in Units.cpp, and finalizes in reverse order at exit. Nothing
// registers itself from a static initializer: the order is behaviour.
#pragma once

#include <span>

namespace zarn {

// Which units run: the whole program, or what every headless tool runs (every
// unit but those that need the program's own start or a display), so that the
// tools know every node class the program registers.
enum TKUnitSet { usProgram, usHeadless };

struct TKUnit {
    const char* Name;
    void (*Initialize)();
    void (*Finalize)();  // null: nothing to undo
    // Part of every headless run (the command-line tools): false for the units
    // that need the program's own start (its command line, the hand-over to a
    // running instance, the splash) or a display.
    bool Headless = true;
};

// Runs the initialization of every unit of the set, in order, then the units
// of Tail (the program's editor, which the headless tools do not link). When
// one fails (an assertion of a start-up self-check), the units already
// initialized are finalized and the exception goes on to the caller.
void InitUnits(TKUnitSet Set = usProgram, std::span<const TKUnit> Tail = {});
// Runs the finalizations of the initialized units in reverse order.
void FinalizeUnits();
// Closes every patch and frees the patch layer, as the program's quit does
// before the units finalize: nodes give back what they hold in a unit's
// libraries (textures, devices) while those still exist. For the tools that
// run patches and end without the quit.
void ClosePatchLayer();

}  // namespace zarn
