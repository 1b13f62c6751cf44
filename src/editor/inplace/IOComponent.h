// TKIOComponent: the base of the spread editors the program draws itself (the
// boxes of IO box nodes, the inspector rows, the shared in-place pin editors).
// It shows the visible part of one spread as a grid of cells, one slice per
// cell, paints the cells into a back buffer and copies the buffer to the
// screen, repainting only the cells whose slice changed. Subclasses decide
// what a cell looks like (PaintSlice) and what the mouse and keys do; an edit
// always leaves an editor through one of its change events, never by writing
// a pin.
//
// TKUserNameControl is the label under an IO box that shows its descriptive
// name.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QPainter>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/Events.h"
#include "core/runtime/Object.h"
#include "editor/QtText.h"

namespace zarn {

class TKNode;
class TKPatch;
class TKSubType;
class TKGlobalMouse;

// Colours the editors share (as the form library names them).
inline const QColor clBlack(0x00, 0x00, 0x00);
inline const QColor clWhite(0xFF, 0xFF, 0xFF);
inline const QColor clGray(0x80, 0x80, 0x80);
inline const QColor clSilver(0xC0, 0xC0, 0xC0);

// The editor font (DefaultFontName at DefaultFontSize, core/runtime/Object.h).
QFont DefaultEditorFont();

// What an editor asks of the flow-chart canvas it sits on in a patch view.
// The canvas widget (or the scroll area around its viewport) implements it.
class IKInPlaceCanvas {
public:
    virtual ~IKInPlaceCanvas() = default;
    // Flow-chart units (twips, under the canvas's zoom and scroll) to pixels
    // of the canvas widget the editors are children of.
    virtual int FlowToPixelX(int X) const = 0;
    virtual int FlowToPixelY(int Y) const = 0;
    // The canvas's background colour.
    virtual QColor FlowBackgroundColor() const = 0;
    // The canvas's zoom in percent (IO boxes grow and shrink with it).
    virtual int FlowZoomPercent() const { return 100; }
};
// The canvas Widget stands for: Widget itself or its parent (a scroll area
// around its viewport); null when neither is a canvas.
IKInPlaceCanvas* FindInPlaceCanvas(QWidget* Widget);

// The desktop-wide mouse the editors drag with (GGlobals' TKGlobalMouse), or
// null when there is none.
TKGlobalMouse* EditorGlobalMouse();
// Mouse capture for a drag (where the platform has one: the offscreen
// platform has none, and a shown editor gets the moves of its own press anyway).
void GrabEditorMouse(QWidget* Editor);
void ReleaseEditorMouse(QWidget* Editor);
// The desktop-wide mouse's unbounded position (the desktop's full height is
// 2, up is positive; wraps at the edges add up) while its hook runs; else
// Global normalised over the desktop.
QPointF EditorCyclePosition(const QPoint& Global);
// The cursor to the screen position: through the registered global input
// source when there is one, else Qt's cursor.
void SetEditorCursorPos(const QPoint& Pos);

class TKIOComponent;

// The descriptive name under an IO box: white on dark grey, takes no mouse.
class TKUserNameControl : public QWidget {
public:
    explicit TKUserNameControl(TKIOComponent* AEditor);
    void SetText(const QString& AText);
    // Places itself under its editor and repaints.
    void Repaint();
    QString Text;
    QRect TextRect;
    TKIOComponent* Editor;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

class TKIOComponent : public QWidget {
public:
    // Invisible, grid 1 x 1 x 1, painting enabled, parented to Parent (may be
    // null). Subclass constructors continue with SetSubType(nullptr),
    // SetConnected(false), their own parts and SetSliceCount(1).
    TKIOComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent);
    ~TKIOComponent() override;

