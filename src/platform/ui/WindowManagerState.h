#pragma once
// A window's state as the window manager has it (on X11 the window's
// _NET_WM_STATE, read from the server), and requests to change it that do
// not go through the toolkit's idea of the state.
//
// The toolkit keeps its own copy of a window's state and sends a request only
// when that copy differs from the state asked for, and it reports a change of
// the window manager's state only when it differs from the last one it
// reported. A window unmapped and mapped again while the window manager had
// not yet answered came back with the old full-screen state, and the toolkit,
// which had reported full screen before, reported nothing: from then on it
// took the window for one in a window while it covered the screen, and every
// request to leave full screen was no request.
#include <QRect>
#include <QWindow>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace zarn {

// Whether the window manager has the window in full screen now; nothing when
// that cannot be known (not on X11, no native window yet).
std::optional<bool> WindowManagerFullScreen(const QWindow* Window);

// Asks the window manager to put the window in full screen or take it out of
// it: an add or a remove, never a toggle, so asking twice does no harm. The
// request goes through the toolkit's own connection, after every request the
// toolkit made before. False when there is no window manager to ask (not on
// X11, no native window).
bool AskWindowManagerFullScreen(const QWindow* Window, bool On);

// Asks the window manager where a mapped window is, with a request that
// changes nothing; its answer (Placed of WatchWindowManagerPlacement) comes
// after every placement it made before it read the request. False when there
// is no window manager to ask (not on X11, no native window).
bool AskWindowManagerForPlace(const QWindow* Window);

// Changed runs (from the event loop, with the native window's id) whenever
// the window manager changes the state of one of the program's windows or
// maps one. One watcher for the program: a second call replaces the first.
void WatchWindowManagerState(std::function<void(WId)> Changed);

// Placed runs (from the event loop, with the native window's id and its
// client area on the screen in native pixels) whenever the window manager
// tells one of the program's windows where it is. One watcher for the program.
void WatchWindowManagerPlacement(std::function<void(WId, QRect)> Placed);

}  // namespace zarn
