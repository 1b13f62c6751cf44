// Threads that work beside the frame (a transfer's parsing, a server's
// requests, a database answer's conversion) run below the frame's thread: on
// a machine whose cores are busy, their work waits while a frame runs, never
// the other way round, however many of them there are.
#pragma once

#include <thread>

namespace zarn {

// Sets the C library's allocator up for many threads beside the frame; call
// once at start, before threads are made:
// - every thread gets an arena of its own. A thread at idle priority that
//   shares the frame thread's arena holds its lock while a hundred others
//   take turns with it, and the frame waits for the lock: 100 request
//   threads parsing header lines held frames for half a second on a busy
//   core. The library's default shares arenas beyond eight a core.
// - blocks of a megabyte and more go back to the system when freed. The
//   library's default keeps up to 32 MB a freed block could leave in each
//   arena: 100 bodies refused at 16 MB left the process 3 GB, where the
//   bodies it kept took 1.3.
void SetUpAllocatorForThreads();
// Puts the calling thread at idle priority (SCHED_IDLE).
void RunBesideTheFrame();
// Puts Thread at idle priority; set by its maker, so that a LiftForJoin
// always comes after it.
void PutBesideTheFrame(std::thread& Thread);
// Lifts Thread back to normal priority before a join: a busy machine would
// otherwise keep an idle thread from ending while the joiner waits.
void LiftForJoin(std::thread& Thread);
// Whether the calling thread runs at idle priority (tests).
bool RunsBesideTheFrame();

}  // namespace zarn
