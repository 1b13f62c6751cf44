#include "editor/Inspektor.h"
#include "editor/Greys.h"

#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <algorithm>

#include "core/node/Globals.h"
#include "core/node/NodeFactory.h"
#include "core/node/NodeNames.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/ValueSubType.h"
#include "editor/InfoTip.h"
#include "editor/MainForm.h"
#include "editor/NodeEnds.h"
#include "platform/ui/PopupOwner.h"
#include "editor/QtText.h"
#include "editor/ViewNode.h"
#include "editor/ViewPatch.h"
#include "editor/inplace/IOColorComponent.h"
#include "editor/inplace/IOEnumComponent.h"
#include "editor/inplace/IONodeComponent.h"
#include "editor/inplace/IOStringComponent.h"
#include "editor/inplace/IOValueComponent.h"
#include "platform/ui/LongLines.h"
#include "utils/ColorUtils.h"
#include "utils/MathUtils.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

const QColor KPanelGrey(0xE6, 0xE6, 0xE6);
const QColor KVisibilityMid(0x9A, 0x9A, 0x9A);
const QColor KVisibilityDark(0x66, 0x66, 0x66);
constexpr std::int32_t KLabelWidth = 15;
constexpr std::int32_t KTopPanelHeight = 20;
// The slashed o of an empty pin, a Windows-1252 character.
const char KEmptyMark[] = "\xF8";

void Fill(QWidget* Widget, QColor Color) {
    Widget->setAutoFillBackground(true);
    QPalette palette = Widget->palette();
    palette.setColor(QPalette::Window, Color);
    Widget->setPalette(palette);
}

QColor VisibilityColor(std::uint8_t Visibility) {
    switch (Visibility) {
        case 2: return KVisibilityMid;
        case 3: return KVisibilityDark;
        default: return KPanelGrey;
    }
}

std::int32_t InspektorCounter = 0;

void Follow(TKEvent& Event, const KMethod& Method, bool On) {
    if (On)
        Event.Subscribe(Method);
    else
        Event.Unsubscribe(Method);
}

}  // namespace

// --- the row labels ------------------------------------------------------------------------------

TKRowLabel::TKRowLabel(QWidget* Parent) : QWidget(Parent), Color(KPanelGrey), TextColor(KGray) {
    setMouseTracking(true);
}

void TKRowLabel::SetColor(QColor AColor) {
    Color = AColor;
    update();
}

void TKRowLabel::SetTextColor(QColor AColor) {
    TextColor = AColor;
    update();
}

void TKRowLabel::SetText(const QString& AText) {
    if (Text == AText) return;
    Text = AText;
    update();
}

void TKRowLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color);
    painter.setPen(TextColor);
    painter.drawText(rect(), Qt::AlignCenter, Text);
}

void TKRowLabel::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && OnRelease) OnRelease();
}

void TKRowLabel::mouseMoveEvent(QMouseEvent*) {
    if (OnMove) OnMove();
}

// --- a row ------------------------------------------------------------------------------------------

TKMultiControl::TKMultiControl(QWidget* Panel, std::int32_t Number)
    : QWidget(Panel),
      ValueEditor(new TKIOValueComponent(false, nullptr, this)),
      StringEditor(new TKIOStringComponent(false, nullptr, this)),
      ColorEditor(new TKIOColorComponent(false, nullptr, this)),
      EnumEditor(new TKIOEnumComponent(false, nullptr, this)),
      NodeEditor(new TKIONodeComponent(false, nullptr, this)),
      VisibilityLabel(new TKRowLabel(this)),
      SliceCountLabel(new TKRowLabel(this)) {
    setObjectName(QString("Control%1").arg(Number));
    setMouseTracking(true);
    Fill(this, KGray);
    ValueEditor->AlignDecimals = 1;
    for (TKIOComponent* editor : {static_cast<TKIOComponent*>(ValueEditor), static_cast<TKIOComponent*>(StringEditor),
                                  static_cast<TKIOComponent*>(ColorEditor), static_cast<TKIOComponent*>(EnumEditor),
                                  static_cast<TKIOComponent*>(NodeEditor)}) {
        editor->SetComponentMode(cmInABox);
        editor->hide();
        editor->OnAltClick = [this](std::int32_t SliceIndex) { ResetToDefault(SliceIndex); };
    }
    ValueEditor->OnChangeY = [this](std::int32_t SliceIndex, double Value) {
        SendValues({SafeFloatToStr(Value)}, SliceIndex);
    };
    StringEditor->OnChange = [this](const std::vector<std::string>* Texts, std::int32_t SliceIndex) {
        if (Texts) SendValues(*Texts, SliceIndex);
    };
    EnumEditor->OnChange = [this](const std::vector<std::string>* Texts, std::int32_t SliceIndex) {
        if (Texts) SendValues(*Texts, SliceIndex);
    };
    ColorEditor->OnChange = [this](const TKColor& Color, std::int32_t SliceIndex) {
        SendValues({ColorToText(Color)}, SliceIndex);
    };
    SliceCountLabel->SetTextColor(KGray);
    VisibilityLabel->OnRelease = [this] { CycleVisibility(); };
    SliceCountLabel->OnRelease = [this] { ToggleSliceView(); };
    auto hint = [this] {
        if (OnHint && Pin) OnHint(PinName, mapToGlobal(QPoint(0, 0)).y());
    };
    VisibilityLabel->OnMove = hint;
    SliceCountLabel->OnMove = [this, hint] {
        hint();
        SliceCountLabel->setCursor(Pin && Pin->SliceMode != cmpsmSingle ? Qt::PointingHandCursor : Qt::ArrowCursor);
    };
    resize(150, KRowHeight);
}

