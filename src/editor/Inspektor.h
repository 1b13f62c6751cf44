// The inspector: a node window that shows and edits the pins of the node
// selected in the active patch view, or the pins that several selected nodes
// have in common. Every visible pin gets one row (TKMultiControl) with the
// editor that suits its kind; the right half lists the pin names or, on
// request, every slice of one pin (the slice view) with a slice count and a
// slice offset box. Every edit is one PATCH action addressed to every
// inspected node, so it is undoable and saved with the patch.
//
// It is the window of the node "Inspektor (ZARN)" (TKInspektorNode), so it
// lives in its own window or in a box of a patch like any node window.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/runtime/Events.h"
#include "editor/Component.h"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QSplitter;
class QToolButton;

namespace zarn {

class TKFloatingInfo;
class TKIOColorComponent;
class TKIOComponent;
class TKIOEnumComponent;
class TKIONodeComponent;
class TKIOStringComponent;
class TKIOValueComponent;
class TKPatch;
class TKPin;
class TKViewNode;
class TKViewPatch;

// A 15-pixel label of a row: a filled square, optionally with a mark.
class TKRowLabel : public QWidget {
public:
    explicit TKRowLabel(QWidget* Parent);
    void SetColor(QColor AColor);
    void SetTextColor(QColor AColor);
    void SetText(const QString& AText);
    QColor Color;
    QColor TextColor;
    QString Text;
    std::function<void()> OnRelease;
    std::function<void()> OnMove;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
};

// One pin's row: a visibility label, the pin's editor, a slice count label.
class TKMultiControl : public QWidget {
public:
    static constexpr std::int32_t KRowHeight = 15;

    // Named "Control" and Number; one editor of each kind (pixel units, no node).
    TKMultiControl(QWidget* Panel, std::int32_t Number);
    ~TKMultiControl() override;

    // Binds the row to Pin, whose name on the inspected node is APinName;
    // edits go to every id of ANodeIds in APatch.
    void SetPin(TKPin* APin, const std::vector<std::int32_t>* ANodeIds, const std::string& APinName, TKPatch* APatch);
    // The row lets go of its pin: what its editor holds is written first
    // (Commit), or dropped (the node goes).
    void Detach(bool Commit = true);
    // Values into the shown editor, then its redraw (once per frame).
    void Refresh();
    void CommitEdits(void* Sender = nullptr, const TKVariant& Value = TKVariant());
    void UpdateSliceCountMark(void* Sender = nullptr, const TKVariant& Value = TKVariant());
    // Sends Texts from SliceIndex on (-1: nothing changed) to every inspected node.
    void SendValues(const std::vector<std::string>& Texts, std::int32_t SliceIndex);
    void ResetToDefault(std::int32_t SliceIndex);
    void CycleVisibility();
    void ToggleSliceView();
    void ClearSliceViewMark();
    // Rows of the shown editor for a distinct slice count of N.
    void FitEditorRows();

    TKIOValueComponent* ValueEditor;
    TKIOStringComponent* StringEditor;
    TKIOColorComponent* ColorEditor;
    TKIOEnumComponent* EnumEditor;
    TKIONodeComponent* NodeEditor;
    TKIOComponent* Editor = nullptr;
    TKRowLabel* VisibilityLabel;
    TKRowLabel* SliceCountLabel;
    TKPin* Pin = nullptr;
    std::string PinName;
    TKPatch* Patch = nullptr;
    const std::vector<std::int32_t>* NodeIds = nullptr;
    bool IsSliceView = false;
    std::int32_t SliceViewRows = 1;
    std::function<void(const std::string& PinName, std::int32_t ScreenY)> OnHint;
    std::function<void(TKMultiControl* Row, bool Open)> OnSliceViewToggle;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void Subscribe(bool On);
    void PinDestroyed(void* Sender, const TKVariant& Value);
    void PinConnected(void* Sender, const TKVariant& Value);
    void PinDisconnected(void* Sender, const TKVariant& Value);
    void PinSubTypeChanged(void* Sender, const TKVariant& Value);
    void PinSubTypeUpdated(void* Sender, const TKVariant& Value);
    void UpdateValues();
    void LayoutEditor();
    void SetRowColor(bool Silver);
};

class TKInspektor : public TKComponent {
public:
    TKInspektor(QWidget* Owner, TKBigNode* ANode, QWidget* Parent);
    ~TKInspektor() override;

