// TKRightClickNodeList, the node browser: two scrolling menus of every node
// the node factory knows, popped up around a point: on its left the nodes by
// category, on its right the nodes by name under their first letter; moving
// the mouse across the point switches between them. Resting on an entry shows
// the node's help text; a click hands its full name to the active patch view.
#pragma once

#include <QPoint>
#include <QRect>
#include <QTimer>
#include <functional>

#include "editor/ScrollingMenu.h"

namespace zarn {

class TKRightClickNodeList {
public:
    explicit TKRightClickNodeList(QWidget* Owner = nullptr);
    ~TKRightClickNodeList();
    TKRightClickNodeList(const TKRightClickNodeList&) = delete;
    TKRightClickNodeList& operator=(const TKRightClickNodeList&) = delete;

    // Both menus from the node factory (at creation and after a rescan).
    void Rebuild();
    void BuildCategoryMenu();
    void BuildAlphabeticMenu();
    void PopupAt(const QPoint& Point);
    // Pops up for Owner, which Choose calls into: the browser closes and
    // forgets Choose when Owner's window goes, hides or another one becomes
    // active.
    void PopupFor(QWidget* Owner, const QPoint& Point, std::function<void(const QString& Text)> Choose);
    void ClosePopup();
    // Shows the menu on the side of the anchor the cursor is on.
    void SwitchMenus();
    void NodeChosen(const QString& Text);
    void ShowNodeHelp(const QString& Text, TKScrollingMenu* Menu);

    // The cursor (a seam for tests).
    static std::function<QPoint()> CursorPos;

    QTimer SwitchTimer;
    TKScrollingMenu* AlphabeticMenu;
    TKScrollingMenu* CategoryMenu;
    std::function<void(const QString& Text)> OnChoose;
    bool Popped = false;
    int AnchorX = 0;
    int AnchorY = 0;
    bool ShowingCategory = true;
};

// The program's one node browser, made on first use (the main window asks
// for it at start-up); FreeRightClickNodeList at exit.
TKRightClickNodeList* GRightClickNodeList();
// Null when none was made.
TKRightClickNodeList* PeekRightClickNodeList();
void FreeRightClickNodeList();

}  // namespace zarn