TKMultiControl::~TKMultiControl() { Detach(false); }

void TKMultiControl::Subscribe(bool On) {
    if (!Pin) return;
    Follow(Pin->OnDestroy, KMethod::Of<&TKMultiControl::PinDestroyed>(this), On);
    Follow(Pin->OnConnect, KMethod::Of<&TKMultiControl::PinConnected>(this), On);
    Follow(Pin->OnDisconnect, KMethod::Of<&TKMultiControl::PinDisconnected>(this), On);
    Follow(Pin->OnSubTypeChange, KMethod::Of<&TKMultiControl::PinSubTypeChanged>(this), On);
    Follow(Pin->OnSubTypeUpdate, KMethod::Of<&TKMultiControl::PinSubTypeUpdated>(this), On);
    Follow(Pin->OnSliceCountChange, KMethod::Of<&TKMultiControl::UpdateSliceCountMark>(this), On);
}

void TKMultiControl::SetPin(TKPin* APin, const std::vector<std::int32_t>* ANodeIds, const std::string& APinName,
                            TKPatch* APatch) {
    if (Pin) Detach();
    Pin = APin;
    NodeIds = ANodeIds;
    PinName = APinName;
    Patch = APatch;
    Subscribe(true);

    VisibilityLabel->SetColor(Pin->IsConfig() ? KPanelGrey : VisibilityColor(Pin->GetEntryVisibility(0)));
    SliceCountLabel->SetTextColor(Pin->SliceMode == cmpsmSingle ? KPanelGrey : KGray);
    SliceCountLabel->SetColor(KPanelGrey);

    if (Editor) Editor->hide();
    Editor = nullptr;
    if (dynamic_cast<TKBasicValuePin*>(Pin)) {
        ValueEditor->ResetRange();
        const auto* subType = dynamic_cast<const TKValueSubType*>(Pin->GetSubType());
        TKSliderStyle style = ssNumberBox;
        if (subType && (subType->Flags & vfTrigger)) style = ssBang;
        else if (subType && subType->IsBoolean()) style = ssToggle;
        ValueEditor->SetSliderStyle(style);
        Editor = ValueEditor;
    } else if (dynamic_cast<TKBasicStringPin*>(Pin)) {
        StringEditor->Patch = Patch;
        Editor = StringEditor;
    } else if (dynamic_cast<TKBasicColorPin*>(Pin)) {
        Editor = ColorEditor;
    } else if (dynamic_cast<TKBasicEnumPin*>(Pin)) {
        Editor = EnumEditor;
    } else if (dynamic_cast<TKBasicNodePin*>(Pin)) {
        Editor = NodeEditor;
    }
    if (Editor) {
        Editor->SetSubType(Pin->GetSubType());
        Editor->ShowGrid = IsSliceView ? 1 : 0;
        Editor->ShowSliceIndex = IsSliceView ? 1 : 0;
        Editor->SetConnected(Pin->IsConnected() || Pin->IsOutput());
        Editor->raise();
        LayoutEditor();
        FitEditorRows();
        Editor->show();
    }
    SetRowColor(Pin->IsConnected() || Pin->IsOutput());
    UpdateSliceCountMark();
}

void TKMultiControl::FitEditorRows() {
    if (!Editor || !Pin) return;
    const std::int32_t n = Pin->GetDistinctSliceCount();
    const std::int32_t r = std::max(1, height() / KRowHeight);
    Editor->SetPages(std::max(1, CeilToInt(static_cast<double>(n) / r)));
    SliceViewRows = std::max(1, std::min(n, r));
    Editor->SetRows(SliceViewRows);
    Editor->SetSliceCount(SliceViewRows);
}

void TKMultiControl::LayoutEditor() {
    VisibilityLabel->setGeometry(0, 0, KLabelWidth, height());
    SliceCountLabel->setGeometry(width() - KLabelWidth, 0, KLabelWidth, height());
    if (Editor) Editor->SetBoxBounds(MakeBounds(KLabelWidth + 1, 0, std::max(1, width() - 2 * KLabelWidth - 2), height()));
}

void TKMultiControl::resizeEvent(QResizeEvent*) {
    LayoutEditor();
    if (IsSliceView) FitEditorRows();
}

void TKMultiControl::SetRowColor(bool Silver) { Fill(this, Silver ? KSilver : KGray); }

void TKMultiControl::Detach(bool Commit) {
    if (Commit) CommitEdits();
    // Then it lets go of its pin: an editor that loses the focus as it hides
    // sends nothing (when the node goes, what it held was taken before its
    // close question, or is dropped).
    if (Pin) {
        Subscribe(false);
        Pin = nullptr;
    }
    Patch = nullptr;
    NodeIds = nullptr;
    if (Editor) Editor->hide();
    Editor = nullptr;
}

void TKMultiControl::PinDestroyed(void*, const TKVariant&) {
    Subscribe(false);
    Pin = nullptr;
    if (Editor) Editor->hide();
    Editor = nullptr;
}

void TKMultiControl::PinConnected(void*, const TKVariant&) {
    if (Editor) Editor->SetConnected(true);
    if (Pin && Pin->IsOutput()) SetRowColor(true);
}

void TKMultiControl::PinDisconnected(void*, const TKVariant&) {
    if (Editor) Editor->SetConnected(false);
    SetRowColor(false);
}

void TKMultiControl::PinSubTypeChanged(void*, const TKVariant&) {
    if (Editor && Pin) Editor->SetSubType(Pin->GetSubType());
}

