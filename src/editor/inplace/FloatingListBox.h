// TKFloatingListBox: a small pop-up list of 13-pixel rows that stays on top
// and inside its monitor; the enumeration editor's pull-down and the patch
// view's list of node names while typing. It draws its own rows (the
// current item dark, the pointed one light) and reports a choice through
// OnChoose.
#pragma once

#include <QScrollBar>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace zarn {

class TKFloatingListBox : public QWidget {
public:
    static constexpr int ItemHeight = 13;

    explicit TKFloatingListBox(QWidget* Owner);
    ~TKFloatingListBox() override;

    // A copy of List in its order; the width fits the widest item (and the
    // scroll bar when the items do not fit the current height).
    void SetItemList(const QStringList& List);
    void SetMaxRows(int N) { MaxHeight = N * ItemHeight; }
    // Shows the list at the screen point, kept inside the monitor holding it.
    void PopupAt(const QPoint& ScreenPoint);
    // PopupAt for Owner, the widget that chooses through it: the list hides
    // when Owner's window goes, hides or another window becomes active; with
    // ForgetChoice (a list that several windows share) it drops OnChoose then.
    void PopupFor(QWidget* Owner, const QPoint& ScreenPoint, bool ForgetChoice);
    // The item equal to Text, or the one Text would come before (Items are
    // sorted); the list scrolls so that it lies under the mouse.
    void SelectText(const QString& Text);
    // Item I becomes the selection, scrolled under the mouse as SelectText does.
    void SelectIndex(int I);
    void SelectNext();
    void SelectPrevious();
    void SetSelection(int I);
    QString GetSelectedText() const;
    void ChooseSelected();
    // The item under the mouse becomes the current one and is chosen.
    void ChooseItemAtMouse();
    void ScrollUp();
    void ScrollDown();
    int TopIndex() const { return FTopIndex; }
    void SetTopIndex(int I);
    // The item at a point of the list, -1 outside the items.
    int ItemAt(const QPoint& Pos) const;
    int VisibleRows() const { return height() / ItemHeight; }

    // The monitor rectangle a screen point lies on (a seam for tests; the
    // default asks Qt's screens).
    static std::function<QRect(const QPoint&)> MonitorRectAt;

    QStringList Items;
    int Selection = -1;
    int HoverIndex = -1;
    int MaxHeight = 0;
    std::function<void(const QString& Text)> OnChoose;
    QScrollBar* ScrollBar;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void UpdateScrollBar();
    bool ScrollBarShown() const { return Items.size() * ItemHeight > height(); }
    int SelectionUnderMouse() const;

    int FTopIndex = 0;
    QPoint FLastMovePos{-1, -1};
};

// The program's one list box of names offered while typing in a patch view
// (made on first use); FreeFloatingListBox at exit.
TKFloatingListBox* GFloatingListBox();
void FreeFloatingListBox();

}  // namespace zarn
