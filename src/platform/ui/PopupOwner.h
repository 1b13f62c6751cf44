// Shared pop-ups serve one window at a time: the list of node names while
// typing, the node browser, the effect editor's function list, an in-place
// editor's pull-down list or text window. Each calls back into the widget
// that opened it, and outlives it. Typing in a box and an in-place editor on
// a pin are edits in progress of the same kind: they belong to a window.
//
// A pop-up in use is therefore bound to that widget (its owner). When the
// user closes the window holding the owner, hides it, changes its mode or
// quits, the pop-up ends as a switch to another window ends it: its Commit
// (when it has one) writes what it holds, then its Close hides it and drops
// every handler that reaches the owner. A pop-up that follows the active
// window ends as well when another form becomes active. When the owner's
// form hides, changes mode or is destroyed in the middle of something else
// (a node deleted, a patch closing), only Close runs: nothing is written
// into a window that goes.
// Dock forms report these moments themselves (TKDockForm); a form that frees
// widgets of its own before its dock form's destructor runs reports earlier.
#pragma once

#include <functional>

class QWidget;

namespace zarn {

// Popup: any key naming the pop-up (one binding per pop-up; a new one
// replaces the old without closing). Close must not touch the owner (it may
// run while the owner is being destroyed); Commit runs only while the owner
// is whole, before Close.
void BindPopup(const void* Popup, QWidget* Owner, std::function<void()> Close, bool FollowsActiveWindow = true,
               std::function<void()> Commit = {});
// The pop-up closed by itself: no longer bound (nothing runs).
void UnbindPopup(const void* Popup);
// The owner the pop-up is bound to (null when unbound or the owner is gone).
QWidget* PopupOwner(const void* Popup);
// The user closes, hides or changes the mode of Form: the pop-ups bound to it
// or to a widget inside it commit and close (those of a widget already gone
// only close).
void ClosePopupsOf(const QWidget* Form);
// Form goes, hides or changes mode in the middle of something else: the
// pop-ups bound to it or inside it close without committing.
void DropPopupsOf(const QWidget* Form);
// Form became the active window: the pop-ups that follow the active window
// commit and close unless their owner lies inside Form.
void ClosePopupsOutside(const QWidget* Form);
// The program quits: every pop-up commits and closes, so the questions
// about modified patches see what was being typed.
void CloseAllPopups();

}  // namespace zarn
