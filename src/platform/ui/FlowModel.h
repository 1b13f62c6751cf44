// The flow-chart canvas's object model, without a window: what the canvas
// shows (scroll and zoom), the boxes and links drawn on it, the selection,
// hit tests, and the canvas's own mouse behaviour (click selection, dragging
// selected boxes, stretching link points through handles, rubber-band
// selection), which ends in a "last user action" the patch view reads back.
// KFlowCanvas (FlowCanvas.h) paints the model and feeds it the mouse in flow
// units. All positions are flow units (twips, FlowCoords.h).
#pragma once

#include <QImage>
#include <QRgb>
#include <Qt>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/FlowCoords.h"

namespace zarn {

class KFlowLink;

struct KFlowPoint {
    float X = 0;
    float Y = 0;
    bool operator==(const KFlowPoint&) const = default;
};

// Outline styles of a box: solid, or none.
inline constexpr std::int32_t KOutlineSolid = 0;
inline constexpr std::int32_t KOutlineNone = 5;

// A box: a node, a pin, the loose end of a link being drawn, a placeholder.
class KFlowBox {
public:
    float Left = 0;
    float Top = 0;
    float Width = 0;
    float Height = 0;
    // Windows-1252 text, drawn at the box's left, centred vertically.
    std::string Text;
    std::string FontName;
    std::int32_t FontSize = 7;
    std::string Key;
    std::int32_t Tag = -1;
    bool Selected = false;
    bool Hidden = false;
    bool Transparent = false;
    // Whether clicks and the rubber band select it and it can be dragged.
    bool Selectable = true;
    std::int32_t OutlineStyle = KOutlineSolid;
    // Drawn stretched over the box (none: nothing).
    QImage Picture;
    // The canvas's copy of Picture at the size it was last drawn.
    QImage ScaledPicture;
    qint64 ScaledFrom = 0;
    Qt::CursorShape Cursor = Qt::ArrowCursor;
    // Two flags of the canvas's own (cleared on the link dummy).
    std::uint8_t Flags = 3;
    bool MarkedForRemoval = false;

    std::vector<KFlowLink*> InLinks;
    std::vector<KFlowLink*> OutLinks;

    bool Contains(float X, float Y) const { return X >= Left && X < Left + Width && Y >= Top && Y < Top + Height; }
    KFlowPoint Center() const { return {Left + Width / 2, Top + Height / 2}; }
};

// Link geometry styles.
inline constexpr std::int32_t KLinkPolyline = 0;
inline constexpr std::int32_t KLinkBezier = 1;
inline constexpr std::int32_t KLinkVHV = 4;
// Link flags: a drawn link (a line on the canvas between pins) has all three;
// the joining links of pin boxes have none and are never drawn or hit.
inline constexpr std::uint8_t KLinkDrawn = 1;
inline constexpr std::uint8_t KLinkSelectable = 2;
inline constexpr std::uint8_t KLinkStretchable = 4;
inline constexpr std::uint8_t KLinkAllFlags = 7;

class KFlowLink {
public:
    KFlowBox* Org = nullptr;
    KFlowBox* Dst = nullptr;
    // The ends are the first and the last point; the rest are bend points.
    std::vector<KFlowPoint> Points;
    std::int32_t LinkStyle = KLinkPolyline;
    // Line style: 0 solid, 1 solid and thin (what drawn links normally use).
    std::int32_t DrawStyle = 0;
    std::int32_t DrawWidth = 1;
    QRgb ForeColor = qRgb(0, 0, 0);
    bool Hidden = false;
    bool Selected = false;
    // The patch view's hidden-when-locked flag.
    std::int32_t HiddenWhenLocked = 0;
    std::uint8_t Flags = KLinkAllFlags;

    KFlowBox* Other(const KFlowBox* Box) const { return Box == Org ? Dst : Org; }
    bool IsDrawn() const { return (Flags & KLinkDrawn) != 0; }
};

// What the pointer is over.
enum class KFlowArea : std::uint8_t { Nothing, Node, Link, LinkHandle };
// What the user's last mouse gesture did to the drawing.
enum class KFlowUserAction : std::uint8_t { None, NodesMoved, LinkStretched };

class KFlowModel : public TKFlowViewport {
public:
    KFlowModel() = default;
    KFlowModel(const KFlowModel&) = delete;
    KFlowModel& operator=(const KFlowModel&) = delete;
    virtual ~KFlowModel();