    virtual void SetComponentMode(TKComponentMode Mode);
    virtual void UpdateBounds();
    virtual void SetSliceCount(std::int32_t Count);
    virtual void SetConnected(bool Value);
    virtual void SetColumns(std::int32_t Count);
    // Binds the editor to a pin's sub-type (null allowed).
    virtual void SetSubType(TKSubType* SubType) = 0;
    virtual std::int32_t GetCapacity() const;
    virtual void ResetSliceFlags();
    virtual void PrepareRedraw();
    // Paints visible slice I into its cell of BackBuffer.
    virtual void PaintSlice(std::int32_t I) = 0;
    virtual QColor GetBackgroundColor() const { return BackColor; }
    // Paints the dirty cells (all of them after Invalidate) into the back
    // buffer and brings the changed part to the screen.
    void Redraw();
    // Finishes an open text entry.
    virtual void CommitEdit() = 0;
    virtual void Invalidate() { FullRepaint = 1; }

    void SetRows(std::int32_t Count);
    void SetPages(std::int32_t Count);
    void SetBoxBounds(const TKBounds& Bounds);
    void SetSliceOffset(std::int32_t I);
    void SetEmpty(bool B);
    void SetTransparent(bool B);
    void SetUserName(const std::string& Name);
    // The box's font at zoom 100; an IO box in a patch view draws it
    // scaled by the view's zoom.
    void SetFont(const QString& FontName, int Size);
    // Fills CellRect for visible cell I.
    void GetCellRect(std::int32_t I);
    // Node is an IO box whose input pin is connected: the box only shows it.
    bool IsInputConnected() const;
    // Qt's parent change, with the user-name label following and the bounds
    // placed again.
    void SetParent(QWidget* Parent);
    bool IsSliceDirty(std::int32_t I) const {
        return I >= 0 && I < static_cast<std::int32_t>(SliceDirty.size()) && SliceDirty[I] != 0;
    }
    void MarkDirty(std::int32_t I) {
        if (I >= 0 && I < static_cast<std::int32_t>(SliceDirty.size())) SliceDirty[I] = 1;
    }

    std::uint8_t InFlowUnits = 0;
    std::uint8_t Connected = 0;
    std::int32_t Pages = 1;
    std::int32_t Rows = 1;
    std::int32_t Columns = 1;
    std::int32_t CellWidth = 0;
    std::int32_t CellHeight = 0;
    std::uint8_t FullRepaint = 1;
    TKComponentMode ComponentMode = cmHidden;
    TKNode* Node = nullptr;
    std::string UserName;
    TKUserNameControl* UserNameLabel = nullptr;
    std::uint8_t ShowGrid = 0;
    std::uint8_t ShowSliceIndex = 0;
    std::int32_t SliceOffset = 0;
    std::uint8_t Empty = 0;
    std::uint8_t IsInPlaceEditor = 0;
    std::uint8_t PaintingEnabled = 1;
    std::uint8_t Transparent = 0;
    TKPatch* Patch = nullptr;
    // (SliceIndex): Alt with a right press over a slice.
    std::function<void(std::int32_t SliceIndex)> OnAltClick;
    QImage BackBuffer;
    QFont Font;
    QColor BackColor = clSilver;
    QColor LineColor = clGray;
    QColor TextColor = clBlack;
    TKBounds BoxBounds;
    std::int32_t LineHeight = 0;
    QRect CellRect;
    std::int32_t VisibleCount = 0;
    std::vector<std::uint8_t> SliceDirty;
    std::uint8_t MoveHandled = 0;
    std::int32_t HitCell = -1;
    // Cells painted by the last Redraw (to see that painting stays incremental).
    std::int32_t LastPaintedCells = 0;

protected:
    // VisibleCount := Visible; on a change the cells are sized again, the next
    // Redraw paints everything and the slice arrays follow.
    void ApplyVisibleCount(std::int32_t Visible);
    // The back buffer's painter while cells are painted (PaintSlice draws here).
    QPainter* Canvas = nullptr;

