// Hand-over of work from other threads to the GUI thread. A socket thread, a
// device driver or any other worker posts a function; the GUI thread runs the
// posted functions in posting order when it drains them: the main loop at the
// start of every frame, the program also from Qt's queue (so reports arrive
// while the loop idles), tests by calling DrainPosted themselves.
#pragma once

#include <cstddef>
#include <functional>

namespace zarn {

// Queues Fn for the GUI thread. Any thread; never runs Fn itself.
void MainThreadPost(std::function<void()> Fn);

// Runs every function posted so far, in posting order, on the calling thread
// (the GUI thread). A function posted while draining waits for the next drain.
// An exception of a posted function is logged as a warning; the others still
// run. Answers the number of functions run.
std::size_t DrainPosted();

// The number of functions waiting. Any thread.
std::size_t PostedCount();

// Called (on the posting thread) after every post, so that an event loop can
// schedule a drain of its own; null: nothing. The program sets one that queues
// a DrainPosted call on Qt's queue.
using TKPostWaker = void (*)();
void SetPostWaker(TKPostWaker Waker);

}  // namespace zarn