void TKMultiControl::PinSubTypeUpdated(void*, const TKVariant&) {
    if (Editor) Editor->Invalidate();
}

void TKMultiControl::UpdateSliceCountMark(void*, const TKVariant&) {
    if (!Pin) return;
    const std::int32_t n = Pin->GetDistinctSliceCount();
    SliceCountLabel->SetText(n == 0 ? AnsiToQString(KEmptyMark) : (n == 1 ? ">" : ">>"));
}

void TKMultiControl::UpdateValues() {
    if (!Pin || !Editor) return;
    if (Pin->GetSliceCount() == 0) {
        Editor->SetEmpty(true);
        return;
    }
    Editor->SetEmpty(false);
    Pin->Update(false);
    const std::int32_t first = Editor->SliceOffset;
    for (std::int32_t c = first; c < first + Editor->Rows; ++c) {
        const std::int32_t i = c - first;
        if (auto* value = dynamic_cast<TKBasicValuePin*>(Pin)) ValueEditor->SetSliceY(i, value->GetValue(c));
        else if (auto* text = dynamic_cast<TKBasicStringPin*>(Pin)) StringEditor->SetSliceText(i, text->GetString(c));
        else if (auto* color = dynamic_cast<TKBasicColorPin*>(Pin)) ColorEditor->SetSliceColor(i, color->GetColor(c));
        else if (dynamic_cast<TKBasicEnumPin*>(Pin)) EnumEditor->SetSliceValue(i, Pin->GetSliceText(c));
        else if (dynamic_cast<TKBasicNodePin*>(Pin)) NodeEditor->SetSliceText(i, Pin->GetHintText());
    }
}

void TKMultiControl::Refresh() {
    if (!Pin || !Editor) return;
    UpdateValues();
    Editor->Redraw();
}

void TKMultiControl::CommitEdits(void*, const TKVariant&) {
    if (!Editor) return;
    for (TKIOComponent* editor : {static_cast<TKIOComponent*>(ValueEditor), static_cast<TKIOComponent*>(StringEditor),
                                  static_cast<TKIOComponent*>(ColorEditor), static_cast<TKIOComponent*>(EnumEditor)})
        editor->CommitEdit();
}

void TKMultiControl::SendValues(const std::vector<std::string>& Texts, std::int32_t SliceIndex) {
    if (SliceIndex == -1 || !Pin || !Patch || !NodeIds || !GPatchFactory) return;
    TKPatchAction* action = Patch->NewPatchAction();
    const std::int32_t count = static_cast<std::int32_t>(Texts.size());
    for (const std::int32_t id : *NodeIds) {
        TKPinAction* pin = action->AddNode(id)->AddPin(PinName);
        pin->SetSliceCount(std::max(count + SliceIndex, Pin->GetSliceCount()));
        if (IsSliceView) pin->AddSliceIndex(SliceIndex);
        for (const std::string& text : Texts) pin->AddValue(text);
    }
    GPatchFactory->PerformAction(action);
}

void TKMultiControl::ResetToDefault(std::int32_t SliceIndex) {
    if (!Pin || !Patch || !NodeIds || !GPatchFactory) return;
    TKPatchAction* action = Patch->NewPatchAction();
    for (const std::int32_t id : *NodeIds)
        action->AddNode(id)->AddPin(PinName)->SetDefaultsFromSubType(Pin->GetSubType(), !IsSliceView, SliceIndex);
    GPatchFactory->PerformAction(action);
}

void TKMultiControl::CycleVisibility() {
    if (!Pin || Pin->IsConfig() || Pin->IsConnected() || !Patch || !NodeIds || !GPatchFactory) return;
    std::int32_t visibility = 1;
    if (VisibilityLabel->Color == KPanelGrey) visibility = 2;
    else if (VisibilityLabel->Color == KVisibilityMid) visibility = 3;
    VisibilityLabel->SetColor(VisibilityColor(static_cast<std::uint8_t>(visibility)));
    const TKPinDirection direction = static_cast<TKPinDirection>(Pin->Direction);
    TKPatchAction* action = Patch->NewPatchAction();
    for (const std::int32_t id : *NodeIds) {
        TKPinAction* pin = action->AddNode(id)->AddPin(PinName);
        pin->SetVisibility(visibility);
        pin->SetPinType(direction);
    }
    GPatchFactory->PerformAction(action);
}

void TKMultiControl::ToggleSliceView() {
    if (!Pin || Pin->SliceMode == cmpsmSingle || !OnSliceViewToggle) return;
    if (SliceCountLabel->Color == KPanelGrey) {
        SliceCountLabel->SetColor(KGray);
        SliceCountLabel->SetTextColor(KSilver);
        OnSliceViewToggle(this, true);
    } else {
        OnSliceViewToggle(nullptr, false);
    }
}

void TKMultiControl::ClearSliceViewMark() {
    SliceCountLabel->SetColor(KPanelGrey);
    SliceCountLabel->SetTextColor(KGray);
}

void TKMultiControl::mouseMoveEvent(QMouseEvent* Event) {
    if (OnHint && Pin) OnHint(PinName, mapToGlobal(QPoint(0, 0)).y());
    const int x = Event->position().toPoint().x();
    const bool hand = Pin && ((x < KLabelWidth && !Pin->IsConfig()) ||
                              (x >= width() - KLabelWidth && Pin->SliceMode != cmpsmSingle));
    setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TKMultiControl::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;
    const int x = Event->position().toPoint().x();
    if (x < KLabelWidth) CycleVisibility();
    else if (x >= width() - KLabelWidth) ToggleSliceView();
}

