// TKIOEnumComponent: the editor of enumeration spreads. A cell shows its
// slice's entry as a pull-down field (a right press opens a list of all
// entries) or as the whole list of entries with the current one dark (a
// right release on an entry chooses it); the wheel steps through the
// entries. Edits leave through OnChange.
#pragma once

#include "editor/inplace/FloatingListBox.h"
#include "editor/inplace/IOStringComponent.h"

namespace zarn {

class TKEnumSubType;

enum TKEnumStyle : std::uint8_t { esPullDown, esList };

class TKIOEnumComponent : public TKIOComponent {
public:
    TKIOEnumComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent);
    ~TKIOEnumComponent() override;

    void SetConnected(bool Value) override;
    void SetSubType(TKSubType* ASubType) override;
    void ResetSliceFlags() override;
    void PaintSlice(std::int32_t I) override;
    void CommitEdit() override;
    void Invalidate() override;

    // The owner's write: the entry index of Name (-1 when the sub-type lacks
    // it); when HitSlice is negative it only sets it to 0.
    void SetSliceValue(std::int32_t I, const std::string& Name);
    // The entries were added, removed or renamed.
    void MarkEntriesChanged(void* Sender, const TKVariant& Value);
    // The sub-type is going away: the editor lets go of it.
    void SubTypeDestroyed(void* Sender, const TKVariant& Value);

    std::vector<std::int32_t> Ordinals;
    TKEnumSubType* SubType = nullptr;
    TKEnumStyle EnumStyle = esPullDown;
    std::int32_t HitSlice = 0;
    std::int32_t HoverEntry = 0;
    TKFloatingListBox* PullDownList = nullptr;
    std::uint8_t EntriesChanged = 1;
    QColor CellColor = clSilver;
    QColor CellTextColor = clBlack;
    QColor CellLineColor = clGray;
    QColor EntryColor = clSilver;
    QColor CurrentEntryColor = clGray;
    TKStringChangeEvent OnChange;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

private:
    void HitTest(int X, int Y);
    void HitEntry(int Y);
    void RightPress(QMouseEvent* Event);
    void ChooseEntry(const std::string& Name);
    void ListChosen(const QString& Text);
    std::int32_t EntryCount() const;
    void Unsubscribe();
};

}  // namespace zarn