    // The main form's notice: "nil", "disconnect", "delete" or "take" (see MainForm.h).
    void SelectionChanged(void* Sender, const TKVariant& Value);
    void NodePinsChanged(void* Sender, const TKVariant& Value);
    void AttachButtonClick();
    void BuildRows();
    // Every row detached: what they hold is written, or with Drop dropped.
    void ClearRows(bool Drop = false);
    void LayoutRows();
    void SliceViewToggle(TKMultiControl* Row, bool Open);
    void SliceCountEdited(double X);
    void SliceOffsetEdited(double X);
    void SlicersPanelResize();
    void ShowRowHint(const std::string& PinName, std::int32_t ScreenY);
    // Once per frame (the inspector node's view update).
    void Refresh();
    void Activated() override;

    // The rows bound to pins, in order.
    std::int32_t RowsUsed = 0;
    std::int32_t ConfigCount = 0;
    std::int32_t InputCount = 0;
    std::int32_t OutputCount = 0;
    bool Attached = false;
    TKViewNode* InspectedNode = nullptr;
    TKViewPatch* InspectedView = nullptr;
    // Every inspected view node (the inspected one first), to know a deleted one.
    std::vector<TKViewNode*> InspectedNodes;
    std::vector<std::int32_t> NodeIds;
    std::vector<std::unique_ptr<TKMultiControl>> Rows;
    TKMultiControl* SliceView = nullptr;
    TKMultiControl* SliceViewRow = nullptr;
    TKPin* SliceViewPin = nullptr;
    TKEvent OnCommit;
    bool SliceCountSent = false;
    std::int32_t OutputsHeight = 0;

    QScrollArea* InspektorScrollBox;
    QWidget* StretchPanel;
    QWidget* TopPart;
    QPlainTextEdit* NodeInfo;
    QWidget* BottomPart;
    QSplitter* DragBar;
    QWidget* MainInspectorPanel;
    QWidget* InspectorTopPanel;
    QToolButton* AttachButton;
    QWidget* ControlsPanel;
    QWidget* Seperator1;
    QWidget* Seperator2;
    QWidget* MainSlicerPanel;
    QWidget* SlicerTopPanel;
    QLabel* PinNameLabel;
    QLabel* SliceOffsetLabel;
    QWidget* PinNamesPanel;
    QWidget* SlicersPanel;
    TKIOStringComponent* ConfigNames;
    TKIOStringComponent* InputNames;
    TKIOStringComponent* OutputNames;
    TKIOValueComponent* SliceCountBox;
    TKIOValueComponent* SliceOffsetBox;
    TKFloatingInfo* FloatingInfo;

protected:
    void LayoutClient() override;
    void leaveEvent(QEvent* Event) override;
    // The panels' presses and releases are the node window's own (box mode).
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ClearSelection(bool Deleted, bool Drop = false);
    void AddRows(std::int32_t N);
    void AddRow(TKPin* Pin);
    void LayoutPinNames();
    void BottomPartResize();
    void UpdateSliceCaption();
    void SlicePinCountChanged(void* Sender, const TKVariant& Value);
    void SlicePinConnected(void* Sender, const TKVariant& Value);
    void SlicePinDisconnected(void* Sender, const TKVariant& Value);
    void SlicePinDestroyed(void* Sender, const TKVariant& Value);
    void SubscribeSlicePin(bool On);
    void ForgetInspectedNode();
    void SetInfoCaption(const std::string& Text);
    bool Inspects(void* Sender) const;
    // Whether an inspected node is Node or lies inside it (NodeWithin).
    bool InspectsWithin(const TKNode* Node) const;
    // Node goes (NodeEnds): the rows let go of it, dropping what they held.
    void NodeEnding(TKNode* Ending);
};

// "Inspektor (ZARN)": the node whose window is an inspector.
class TKInspektorNode : public TKBigNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Inspektor"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKInspektorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    TKBounds GetDefaultBoxBounds() override { return MakeBounds(0, 0, 2600, 3200); }
    TKBounds GetDefaultWindowBounds() override { return MakeBounds(0, 0, 5200, 6900); }
    // The view update: the inspector refreshes.
    void RefreshInspector(void* Sender, const TKVariant& Value);
};

// Registers the inspector node and its window (the editor's unit).
void RegisterInspektor();
void UnregisterInspektor();

}  // namespace zarn
