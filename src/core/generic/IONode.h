// TKIONode: the base of the IO boxes, the nodes through which a user types
// values into a patch and watches them flow, and through which a patch shows
// its own pins (a named box whose pin has no link in the patch). A main input
// and output joined by jumper 0, configuration pins for the grid and font,
// three slice-count modes, sub-type following in both directions, the
// per-frame refresh of the editor, and edits that become undoable PIN actions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/generic/IOEditor.h"
#include "core/node/Node.h"
#include "core/patch/Patch.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

enum TKSliceCountMode : std::int32_t {
    scmInput = 0,          // the input's count; the output is bypassed (jumper 0 on)
    scmColsRowsPages = 1,  // the grid's capacity
    scmMaximum = 2,        // the larger of both
};
// "SliceCountMode": Input, ColsRowsPages, Maximum; made by InitIONodes.
extern TKEnumSubType* GSliceCountModeSubType;

class TKIONode : public TKBigNode, public IKIOBox {
public:
    TKIONode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;
    TKPin* GetIOInputPin() override { return InputPin; }
    TKPin* GetIOOutputPin() override { return OutputPin; }

    // The configuration pins every box but the node box has, in their order.
    virtual void CreateIOPins();
    // Font and size; both main pins follow the sub-type of what they are
    // linked to, and the box follows them.
    virtual void InitPins();
    // The box's sub-type: the input (and the output, while the input has no
    // connection) and the editor take it. Guarded against re-entry.
    virtual void SetSubType(TKSubType* Value);
    // By "SliceCount Mode"; jumper 0 is on exactly in scmInput.
    std::int32_t CalcSliceCount() override;
    // The count for Mode of an input requesting Requested (and linked or not).
    std::int32_t CountForMode(std::int32_t Mode, std::int32_t Requested, bool Connected);
    // Copies the visible slices into the editor.
    virtual void UpdateComponentValues() {}
    // The change method of every configuration pin.
    virtual void ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // "Size" slice 0 within its sub-type's range (NaN: the default): the size
    // the box draws with. The pin keeps its value.
    double SizeInRange();
    // Per frame in the view phase, with an editor: pull the outputs, refresh.
    void UpdateView(void* Sender, const TKVariant& Value);
    // An undoable reset of the main input to its sub-type's defaults.
    virtual void ResetToDefaults(std::int32_t Slice);
    // An undoable edit of Pin: Strings from FirstSlice on (-1: nothing), the
    // spread growing when the edit runs past its end.
    void EditValues(TKPin* Pin, std::int32_t FirstSlice, const std::vector<std::string>& Strings);

    void SetDescriptiveName(const std::string& Text) override;
    std::string GetCaption() override { return "IO"; }
    void CreateComponent(TKControlParent Parent) override;
    TKBounds GetDefaultBoxBounds() override { return MakeBounds(0, 0, 795, 240); }
    TKBounds GetDefaultWindowBounds() override { return MakeBounds(0, 0, 215, 160); }

    // The editor, when the box has one.
    IKIOEditor* Editor() const;
    // The grid's pins as they are now: columns x rows x pages, each at least 1.
    std::int32_t GridOfPins();
    // Count, or the largest possible count with a warning.
    std::int32_t ClampedCount(std::int64_t Count);

    TKEnumPin* FontPin = nullptr;
    TKDiffValuePin* SizePin = nullptr;
    TKEnumPin* SliceCountModePin = nullptr;
    TKDiffValuePin* ColumnsPin = nullptr;
    TKDiffValuePin* PagesPin = nullptr;
    TKDiffValuePin* RowsPin = nullptr;
    TKDiffValuePin* ShowGridPin = nullptr;
    TKDiffValuePin* ShowSliceIndexPin = nullptr;
    TKDiffValuePin* SliceOffsetPin = nullptr;
    std::uint8_t InSubTypeUpdate = 0;
    TKSubType* SubType = nullptr;
    TKPin* InputPin = nullptr;
    TKPin* OutputPin = nullptr;
    std::int32_t GridCapacity = 1;

protected:
    // Slice 0 of Pin changed since the editor last heard of it. The box takes
    // the flag: a configuration pin is never pulled, so no frame would clear it.
    template <typename TPin>
    static bool Slice0Changed(TPin* Pin) {
        Pin->Update(true);
        if (Pin->SliceCount == 0 || !Pin->IsSliceChanged(0)) return false;
        Pin->ClearSliceChanged(0);
        return true;
    }
    // The steps after the subclass made its pins: InitPins, the view method,
    // box mode, jumper 0.
    void FinishCreate();
    // Slices First..Last to show (Count the box's slices): the slice offset
    // clamped so that the last page is full; false when there is nothing.
    bool VisibleRange(std::int32_t Count, std::int32_t PageSlices, std::int32_t& First, std::int32_t& Last);

private:
    void InputSubTypeChanged(void* Sender, const TKVariant& Value);
    void OutputSubTypeChanged(void* Sender, const TKVariant& Value);
};

}  // namespace zarn
