// node-probe: runs one node on its own, headless, and prints its outputs.
//
//     node-probe "FULL NODE NAME" [--pin "PIN NAME=COMMA TEXT"]... [--enum "PIN NAME=ENUMERATION"]...
//                [--frames N] [--frame-time SECONDS]
//     node-probe --pins "FULL NODE NAME"
//     node-probe --list
//
// Creates the node by its full name through the node factory, sets each named
// input or configuration pin from the comma text of its values (as a PIN edit
// action does: one slice per item), in the order given, runs N frames (default
// 1) of the main loop with a fixed frame time (default 1/120 s), and prints
// every output after the last frame as "Pin Name: comma text", one pin a line,
// in pin order (hidden outputs, the templates of pin groups, are left out):
//
//     node-probe "LinearSpread (Spreads)" --pin "Spread Count=4"
//     Output: -0.375,-0.125,0.125,0.375
//
// The outputs are read as a patch reads them: each value, string, colour or
// enumeration output is linked to an input of its kind, and what that input
// reads after each frame is printed (other outputs are read directly). An
// output whose count held over the last two frames but reached its linked
// input otherwise is reported on the error stream.
//
// "--pin" splits at the last "=" whose left part names a pin of the node, so
// names that hold "=" ("Play (0=pause, 1=play)=1") can be set.
//
// "--enum" gives an enumeration pin a registered enumeration (as a link to a
// pin of it would), before any value is set; an enumeration output prints a
// second line "Pin Name (ordinals): ..." with its stored indices, which show
// also where the entry text is "(nil)".
//
// "--pins" prints every pin of the node as created, in pin order, one a line:
// "DIRECTION<tab>KIND<tab>NAME<tab>COMMA TEXT", where DIRECTION is
// configuration, input or output ("hidden output" and so on for the hidden
// templates of pin groups, which no patch sees), KIND is value, string, color, enumeration
// or node with the sub-type's name in parentheses, and COMMA TEXT the slices
// the pin holds before any frame (its default).
//
// "node-probe --list" prints the full name of every node class it knows, one
// a line: every class the program registers headless.
//
// Names (of classes, pins, sub-types, enumerations and their entries) are
// printed in UTF-8 everywhere (outputs, --pins, --list, errors and log lines)
// and taken in UTF-8 or in Windows-1252, the program's own code page. Other
// values are no names: a "--pin" text reaches the pin byte for byte, as a PIN
// action's values do, and the values printed are the bytes the pins hold.
//
// Log entries go to the error stream. Exit codes: 0 done; 1 an unknown node
// or pin name, or a failure while running; 2 a malformed command line.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zarn {

// Arguments without the program name. Creates the process-wide singletons the
// node units need and frees them again before it returns.
int RunNodeProbe(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// The units initialized once for many probes in one process (a walk over
// every node class); each Run is one node-probe command line. The units are
// finalized when the session ends. One session at a time.
class TKNodeProbeSession {
public:
    TKNodeProbeSession();
    ~TKNodeProbeSession();
    TKNodeProbeSession(const TKNodeProbeSession&) = delete;
    TKNodeProbeSession& operator=(const TKNodeProbeSession&) = delete;
    int Run(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

private:
    struct TKState;
    std::unique_ptr<TKState> FState;
};

}  // namespace zarn
