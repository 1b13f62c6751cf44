// TKIOColorComponent: the editor of colour spreads. A slice is one colour
// field dragged in HSV (horizontal: hue without limit; vertical: value; Ctrl:
// saturation; Shift: alpha), or five cells (the colour and one per channel)
// dragged and typed channel by channel in RGBA or HSVA. Drags measure the
// desktop-wide mouse's unbounded position, so they go on past the screen
// edge. Edits leave through OnChange.
#pragma once

#include <QLineEdit>

#include "editor/inplace/IOComponent.h"
#include "utils/ColorUtils.h"

namespace zarn {

class TKColorSubType;

enum TKColorChooserStyle : std::uint8_t { csHSVAField, csRGBASlider, csHSVASlider };

// A colour as the editor keeps it: alpha and three channels, (R, G, B) or
// (H, S, V).
struct TKColorRecord {
    double A = 0;
    double C1 = 0;
    double C2 = 0;
    double C3 = 0;
};

using TKColorChangeEvent = std::function<void(const TKColor& Color, std::int32_t SliceIndex)>;

class TKIOColorComponent : public TKIOComponent {
public:
    TKIOColorComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent);
    ~TKIOColorComponent() override;

    // Counts slices, not cells.
    void SetSliceCount(std::int32_t Count) override;
    // N slice columns: N x CellsPerSlice cell columns.
    void SetColumns(std::int32_t N) override;
    void SetSubType(TKSubType* ASubType) override;
    std::int32_t GetCapacity() const override;
    void ResetSliceFlags() override;
    void PrepareRedraw() override;
    void PaintSlice(std::int32_t P) override;
    void CommitEdit() override;

    void SetChooserStyle(TKColorChooserStyle Style);
    // The owner's write.
    void SetSliceColor(std::int32_t I, const TKColor& Color);
    // In HSV a channel is kept where the colour does not define it: the hue
    // of a grey, the saturation of black.
    void SetSliceRecord(std::int32_t I, const TKColorRecord& Rec);
    TKColorRecord ColorToRecord(const TKColor& Color) const;
    TKColor RecordToColor(const TKColorRecord& Rec) const;
    QString FormatChannel(const TKColorRecord& Rec, std::int32_t Cell, bool WithLabel) const;
    // The screen colour of cell Cell (0 the colour, 1..4 the channels).
    QColor CellColor(const TKColorRecord& Rec, std::int32_t Cell) const;

    std::vector<TKColorRecord> Colors;
    TKColorSubType* SubType = nullptr;
    TKColorChooserStyle ChooserStyle = csHSVAField;
    std::int32_t CellsPerSlice = 1;
    std::uint8_t EditInHSV = 1;
    std::uint8_t ShowValue = 1;
    double LastMouseX = 0;
    double LastMouseY = 0;
    QPoint PressCursorPos;
    QLineEdit* TextEdit = nullptr;
    TKColorChangeEvent OnChange;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void HitTest(int X, int Y);
    void ApplyRecord(const TKColorRecord& Rec);
    // The channel a cell edits (for drags and typing).
    double& Channel(TKColorRecord& Rec, std::int32_t Cell) const;
    void RightPress(QMouseEvent* Event);
    // Closes the typing; with Apply the typed number becomes the channel.
    void CommitText(bool Apply = true);
    void EndDrag();
    std::int32_t SlicesPerRow() const { return std::max(1, Columns / CellsPerSlice); }

    bool FDragging = false;
};

}  // namespace zarn