// --- the inspector ---------------------------------------------------------------------------

TKInspektor::TKInspektor(QWidget* Owner, TKBigNode* ANode, QWidget* Parent) : TKComponent(Owner, ANode, Parent) {
    setObjectName(QString("MInspector_%1").arg(InspektorCounter++));
    Fill(this, KSilver);
    InspektorScrollBox = new QScrollArea(this);
    InspektorScrollBox->setFrameShape(QFrame::NoFrame);
    InspektorScrollBox->setWidgetResizable(false);
    Fill(InspektorScrollBox->viewport(), QColor(0xE7, 0xE3, 0xE7));
    StretchPanel = new QWidget();
    InspektorScrollBox->setWidget(StretchPanel);

    TopPart = new QWidget(StretchPanel);
    NodeInfo = new QPlainTextEdit(TopPart);
    NodeInfo->setReadOnly(true);
    NodeInfo->setFrameShape(QFrame::NoFrame);
    NodeInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Fill(NodeInfo->viewport(), KSilver);
    BottomPart = new QWidget(StretchPanel);

    DragBar = new QSplitter(Qt::Horizontal, BottomPart);
    DragBar->setHandleWidth(3);
    DragBar->setChildrenCollapsible(false);
    MainInspectorPanel = new QWidget();
    MainSlicerPanel = new QWidget();
    DragBar->addWidget(MainInspectorPanel);
    DragBar->addWidget(MainSlicerPanel);
    DragBar->setStretchFactor(1, 1);
    Fill(MainSlicerPanel, KGray);

    InspectorTopPanel = new QWidget(MainInspectorPanel);
    Fill(InspectorTopPanel, KPanelGrey);
    AttachButton = new QToolButton(InspectorTopPanel);
    AttachButton->setCheckable(true);
    AttachButton->setAutoRaise(true);
    AttachButton->setText("Attach to Selection");
    AttachButton->setEnabled(false);
    QObject::connect(AttachButton, &QToolButton::clicked, [this] { AttachButtonClick(); });
    ControlsPanel = new QWidget(MainInspectorPanel);
    Fill(ControlsPanel, KPanelGrey);
    Seperator1 = new QWidget(ControlsPanel);
    Seperator2 = new QWidget(ControlsPanel);
    Fill(Seperator1, KGray);
    Fill(Seperator2, KGray);

    SlicerTopPanel = new QWidget(MainSlicerPanel);
    Fill(SlicerTopPanel, KGray);
    PinNameLabel = new QLabel(SlicerTopPanel);
    PinNameLabel->setStyleSheet("color: white");
    SliceOffsetLabel = new QLabel("SliceOffset: ", SlicerTopPanel);
    SliceOffsetLabel->hide();
    PinNamesPanel = new QWidget(MainSlicerPanel);
    Fill(PinNamesPanel, KSilver);
    SlicersPanel = new QWidget(MainSlicerPanel);
    Fill(SlicersPanel, KGray);
    SlicersPanel->hide();

    for (TKIOStringComponent** list : {&ConfigNames, &InputNames, &OutputNames}) {
        *list = new TKIOStringComponent(false, nullptr, PinNamesPanel);
        (*list)->SetComponentMode(cmInABox);
        (*list)->SetConnected(true);
        (*list)->show();
    }
    SliceCountBox = new TKIOValueComponent(false, nullptr, SlicerTopPanel);
    SliceCountBox->SetComponentMode(cmInABox);
    SliceCountBox->SetSliderStyle(ssNumberBox);
    SliceCountBox->SetSubType(GValueIntegerMin0Def1);
    SliceCountBox->OnChangeY = [this](std::int32_t, double X) { SliceCountEdited(X); };
    SliceCountBox->hide();
    SliceOffsetBox = new TKIOValueComponent(false, nullptr, SlicerTopPanel);
    SliceOffsetBox->SetComponentMode(cmInABox);
    SliceOffsetBox->SetSliderStyle(ssNumberBox);
    SliceOffsetBox->SetSubType(GValueIntegerMin0);
    SliceOffsetBox->OnChangeY = [this](std::int32_t, double X) { SliceOffsetEdited(X); };
    SliceOffsetBox->hide();

    // The panels pass the mouse on as the node window's own area.
    for (QWidget* panel : {ControlsPanel, PinNamesPanel, InspectorTopPanel, SlicerTopPanel, Seperator1, Seperator2})
        panel->installEventFilter(this);

    AddRows(30);
    SliceView = new TKMultiControl(SlicersPanel, 0);
    SliceView->IsSliceView = true;
    OnCommit.Subscribe(KMethod::Of<&TKMultiControl::CommitEdits>(SliceView));
    SliceView->hide();
    FloatingInfo = new TKFloatingInfo();

    if (GMainForm) GMainForm->OnInspect.Subscribe(KMethod::Of<&TKInspektor::SelectionChanged>(this));
    ListenToNodeEnds(this, [this](TKNode* Ending) { NodeEnding(Ending); });
    BaseCaption = "Herr Inspektor";
    UpdateCaption();
    resize(312, 497);
    LayoutClient();
    SelectionChanged(this, TKVariant("nil"));
}

TKInspektor::~TKInspektor() {
    StopListeningToNodeEnds(this);
    if (GMainForm) GMainForm->OnInspect.Unsubscribe(KMethod::Of<&TKInspektor::SelectionChanged>(this));
    OnCommit.Call(this);
    SubscribeSlicePin(false);
    ForgetInspectedNode();
    delete FloatingInfo;
    Rows.clear();
}