    void RecalcCellSize();
    // The painter work of a cell: text in a rectangle with DrawCellText's
    // flags, the frame of a rectangle in LineColor.
    void FrameCell(const QRect& R, const QColor& Color);
    // The index text of slice I ("7| ") at the left of R, bottom aligned; its width.
    int PaintSliceIndex(const QRect& R, std::int32_t I);
    // Mouse messages handed on to the parent at parent coordinates (the patch
    // view keeps tracking and selecting over boxes).
    void PostToParent(QEvent::Type Type, const QPoint& Pos, Qt::MouseButton Button, Qt::MouseButtons Buttons,
                      Qt::KeyboardModifiers Modifiers);
    // The same at a point of the parent.
    void PostToParentAt(QEvent::Type Type, const QPoint& ParentPos, Qt::MouseButton Button,
                        Qt::MouseButtons Buttons, Qt::KeyboardModifiers Modifiers);
    // The left press every editor passes on: focus, to the front, the press
    // to the parent. The second press of a double-click is not passed on: the
    // editor's double-click handling runs instead.
    void PassLeftPress(QMouseEvent* Event);
    // The wheel of the value, string and colour editors: ignored in flow
    // units, else the slice offset one up or down.
    void WheelSliceOffset(QWheelEvent* Event);
    // The hidden one-line edit a value or a channel is typed into; its events
    // come to this editor's eventFilter.
    QLineEdit* CreateTextEdit();
    // The line edit's events: Enter commits and hands the focus to the
    // parent, losing the focus commits, Escape closes the edit and applies
    // nothing (Commit(Self, false)). True when the event was taken.
    bool TextEditEvent(QEvent* Event, void (*Commit)(TKIOComponent* Self, bool Apply));
    // The cell under a point: ((y - 1) div CellHeight) x Columns + (x - 1) div
    // CellWidth, at most Limit - 1.
    std::int32_t CellAt(const QPoint& P, std::int32_t Limit) const;

    void paintEvent(QPaintEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    // A left release goes to the parent too, so that the patch view's gesture
    // that began with the passed-on press ends.
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    bool event(QEvent* Event) override;
    // A text edit of the editor's (one it watches) shown for typing is an
    // edit in progress of its window: bound to the editor until it hides, so
    // that the window's close, a change of its mode and a quit commit it
    // (CommitEdit) as a switch to another window does.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The last left press (for double-clicks), and whether its double-click
    // was handled here already.
    QElapsedTimer FLastLeftPress;
    QPoint FLastLeftAt;
    bool FDoubleClickDone = false;
    // The window system asked for a picture the buffer does not hold yet.
    bool FNeedsFullPaint = true;
    // In a box and shown when the parent was taken away: shown again on the next parent.
    bool FWasShownBeforeDetach = false;
    // The font SetFont chose, before the zoom, and the zoom it is drawn at.
    QString FFontName;
    int FFontSize = 0;
    int FFontZoom = 100;
    // Font := the chosen font at Zoom percent.
    void ApplyFontZoom(int Zoom);
    // The user-name label's font at the same zoom.
    void ScaleUserNameFont();
    // Redraw's work into the back buffer; the changed rectangle (empty when nothing).
    QRect PaintBuffer();
    void PaintEmptyMark();
};

// Text inside a rectangle the way the editors draw cell texts.
enum TKCellTextFlags : std::uint32_t {
    ctLeft = 0,
    ctRight = 0x0001,
    ctBottom = 0x0002,
    ctSingleLine = 0x0004,
    ctEndEllipsis = 0x0008,
    ctPathEllipsis = 0x0010,
    ctWordBreak = 0x0020,
    ctExpandTabs = 0x0040,
};
// Draws Text (Unicode) in R with Painter's font and pen. Single-line text
// honours ctBottom; word-broken text starts at the top. ctExpandTabs: tab
// stops every 12 average character widths. Returns the width the text took.
int DrawCellText(class QPainter& Painter, const QRect& R, const QString& Text, std::uint32_t Flags);
// A path shortened in its middle to fit Width: the first folder, "...", then
// as much of the end as fits (the file name stays whole when it can).
QString PathEllipsis(const QString& Path, const class QFontMetrics& Metrics, int Width);

}  // namespace zarn
