// TKIOValueComponent: the editor of value spreads. Each visible slice holds a
// pair (X, Y); the advanced value IO box uses both, every other owner only Y.
// Under the right mouse button a slice behaves as an endless number box
// (relative vertical steps), a slider (absolute position), a toggle or a
// bang; a left double-click types a value; the wheel scrolls the slices.
// Edits leave through OnChangeX and OnChangeY only.
#pragma once

#include <functional>

#include <QLineEdit>
#include <deque>

#include "editor/inplace/IOComponent.h"

namespace zarn {

class TKValueSubType;

struct TKValuePair {
    double X = 0;
    double Y = 0;
};

enum TKSliderBehavior : std::uint8_t { sbEndless, sbSlider, sbToggle, sbBang };
enum TKSliderAlignment : std::uint8_t { saGrid, saNeighbourX, saNeighbourY, saNone };
enum TKSliderConstraints : std::uint8_t { scX, scY, scNone };
enum TKSliderStyle : std::uint8_t { ssNumberBox, ssVSlider, ssHSlider, ssToggle, ssBang };

// A first-in first-out queue of booleans.
class TKBooleanBuffer {
public:
    void Push(bool Value) { FItems.push_back(Value); }
    // The oldest value, removed; false (nothing removed) when empty.
    bool Pop();
    void Clear() { FItems.clear(); }
    bool IsEmpty() const { return FItems.empty(); }

private:
    std::deque<bool> FItems;
};

// The value reported for a spread index (visible index + SliceOffset).
using TKValueChangeEvent = std::function<void(std::int32_t SliceIndex, double Value)>;

class TKIOValueComponent : public TKIOComponent {
public:
    TKIOValueComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent);
    // Leaves the main loop's OnTick when a bang is still pending.
    ~TKIOValueComponent() override;

    void SetSubType(TKSubType* ASubType) override;
    void ResetSliceFlags() override;
    void PrepareRedraw() override;
    void PaintSlice(std::int32_t I) override;
    void CommitEdit() override;

    // The owner's range on top of the sub-type's (a sub-type must be bound).
    void SetMinimum(double Value);
    void SetMaximum(double Value);
    void ResetRange();
    void UpdateRange();
    // The owner's writes: when HitSlice is negative they only set it to 0;
    // otherwise a differing value is stored and its slice marked dirty.
    void SetSliceX(std::int32_t I, double X);
    void SetSliceY(std::int32_t I, double Y);
    double GetSliceX(std::int32_t I) const;
    double GetSliceY(std::int32_t I) const;
    QString GetSliceXText(std::int32_t I) const;
    QString GetSliceYText(std::int32_t I) const;
    void SetSliderStyle(TKSliderStyle Style);
    // Pops one pending bang value (subscribed to the main loop's OnTick).
    void PopClick(void* Sender, const TKVariant& Value);

    std::vector<TKValuePair> Values;
    TKValueSubType* SubType = nullptr;
    double UserMinimum = -1.7e308;
    double UserMaximum = 1.7e308;
    double Minimum = 0;
    double Maximum = 0;
    double RangeWidth = 0;
    double StepSize = 0;
    std::uint8_t Cyclic = 0;
    TKSliderBehavior SliderBehavior = sbEndless;
    TKSliderAlignment SliderAlignment = saGrid;
    TKSliderConstraints SliderConstraints = scX;
    TKSliderStyle SliderStyle = ssNumberBox;
    std::uint8_t ShowValue = 0;
    std::uint8_t ShowSlider = 0;
    std::uint8_t ShowConnections = 0;
    std::uint8_t ShowBackground = 0;
    std::uint8_t StickySlider = 0;
    std::uint8_t AllowMouseOffset = 0;
    std::uint8_t AlignDecimals = 0;
    std::int32_t HitSlice = 0;
    double MouseOffsetX = 0;
    double MouseOffsetY = 0;
    QPoint PressCursorPos;
    std::int32_t LastDragY = 0;
    std::int32_t WrapCountY = 0;
    QLineEdit* TextEdit = nullptr;
    TKBooleanBuffer Clicks;
    std::uint8_t ClickHandlerSubscribed = 0;
    TKValueChangeEvent OnChangeX;
    TKValueChangeEvent OnChangeY;
    // The text entry ended, whatever was typed (a text that is no number
    // changes nothing, and so reports no change).
    std::function<void()> OnTextDone;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SetSliceField(std::int32_t I, double TKValuePair::*Field, double Value);
    void HitTest(int X, int Y);
    // Offsets of slice I's values in pixels: from the cell's (grid) or the
    // editor's left, from the top.
    int XToPixel(std::int32_t I) const;
    int YToPixel(std::int32_t I) const;
    double PixelToValueX(int X) const;
    double PixelToValueY(int Y) const;
    void ChangeSliceX(double X);
    void ChangeSliceY(double Y);
    void RightPress(QMouseEvent* Event);
    void RightRelease(QMouseEvent* Event);
    void EndDrag();
    void EditInPlace(const QPoint& Pos);
    // Closes the typing; with Apply the typed number becomes the slice.
    void CommitText(bool Apply = true);
    void PaintSlider(std::int32_t I);
    void PaintConnections(std::int32_t I);
    void UnsubscribeClicks();

    bool FCursorHidden = false;
    bool FDragging = false;
};

}  // namespace zarn