void TKInspektor::LayoutClient() {
    const QRect client = ClientRect();
    InspektorScrollBox->setGeometry(client);
    const int width = std::max(client.width(), 100);
    StretchPanel->resize(width, StretchPanel->height());
    TopPart->setGeometry(0, 0, width, TopPart->height() > 0 ? TopPart->height() : 33);
    NodeInfo->setGeometry(0, 0, width, TopPart->height());
    LayoutRows();
}

void TKInspektor::BottomPartResize() {
    const int width = StretchPanel->width();
    const QFontMetrics metrics(NodeInfo->font());
    const QString info = ShownPart(NodeInfo->toPlainText());
    const QRect text =
        metrics.boundingRect(QRect(0, 0, std::max(1, width - 11), 10000), WordWrapFlag(info), info);
    const int height = NodeInfo->toPlainText().isEmpty() ? 0 : text.height() + 6;
    TopPart->setGeometry(0, 0, width, height);
    NodeInfo->setGeometry(0, 0, width, height);
    NodeInfo->moveCursor(QTextCursor::Start);
    BottomPart->setGeometry(0, height, width, StretchPanel->height() - height);
    DragBar->setGeometry(0, 0, width, BottomPart->height());
    // The pin rows start 153 pixels wide; the drag bar moves the border.
    if (DragBar->sizes().value(0) <= 0 || MainInspectorPanel->width() < 20)
        DragBar->setSizes({153, std::max(1, width - 153 - DragBar->handleWidth())});
    const int left = MainInspectorPanel->width();
    InspectorTopPanel->setGeometry(0, 0, left, KTopPanelHeight);
    AttachButton->setGeometry(0, 0, left, KTopPanelHeight);
    ControlsPanel->setGeometry(0, KTopPanelHeight, left, ControlsPanel->height());
    for (std::int32_t i = 0; i < RowsUsed; ++i) {
        TKMultiControl* row = Rows[static_cast<std::size_t>(i)].get();
        row->resize(left, TKMultiControl::KRowHeight);
    }
    Seperator1->resize(left, 5);
    Seperator2->resize(left, 5);
    const int right = MainSlicerPanel->width();
    SlicerTopPanel->setGeometry(0, 0, right, KTopPanelHeight);
    PinNamesPanel->setGeometry(0, KTopPanelHeight, right, MainSlicerPanel->height() - KTopPanelHeight);
    SlicersPanel->setGeometry(PinNamesPanel->geometry());
    LayoutPinNames();
    SlicersPanelResize();
}

void TKInspektor::AddRows(std::int32_t N) {
    const std::int32_t first = static_cast<std::int32_t>(Rows.size());
    for (std::int32_t i = 0; i < N; ++i) {
        auto row = std::make_unique<TKMultiControl>(ControlsPanel, first + i);
        row->OnSliceViewToggle = [this](TKMultiControl* Row, bool Open) { SliceViewToggle(Row, Open); };
        row->OnHint = [this](const std::string& Name, std::int32_t Y) { ShowRowHint(Name, Y); };
        OnCommit.Subscribe(KMethod::Of<&TKMultiControl::CommitEdits>(row.get()));
        row->hide();
        Rows.push_back(std::move(row));
    }
}

void TKInspektor::AddRow(TKPin* Pin) {
    if (RowsUsed >= static_cast<std::int32_t>(Rows.size()) - 1) AddRows(10);
    TKMultiControl* row = Rows[static_cast<std::size_t>(RowsUsed)].get();
    row->SetPin(Pin, &NodeIds, Pin->GetEntryName(Pin->IndexOfNode(InspectedNode->Node)), InspectedView->Patch);
    row->show();
    ++RowsUsed;
    if (Pin->IsConfig()) ++ConfigCount;
    else if (Pin->IsInput()) ++InputCount;
    else ++OutputCount;
}

bool TKInspektor::Inspects(void* Sender) const {
    return std::find(InspectedNodes.begin(), InspectedNodes.end(), static_cast<TKViewNode*>(Sender)) !=
           InspectedNodes.end();
}

void TKInspektor::ForgetInspectedNode() {
    if (InspectedNode && InspectedNode->Node)
        InspectedNode->Node->OnPinsChanged.Unsubscribe(KMethod::Of<&TKInspektor::NodePinsChanged>(this));
    InspectedNode = nullptr;
    InspectedView = nullptr;
    InspectedNodes.clear();
}

bool TKInspektor::InspectsWithin(const TKNode* Node) const {
    for (const TKViewNode* view : InspectedNodes)
        if (view && NodeWithin(view->Node, Node)) return true;
    return false;
}

void TKInspektor::NodeEnding(TKNode* Ending) {
    if (!InspectsWithin(Ending)) return;
    // What a row still holds for the node is dropped, not written into it.
    DropPopupsOf(this);
    ClearSelection(true, true);
}

