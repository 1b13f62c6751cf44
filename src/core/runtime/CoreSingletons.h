// The core singletons every node unit needs before it registers anything.
#pragma once

namespace zarn {

// Makes sure GClock, GMainloop, GLog, GNodeFactory and GGlobals (with
// GApplication) exist, created in that order; each creation writes
// "creating G..." to the start-up log. Node units call it first; the last
// unit of the start-up order calls it too.
void EnsureCoreSingletons();

// Frees them in reverse order (GGlobals and GApplication, GNodeFactory, GLog,
// GMainloop, GClock): unit finalization and tests. Nothing happens for those
// that do not exist.
void DestroyCoreSingletons();

}  // namespace zarn
