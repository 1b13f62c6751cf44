// Shared pop-ups serve one window at a time: the list of node names while
// typing, the node browser, an in-place editor's pull-down list or text
// window. Each calls back into the widget that opened it, and outlives it.
//
// A pop-up in use is therefore bound to that widget (its owner). When the
// dock form holding the owner goes or hides, the pop-up's Close runs: it hides
// the pop-up and drops every handler that reaches the owner. A pop-up that
// follows the active window closes as well when another form becomes active.
// Dock forms report these moments themselves (TKDockForm); a form that frees
// widgets of its own before its dock form's destructor runs reports earlier.
#pragma once

#include <functional>

class QWidget;

namespace zarn {

// Popup: any key naming the pop-up (one binding per pop-up; a new one
// replaces the old without closing). Close must not touch the owner (it may
// run while the owner is being destroyed).
void BindPopup(const void* Popup, QWidget* Owner, std::function<void()> Close, bool FollowsActiveWindow = true);
// The pop-up closed by itself: no longer bound (nothing runs).
void UnbindPopup(const void* Popup);
// The owner the pop-up is bound to (null when unbound or the owner is gone).
QWidget* PopupOwner(const void* Popup);
// Form goes or hides: the pop-ups bound to it or to a widget inside it (or to
// a widget already gone) close.
void ClosePopupsOf(const QWidget* Form);
// Form became the active window: the pop-ups that follow the active window
// close unless their owner lies inside Form.
void ClosePopupsOutside(const QWidget* Form);

}  // namespace zarn