void TKInspektor::SelectionChanged(void* Sender, const TKVariant& Value) {
    const std::string& value = Value.AsString();
    // A patch is asked whether it may close: a row typing for one of its
    // nodes writes what it holds, as closing the field would.
    if (value == "take") {
        if (InspectsWithin(static_cast<TKNode*>(Sender))) ClosePopupsOf(this);
        return;
    }
    if (Attached && (value != "delete" || !Inspects(Sender))) return;
    if (value == "delete" && !Inspects(Sender)) return;
    if (value == "disconnect" || value == "delete") {
        ClearSelection(value == "delete");
        return;
    }
    auto* view = GGlobals ? dynamic_cast<TKViewPatch*>(GGlobals->ActivePatchWindow) : nullptr;
    if (!view) return;
    TKViewNode* first = view->GetSelectedViewNode(0);
    if (!first) {
        ClearSelection(false);
        return;
    }
    if (first == InspectedNode) return;
    setUpdatesEnabled(false);
    ClearRows();
    ForgetInspectedNode();
    InspectedNode = first;
    InspectedView = view;
    first->Node->OnPinsChanged.Subscribe(KMethod::Of<&TKInspektor::NodePinsChanged>(this));
    BuildRows();
    setUpdatesEnabled(true);
}

void TKInspektor::ClearSelection(bool Deleted, bool Drop) {
    setUpdatesEnabled(false);
    ClearRows(Drop);
    ForgetInspectedNode();
    SetInfoCaption("Herr Inspektor");
    LayoutRows();
    if (Deleted) {
        AttachButton->setChecked(false);
        Attached = false;
        AttachButton->setText("Attach to Selection");
    }
    AttachButton->setEnabled(false);
    setUpdatesEnabled(true);
}

void TKInspektor::SetInfoCaption(const std::string& Text) {
    BaseCaption = Text;
    UpdateCaption();
}

void TKInspektor::AttachButtonClick() {
    Attached = AttachButton->isChecked();
    AttachButton->setText(Attached ? "Attached" : "Attach to Selection");
}

void TKInspektor::NodePinsChanged(void*, const TKVariant& Value) {
    const std::int64_t change = Value.AsInteger();
    if (change == 0 || change == 1) return;
    if (!Attached) ClearRows();
    if (!Attached && !(GGlobals && GGlobals->Quitting)) BuildRows();
}

void TKInspektor::BuildRows() {
    if (!InspectedNode || !InspectedView) return;
    TKNode* node = InspectedNode->Node;
    const std::int32_t selected = InspectedView->GetSelectedLastIndex() + 1;
    std::vector<TKViewNode*> others;
    for (std::int32_t i = 0; i < selected; ++i)
        if (TKViewNode* view = InspectedView->GetSelectedViewNode(i); view && view != InspectedNode) others.push_back(view);

    std::string info;
    if (others.size() + 1 > 1) {
        SetInfoCaption("Multinodural selection");
    } else if (auto* patch = dynamic_cast<TKPatch*>(node)) {
        SetInfoCaption(patch->PatchClass ? patch->PatchClass->Name : node->GetClassFullName());
    } else {
        const TKNodeInfo nodeInfo = node->GetNodeInfo();
        SetInfoCaption(OperatorNameToSymbol(nodeInfo.Name) + " (" +
                       TrimBlanks(nodeInfo.Category + " " + nodeInfo.Version) + ")");
        auto add = [&info](const char* Label, const std::string& Text) {
            if (Text.empty()) return;
            if (!info.empty()) info += "\n";
            info += std::string(Label) + Text;
        };
        add("Help: ", nodeInfo.Help);
        add("Bugs: ", nodeInfo.Bugs);
        add("Credits: ", nodeInfo.Credits);
    }
    SetFieldText(NodeInfo, AnsiToQString(info));

    InspectedNodes.assign(1, InspectedNode);
    InspectedNodes.insert(InspectedNodes.end(), others.begin(), others.end());
    NodeIds.assign(InspectedNodes.size(), 0);
    for (std::int32_t p = 0; p < node->Pins.Count(); ++p) {
        TKPin* pin = node->Pins.Get(p);
        const std::int32_t entry = pin->IndexOfNode(node);
        if (entry < 0 || pin->GetEntryVisibility(entry) == 0) continue;
        const std::string name = pin->GetEntryName(entry);
        NodeIds[0] = node->NodeId;
        bool shared = true;
        for (std::size_t j = 0; j < others.size() && shared; ++j) {
            TKNode* other = others[j]->Node;
            TKPin* like = other->FindPinLike(name, pin);
            const std::int32_t otherEntry = like ? like->IndexOfNode(other) : -1;
            shared = otherEntry >= 0 && like->GetEntryVisibility(otherEntry) != 0;
            NodeIds[j + 1] = other->NodeId;
        }
        if (shared) AddRow(pin);
    }
    LayoutRows();
    AttachButton->setEnabled(true);
}

void TKInspektor::ClearRows(bool Drop) {
    for (std::int32_t i = 0; i < RowsUsed; ++i) {
        Rows[static_cast<std::size_t>(i)]->Detach(!Drop);
        Rows[static_cast<std::size_t>(i)]->hide();
    }
    RowsUsed = ConfigCount = InputCount = OutputCount = 0;
    if (Drop) SliceView->Detach(false);
    SliceViewToggle(SliceViewRow, false);
    NodeInfo->clear();
}

