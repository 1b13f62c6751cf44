// Threads that work beside the frame (the socket loop, a transfer's parsing,
// a server's requests, a database answer's conversion)
// run below the frame's thread: on a core both want, the frame's gets the
// larger share, while other programs' busy processes leave them a share that
// still ends their work.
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
// - blocks from KOwnMappingFrom on are mappings of their own, which go back
//   to the system when freed. The library's default keeps up to 32 MB a
//   freed block could leave in each arena: 100 bodies refused at 16 MB left
//   the process 3 GB, where the bodies it kept took 1.3. From a megabyte on
//   was not enough: four texture queues that filled the device, turning
//   their textures over (each level a block of 64 KB to 1 MB, and the
//   driver's copy of each texture), left the main arena holding 1.2 GB
//   freed beside 1.1 GB in use after five minutes, resident memory climbing
//   all the while; the holes between blocks still held are never given back.
// The program calls it first thing; the network nodes again before their threads.
void SetUpAllocatorForThreads();
// 64 KB: what the memory account counts as a large block (KAlwaysGranted).
inline constexpr int KOwnMappingFrom = 64 << 10;
// The nice value of a thread beside the frame: the frame's thread outweighs
// each such thread about two and a half to one (weights 1024 and 423), and
// beside other programs' busy processes (nice 0) such a thread still gets
// about half of what one of them gets. Measured on one core beside four busy
// processes: a thread at nice 0 got 20% of the core, at nice 4 9.3%, at nice
// 10 2.5%; beside one thread at nice 4 the frame's kept 69% (90% at nice 10).
// At nice 10 (and before that at idle priority) a machine whose cores other
// programs kept busy gave such a thread next to nothing: a transfer or a
// query ran into its deadline, and an ended thread was
// joined only once it was lifted again. (Raising the frame's thread instead
// needs a privilege a user's program does not have.)
inline constexpr int KBesideTheFrameNice = 4;
// Puts the calling thread below the frame's (an unprivileged thread can only
// raise its nice value, never lower it: call it first thing in the thread).
void RunBesideTheFrame();
// Whether the calling thread runs below the frame (tests).
bool RunsBesideTheFrame();

}  // namespace zarn
