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
// The nice value of a thread beside the frame: its work takes about a tenth
// of a core from a frame thread that wants it, and it is never starved. At
// idle priority (SCHED_IDLE) a machine whose cores other programs kept busy
// gave such a thread next to nothing: a transfer or a query ran into its
// deadline, and an ended thread was joined only once it was lifted again.
inline constexpr int KBesideTheFrameNice = 10;
// Puts the calling thread below the frame's (an unprivileged thread can only
// raise its nice value, never lower it: call it first thing in the thread).
void RunBesideTheFrame();
// Whether the calling thread runs below the frame (tests).
bool RunsBesideTheFrame();

}  // namespace zarn