void TKInspektor::LayoutRows() {
    constexpr std::int32_t h = TKMultiControl::KRowHeight;
    std::int32_t y = 0;
    // Configuration rows, a separator, inputs, a separator, outputs.
    std::int32_t sep1 = 0, sep2 = 0;
    if (InspectedNode) {
        for (std::int32_t i = 0; i < ConfigCount; ++i, y += h) Rows[static_cast<std::size_t>(i)]->move(0, y);
        sep1 = y + 1;
        y += 5 + 1;
        for (std::int32_t i = ConfigCount; i < ConfigCount + InputCount; ++i, y += h)
            Rows[static_cast<std::size_t>(i)]->move(0, y);
        sep2 = y + 1;
        y += 5 + 1;
        for (std::int32_t i = ConfigCount + InputCount; i < RowsUsed; ++i, y += h)
            Rows[static_cast<std::size_t>(i)]->move(0, y);
        OutputsHeight = std::max(0, y - sep2 - 5);
    } else {
        OutputsHeight = 0;
    }
    Seperator1->move(0, sep1 - (InspectedNode ? 1 : 0));
    Seperator2->move(0, sep2 - (InspectedNode ? 1 : 0));
    Seperator1->setVisible(InspectedNode != nullptr);
    Seperator2->setVisible(InspectedNode != nullptr);
    Seperator1->raise();
    Seperator2->raise();
    const int controlsHeight = sep2 + OutputsHeight + 5;
    ControlsPanel->resize(ControlsPanel->width(), controlsHeight);
    const int height = std::max(controlsHeight + KTopPanelHeight + TopPart->height() + 10, ClientRect().height());
    StretchPanel->resize(StretchPanel->width(), height);
    BottomPartResize();
}

void TKInspektor::LayoutPinNames() {
    const int width = PinNamesPanel->width();
    const int s1 = Seperator1->y(), s2 = Seperator2->y();
    auto place = [width](TKIOStringComponent* List, std::int32_t Count, std::int32_t Top, std::int32_t Height,
                         const std::vector<std::string>& Names) {
        List->SetRows(std::max(1, Count));
        List->SetSliceCount(std::max(1, Count));
        List->SetBoxBounds(MakeBounds(0, Top, width + 1, std::max(0, Height)));
        List->setVisible(Count > 0);
        for (std::int32_t i = 0; i < Count; ++i) List->SetSliceText(i, Names[static_cast<std::size_t>(i)]);
    };
    std::vector<std::string> config, inputs, outputs;
    for (std::int32_t i = 0; i < RowsUsed; ++i) {
        const std::string& name = Rows[static_cast<std::size_t>(i)]->PinName;
        if (i < ConfigCount) config.push_back(name);
        else if (i < ConfigCount + InputCount) inputs.push_back(name);
        else outputs.push_back(name);
    }
    place(ConfigNames, ConfigCount, 0, s1, config);
    place(InputNames, InputCount, s1 + 5, s2 - s1 - 5, inputs);
    place(OutputNames, OutputCount, s2 + 5, OutputsHeight, outputs);
}

void TKInspektor::SubscribeSlicePin(bool On) {
    if (!SliceViewPin) return;
    Follow(SliceViewPin->OnSliceCountChange, KMethod::Of<&TKInspektor::SlicePinCountChanged>(this), On);
    Follow(SliceViewPin->OnConnect, KMethod::Of<&TKInspektor::SlicePinConnected>(this), On);
    Follow(SliceViewPin->OnDisconnect, KMethod::Of<&TKInspektor::SlicePinDisconnected>(this), On);
    Follow(SliceViewPin->OnDestroy, KMethod::Of<&TKInspektor::SlicePinDestroyed>(this), On);
}

void TKInspektor::SliceViewToggle(TKMultiControl* Row, bool Open) {
    if (Open && Row && Row->Pin) {
        if (SliceViewRow && SliceViewRow != Row) SliceViewRow->ClearSliceViewMark();
        SubscribeSlicePin(false);
        SliceViewRow = Row;
        SliceViewPin = Row->Pin;
        SubscribeSlicePin(true);
        UpdateSliceCaption();
        SliceCountBox->SetSliceY(0, SliceViewPin->GetDistinctSliceCount());
        SliceCountBox->SetConnected(SliceViewPin->IsConnected() || SliceViewPin->IsOutput() ||
                                    SliceViewPin->SliceMode == cmpsmManual);
        SliceCountBox->show();
        SliceView->SetPin(SliceViewPin, &NodeIds, Row->PinName, Row->Patch);
        SliceView->show();
        SlicersPanel->show();
        SlicersPanel->raise();
        PinNamesPanel->hide();
        SliceOffsetBox->show();
        SliceOffsetLabel->show();
        SlicersPanelResize();
        return;
    }
    PinNamesPanel->show();
    PinNamesPanel->raise();
    SlicersPanel->hide();
    PinNameLabel->clear();
    SliceOffsetLabel->hide();
    SliceCountBox->hide();
    SliceOffsetBox->hide();
    FloatingInfo->HideText();
    if (SliceViewRow) SliceViewRow->ClearSliceViewMark();
    SliceViewRow = nullptr;
    SubscribeSlicePin(false);
    SliceViewPin = nullptr;
    SliceView->Detach();
    SliceView->hide();
}

void TKInspektor::UpdateSliceCaption() {
    if (!SliceViewPin || !SliceViewRow) return;
    const std::int32_t n = SliceViewPin->GetDistinctSliceCount();
    PinNameLabel->setText(AnsiToQString(std::string(n == 1 ? "slice" : "slices") + " of " + SliceViewRow->PinName));
}

void TKInspektor::SlicersPanelResize() {
    const int top = SlicerTopPanel->height();
    SliceCountBox->SetBoxBounds(MakeBounds(0, 3, 30, std::max(1, top - 5)));
    PinNameLabel->setGeometry(34, 3, std::max(1, SlicerTopPanel->width() - 34), top - 5);
    SliceOffsetBox->SetBoxBounds(MakeBounds(SlicerTopPanel->width() - 35, 3, 30, std::max(1, top - 5)));
    const int labelWidth = SliceOffsetLabel->sizeHint().width();
    SliceOffsetLabel->setGeometry(SlicerTopPanel->width() - 35 - 4 - labelWidth, 3, labelWidth, top - 5);
    if (!SliceViewPin) return;
    constexpr std::int32_t h = TKMultiControl::KRowHeight;
    const std::int32_t n = SliceViewPin->GetDistinctSliceCount();
    const std::int32_t r = std::max(1, SlicersPanel->height() / h);
    const std::int32_t rows = std::max(1, std::min(n, r));
    SliceView->setGeometry(-h, 0, SlicersPanel->width() + 2 * h, rows * h);
    SliceView->FitEditorRows();
    SliceOffsetBox->SetMaximum(std::max(0, n - rows));
}

