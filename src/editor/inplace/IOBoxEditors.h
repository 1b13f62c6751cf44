// The editors of the IO boxes in a patch view: each spread editor of the
// in-place family joined with the two faces the box drives it through, the
// node component (box mode, parent, bounds) and the IO editor (grid, font,
// the visible slices, the kind's settings). The editor's edits go to the box's
// edit handlers, which turn them into undoable PIN actions; Alt with a right
// press resets the box.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/generic/IOEditor.h"
#include "core/node/Node.h"
#include "editor/inplace/IOColorComponent.h"
#include "editor/inplace/IOEnumComponent.h"
#include "editor/inplace/IONodeComponent.h"
#include "editor/inplace/IOStringComponent.h"
#include "editor/inplace/IOValueComponent.h"

namespace zarn {

// What every box editor answers the same way; TEditor is one of the in-place
// spread editors.
template <typename TEditor>
class TKIOBoxEditor : public TEditor, public IKNodeComponent, public IKIOEditor {
public:
    // In flow units, on the canvas Parent (may be null until a patch view shows it).
    TKIOBoxEditor(TKNode* Node, QWidget* Parent) : TEditor(true, Node, BoxHost(Parent)) {}

    // --- IKNodeComponent
    bool IsForm() const override { return false; }
    void SetParentControl(TKControlParent Parent) override {
        TKIOComponent::SetParent(BoxHost(static_cast<QWidget*>(Parent)));
    }
    void SetComponentMode(TKComponentMode Mode) override { TEditor::SetComponentMode(Mode); }
    TKComponentMode GetComponentMode() const override { return this->ComponentMode; }
    void SetNodeBounds(const TKBounds& Rect) override { this->SetBoxBounds(Rect); }

    // --- IKIOEditor, every kind
    void SetSubType(TKSubType* Value) override { TEditor::SetSubType(Value); }
    void SetUserName(const std::string& Name) override { TKIOComponent::SetUserName(Name); }
    void SetFont(const std::string& Name, std::int32_t Size) override;
    void SetColumns(std::int32_t Count) override { TEditor::SetColumns(Count); }
    void SetRows(std::int32_t Count) override { TKIOComponent::SetRows(Count); }
    void SetPages(std::int32_t Count) override { TKIOComponent::SetPages(Count); }
    void SetShowGrid(bool Value) override { this->ShowGrid = Value ? 1 : 0; }
    void SetShowSliceIndex(bool Value) override { this->ShowSliceIndex = Value ? 1 : 0; }
    void SetSliceCount(std::int32_t Count) override { TEditor::SetSliceCount(Count); }
    std::int32_t VisibleSlices() const override { return this->VisibleCount; }
    std::int32_t PageSlices() const override { return this->Rows * this->Columns; }
    void SetEmpty(bool Value) override { TKIOComponent::SetEmpty(Value); }
    void SetSliceOffset(std::int32_t Value) override { TKIOComponent::SetSliceOffset(Value); }
    void Redraw() override { TKIOComponent::Redraw(); }
    void RequestRepaint() override { this->Invalidate(); }

protected:
    // Boxes lie on the viewport of a flow canvas, where the canvas draws (and
    // whose children follow its scroll and zoom).
    static QWidget* BoxHost(QWidget* Parent);
    // Alt with a right press: the box's reset, an undoable action as well.
    void ConnectReset(TKIONode* Box);
};

class TKIOValueBoxEditor final : public TKIOBoxEditor<TKIOValueComponent> {
public:
    using TKIOBoxEditor::TKIOBoxEditor;
    void SetIONode(TKIONode* Box) override;
    void SetSliceX(std::int32_t Cell, double Value) override { TKIOValueComponent::SetSliceX(Cell, Value); }
    void SetSliceY(std::int32_t Cell, double Value) override { TKIOValueComponent::SetSliceY(Cell, Value); }
    void SetValueSettings(const TKIOValueSettings& Settings) override;
    void SetMinimum(double Value) override { TKIOValueComponent::SetMinimum(Value); }
    void SetMaximum(double Value) override { TKIOValueComponent::SetMaximum(Value); }
};

class TKIOStringBoxEditor final : public TKIOBoxEditor<TKIOStringComponent> {
public:
    using TKIOBoxEditor::TKIOBoxEditor;
    void SetIONode(TKIONode* Box) override;
    void SetSliceText(std::int32_t Cell, const std::string& Text) override {
        TKIOStringComponent::SetSliceText(Cell, Text);
    }
    void SetCharacterEncoding(std::int32_t Encoding) override;
    void SetShowCharacters(bool Value) override;
};

class TKIOEnumBoxEditor final : public TKIOBoxEditor<TKIOEnumComponent> {
public:
    using TKIOBoxEditor::TKIOBoxEditor;
    void SetIONode(TKIONode* Box) override;
    void SetSliceValue(std::int32_t Cell, const std::string& EntryName) override {
        TKIOEnumComponent::SetSliceValue(Cell, EntryName);
    }
    void SetEnumStyle(std::int32_t Style) override;
};

class TKIOColorBoxEditor final : public TKIOBoxEditor<TKIOColorComponent> {
public:
    using TKIOBoxEditor::TKIOBoxEditor;
    void SetIONode(TKIONode* Box) override;
    // A slice takes CellsPerSlice cells of a row.
    std::int32_t PageSlices() const override { return Rows * std::max(1, Columns / CellsPerSlice); }
    void SetSliceColor(std::int32_t Cell, const TKColor& Color) override {
        TKIOColorComponent::SetSliceColor(Cell, Color);
    }
    void SetColorShowValue(bool Value) override;
    void SetChooserStyle(std::int32_t Style) override;
};

class TKIONodeBoxEditor final : public TKIOBoxEditor<TKIONodeComponent> {
public:
    using TKIOBoxEditor::TKIOBoxEditor;
    void SetIONode(TKIONode*) override {}
    void SetSliceText(std::int32_t Cell, const std::string& Text) override {
        TKIONodeComponent::SetSliceText(Cell, Text);
    }
};

// The component factories of the five box classes (null unregisters them).
void RegisterIOBoxEditors();
void UnregisterIOBoxEditors();

}  // namespace zarn