    // --- objects ------------------------------------------------------------------------
    KFlowBox* AddBox(float Left, float Top, float Width, float Height);
    // The box and its links go.
    void RemoveBox(KFlowBox* Box);
    // Removes every box marked for removal (with their links).
    void DeleteMarked();
    // While held, DeleteMarked only collects: many boxes leaving one by one
    // (a whole view closing) are removed in one pass at the release.
    void HoldDeletes() { ++FDeleteHold; }
    void ReleaseDeletes() {
        if (FDeleteHold > 0 && --FDeleteHold == 0) DeleteMarked();
    }
    // A link from Org to Dst, its ends at the boxes' centres.
    KFlowLink* AddLink(KFlowBox* Org, KFlowBox* Dst);
    void RemoveLink(KFlowLink* Link);
    // Link goes to another destination box (its last point stays).
    void SetLinkDst(KFlowLink* Link, KFlowBox* Dst);
    // Swaps origin and destination and reverses the points.
    void ReverseLink(KFlowLink* Link);
    void Clear();

    const std::vector<std::unique_ptr<KFlowBox>>& Boxes() const { return FBoxes; }
    const std::vector<std::unique_ptr<KFlowLink>>& Links() const { return FLinks; }
    // Boxes and links together, as the debug round robin counts them.
    std::int32_t ObjectCount() const { return static_cast<std::int32_t>(FBoxes.size() + FLinks.size()); }
    KFlowBox* FindByKey(const std::string& Key) const;

    // --- selection ----------------------------------------------------------------------
    std::vector<KFlowBox*> SelectedBoxes() const;
    std::vector<KFlowLink*> SelectedLinks() const;
    void SelectAll();
    void DeselectAll();

    // --- hit tests (flow units; Tolerance: how near a link must pass) ----------------
    // The topmost shown box at the point (pins lie above nodes).
    KFlowBox* BoxAt(float X, float Y) const;
    // The topmost drawn, shown link passing within Tolerance of the point.
    KFlowLink* LinkAt(float X, float Y, float Tolerance) const;
    // A handle of a selected link near the point: its point index, or -1.
    std::int32_t HandleAt(const KFlowLink* Link, float X, float Y, float Tolerance) const;
    // Updates the pointed box, link and area for the point.
    void Point(float X, float Y, float Tolerance);
    KFlowBox* PointedBox() const { return FPointedBox; }
    KFlowLink* PointedLink() const { return FPointedLink; }
    KFlowArea PointedArea() const { return FPointedArea; }
    KFlowUserAction LastUserAction() const { return FLastAction; }

    // --- the canvas's own mouse behaviour (flow units) ----------------------------------
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, float X, float Y, float Tolerance);
    void MouseMove(float X, float Y);
    void MouseUp(Qt::MouseButton Button, float X, float Y);
    // The rubber band in progress (flow units), or false.
    bool RubberBand(float& Left, float& Top, float& Right, float& Bottom) const;
    bool IsDragging() const { return FDrag != KDrag::None; }

    // The rectangle around every shown box (empty model: all zero).
    void Extent(float& Left, float& Top, float& Right, float& Bottom) const;

    // --- properties ------------------------------------------------------------------------
    bool SelectMode = true;
    bool CanMoveNode = true;
    bool DisplayHandles = false;
    std::int32_t xGrid = 150;
    std::int32_t yGrid = 150;
    // The window colour, as the canvas control had it.
    QRgb BackColor = qRgb(255, 255, 255);
    bool LogicalOnly = false;
    // Bumped on every change worth a repaint.
    std::uint64_t Generation = 0;
    void Changed() { ++Generation; }

    // Zoom is at least 1 percent and at most KMaxZoom; other values are refused.
    static constexpr std::int32_t KMaxZoom = 2000;
    bool SetZoom(std::int32_t X, std::int32_t Y);
    void SetScroll(float X, float Y);

private:
    enum class KDrag : std::uint8_t { None, Boxes, Handle, Band };
    void Unlink(KFlowLink* Link);
    void MoveSelection(float Dx, float Dy);

    std::vector<std::unique_ptr<KFlowBox>> FBoxes;
    std::vector<std::unique_ptr<KFlowLink>> FLinks;
    KFlowBox* FPointedBox = nullptr;
    KFlowLink* FPointedLink = nullptr;
    KFlowArea FPointedArea = KFlowArea::Nothing;
    KFlowUserAction FLastAction = KFlowUserAction::None;
    KDrag FDrag = KDrag::None;
    std::int32_t FDeleteHold = 0;
    KFlowPoint FPress;
    KFlowPoint FLast;
    KFlowLink* FDragLink = nullptr;
    std::int32_t FDragHandle = -1;
    bool FMoved = false;
};

}  // namespace zarn