void TKInspektor::SliceCountEdited(double X) {
    if (SliceCountSent || !SliceViewPin || !SliceViewRow || NodeIds.empty() || !GPatchFactory) return;
    SliceCountSent = true;
    TKPatchAction* action = SliceViewRow->Patch->NewPatchAction();
    action->AddNode(NodeIds[0])->AddPin(SliceViewRow->PinName)->SetSliceCount(RoundHalfUp(X));
    GPatchFactory->PerformAction(action);
    UpdateSliceCaption();
    SlicersPanelResize();
}

void TKInspektor::SliceOffsetEdited(double X) {
    if (!SliceView->Editor) return;
    SliceView->Editor->SetSliceOffset(RoundHalfUp(X));
    SliceView->Editor->Invalidate();
}

void TKInspektor::SlicePinCountChanged(void*, const TKVariant&) {
    SlicersPanelResize();
    if (SliceViewPin) SliceCountBox->SetSliceY(0, SliceViewPin->GetDistinctSliceCount());
}

void TKInspektor::SlicePinConnected(void*, const TKVariant&) { SliceCountBox->SetConnected(true); }

void TKInspektor::SlicePinDisconnected(void*, const TKVariant&) { SliceCountBox->SetConnected(false); }

void TKInspektor::SlicePinDestroyed(void*, const TKVariant&) {
    // The pin goes: the slice view closes without touching it again.
    SubscribeSlicePin(false);
    SliceViewPin = nullptr;
    SliceViewToggle(nullptr, false);
}

void TKInspektor::ShowRowHint(const std::string& PinName, std::int32_t ScreenY) {
    if (!SliceViewPin) return;
    const QPoint at = DragBar->mapToGlobal(QPoint(MainInspectorPanel->width() + DragBar->handleWidth(), 0));
    FloatingInfo->ShowText(PinName, at.x(), 0, ScreenY);
}

void TKInspektor::leaveEvent(QEvent*) {
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    if (!(rect().contains(cursor) && cursor.x() < MainInspectorPanel->width())) FloatingInfo->HideText();
}

void TKInspektor::Activated() { TKComponent::Activated(); }

bool TKInspektor::eventFilter(QObject* Watched, QEvent* Event) {
    auto* panel = qobject_cast<QWidget*>(Watched);
    if (panel && (Event->type() == QEvent::MouseButtonPress || Event->type() == QEvent::MouseButtonRelease)) {
        auto* mouse = static_cast<QMouseEvent*>(Event);
        const QPoint at = mouse->position().toPoint();
        if (Event->type() == QEvent::MouseButtonPress)
            BoxMouseDown(panel, mouse->button(), mouse->modifiers(), at.x(), at.y());
        else
            BoxMouseUp(panel, mouse->button(), mouse->modifiers(), at.x(), at.y());
    }
    return TKComponent::eventFilter(Watched, Event);
}

void TKInspektor::Refresh() {
    SliceCountSent = false;
    if (SliceViewPin) {
        SliceCountBox->Redraw();
        SliceOffsetBox->Redraw();
        SliceView->Refresh();
    } else {
        ConfigNames->Redraw();
        InputNames->Redraw();
        OutputNames->Redraw();
    }
    for (std::int32_t i = 0; i < RowsUsed; ++i) Rows[static_cast<std::size_t>(i)]->Refresh();
}

// --- the node ---------------------------------------------------------------------------------------

void TKInspektorNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKBigNode::GetNodeInfo(Self, Info);
    Info.Version = "";
    Info.Help = "Herr Inspektor, wer glaums denn, dass ich bin!?";
}

TKInspektorNode::TKInspektorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBigNode(Class, ParentPatch, NodeId) {
    if (GMainloop) GMainloop->OnUpdateView.Subscribe(KMethod::Of<&TKInspektorNode::RefreshInspector>(this));
}

void TKInspektorNode::Destroy() {
    if (GMainloop) GMainloop->OnUpdateView.Unsubscribe(KMethod::Of<&TKInspektorNode::RefreshInspector>(this));
    TKBigNode::Destroy();
}

void TKInspektorNode::RefreshInspector(void*, const TKVariant&) {
    if (auto* inspector = dynamic_cast<TKInspektor*>(Component)) inspector->Refresh();
}

namespace {

IKNodeComponent* NewInspektor(TKBigNode* Node, TKControlParent Parent) {
    return new TKInspektor(nullptr, Node, static_cast<QWidget*>(Parent));
}

}  // namespace

void RegisterInspektor() {
    EnsureNodeFactory();
    if (!GNodeFactory->FindNodeClass(NodeClassOf<TKInspektorNode>().GetClassFullName()))
        GNodeFactory->Register<TKInspektorNode>();
    RegisterComponentFactory(NodeClassOf<TKInspektorNode>(), &NewInspektor);
}

void UnregisterInspektor() { RegisterComponentFactory(NodeClassOf<TKInspektorNode>(), nullptr); }

}  // namespace zarn
