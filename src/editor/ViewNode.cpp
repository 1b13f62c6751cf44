#include "editor/ViewNode.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/network/NodeObservers.h"
#include "core/node/Node.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/pins/Pin.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "editor/MainForm.h"
#include "platform/ui/FlowCanvas.h"
#include "platform/ui/LongLines.h"
#include "platform/ui/ProgramFonts.h"
#include "platform/ui/QtText.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"
#include "utils/ScreenInfo.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

constexpr char KNbspByte = '\xA0';
constexpr char KSmallFonts[] = "Small Fonts";
constexpr char KOperatorFont[] = "Verdana";

QRgb Hex(std::uint32_t Rgb) { return qRgb((Rgb >> 16) & 0xFF, (Rgb >> 8) & 0xFF, Rgb & 0xFF); }

// The font boxes measure and draw their captions with (as the canvas makes
// it). Small Fonts is not on every system: DejaVu Sans at the same size then.
const QFontMetrics& CaptionMetrics() {
    static const std::unique_ptr<QFontMetrics> metrics = [] {
        QFont font = ProgramFont(QString::fromLatin1(KSmallFonts));
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(static_cast<int>(std::lround(7 * 96.0 / 72.0)));
        return std::make_unique<QFontMetrics>(font);
    }();
    return *metrics;
}

}  // namespace

std::int32_t CaptionTextWidth(const std::string& Text) {
    return CaptionMetrics().horizontalAdvance(ShownPart(AnsiToQString(ShownBytes(Text)))) + 10;
}

TKViewNode::TKViewNode(KFlowCanvas* AFlow, std::int32_t AIndex, TKNode* ANode, KFlowBox* AFlowNode,
                       IKNodeViewHost* AHost)
    : Index(AIndex), Flow(AFlow), FlowNode(AFlowNode), Node(ANode), Host(AHost) {
    FlowNode->Key = "node.";
    FlowNode->Tag = Index;
    FlowNode->OutlineStyle = KOutlineNone;
    Node->OnPinsChanged.Subscribe(KMethod::Of<&TKViewNode::PinsChanged>(this));
    Node->OnPinRemoved.Subscribe(KMethod::Of<&TKViewNode::PinRemoved>(this));
    Node->OnPinAdded.Subscribe(KMethod::Of<&TKViewNode::PinAdded>(this));
    DescriptiveName.clear();
    Caption = Node->GetCaption();
    UpdateCaptionText();
    for (std::int32_t i = 0; i < Node->Pins.Count(); ++i) AddPinView(Node->Pins.Get(i));
    ReindexPins();
}

TKViewNode::~TKViewNode() {
    SetDebugMode(false);
    Node->OnPinsChanged.Unsubscribe(KMethod::Of<&TKViewNode::PinsChanged>(this));
    Node->OnPinRemoved.Unsubscribe(KMethod::Of<&TKViewNode::PinRemoved>(this));
    Node->OnPinAdded.Unsubscribe(KMethod::Of<&TKViewNode::PinAdded>(this));
    Pins.Clear();
    FlowNode->MarkedForRemoval = true;
    Flow->Model().DeleteMarked();
    OnChange.Call(this);
    // An inspector showing the node lets go of it.
    if (GMainForm) GMainForm->OnInspect.Call(this, TKVariant("delete"));
}

bool TKViewNode::IsIOBox() const { return QueryAs<IKIOBox>(Node) != nullptr; }

bool TKViewNode::IsBigNode() const { return dynamic_cast<TKBigNode*>(Node) != nullptr; }

void TKViewNode::SetBoxText(const std::string& Text) {
    if (FlowNode->Text == Text) return;
    FlowNode->Text = Text;
    Flow->Model().Changed();
}

void TKViewNode::UpdateCaptionText() {
    std::string text;
    if (DescriptiveName.empty())
        text = "  " + Caption;
    else if (!IsIOBox())
        text = "  " + Caption + "  --  " + DescriptiveName;
    if (text == FlowNode->Text) return;
    const std::string trimmed = TrimBlanks(text);
    FlowNode->FontSize = 7;
    FlowNode->FontName = !trimmed.empty() && std::string_view("*+/-=").find(trimmed) != std::string_view::npos
                             ? KOperatorFont
                             : KSmallFonts;
    SetBoxText(text);
}

void TKViewNode::PerformAction(TKNodeAction* Action) {
    const std::string caption = Node->GetCaption();
    if (caption != Caption) {
        Caption = caption;
        UpdateCaptionText();
    }
    if (Action->HasComponentMode()) ComponentMode = Action->GetComponentMode();
    NodeBounds = Node->GetBounds(ComponentMode == cmInABox ? btBox : btNode);
    if (Action->HasHiddenWhenLocked()) {
        HiddenWhenLocked = Action->GetHiddenWhenLocked() ? 1 : 0;
        LayoutPins();
    }
    if (Action->HasNodeName()) NodeName = Action->GetNodeName();
    if (Action->HasDebug()) SetDebugMode(Action->GetDebug());
    for (TKPinAction* pin = Action->FirstChildOfClass<TKPinAction>(); pin;
         pin = Action->NextChildOfClass<TKPinAction>()) {
        const std::string name = pin->GetPinName();
        if (!pin->HasAttribute("pinname")) {
            GLog->Error("Received PinAction without PinName");
            continue;
        }
        const std::int32_t index = IndexOfPinName(name);
        if (index < 0) {
            if (name == "Descriptive Name" && pin->HasValues()) {
                DescriptiveName = pin->Values.front();
                UpdateCaptionText();
            }
            continue;
        }
        try {
            Pins.Get(index)->SafePaint();
            UpdateIOTransparency();
        } catch (const std::exception&) {
            GLog->ErrorFmt("ViewNode %s: something went wrong performing action on pin %s", Caption, name);
        }
    }
    ApplyBounds();
    PaintBox(pmNormal);
}

void TKViewNode::SetIndex(std::int32_t AIndex) {
    Index = AIndex;
    FlowNode->Tag = AIndex;
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->NodeIndex = AIndex;
}

bool TKViewNode::IsSelected() const { return FlowNode->Selected; }

void TKViewNode::SetSelected(bool Value) {
    FlowNode->Selected = Value;
    Flow->Model().Changed();
}

void TKViewNode::MoveBy(float Dx, float Dy) {
    NodeBounds.Left = RoundHalfUp(FlowNode->Left + Dx);
    NodeBounds.Top = RoundHalfUp(FlowNode->Top + Dy);
    ApplyBounds();
    LayoutPins();
}

std::int32_t TKViewNode::MinWidth() const {
    std::int32_t inputs = 0, outputs = 0;
    for (std::int32_t i = 0; i < Pins.Count(); ++i) (Pins.Get(i)->IsInput() ? inputs : outputs)++;
    return std::max(std::max(inputs, outputs) * 10, CaptionTextWidth(FlowNode->Text));
}

std::int32_t TKViewNode::MinHeight() const {
    return IsIOBox() ? 16 : static_cast<std::int32_t>(KNodeHeight) / TwipsPerPixelInt;
}

void TKViewNode::ApplyBounds() {
    bool changed = false;
    const auto set = [&](float& Field, float Value) {
        if (Field != Value) {
            Field = Value;
            changed = true;
        }
    };
    if (NodeBounds.Left != FlowNode->Left) set(FlowNode->Left, static_cast<float>(std::max(0, NodeBounds.Left)));
    if (NodeBounds.Top != FlowNode->Top) set(FlowNode->Top, static_cast<float>(std::max(0, NodeBounds.Top)));
    NodeBounds.Width = std::max(NodeBounds.Width, MinWidth() * TwipsPerPixelInt);
    set(FlowNode->Width, static_cast<float>(NodeBounds.Width));
    NodeBounds.Height = IsBigNode() ? std::max(NodeBounds.Height, MinHeight() * TwipsPerPixelInt)
                                    : static_cast<std::int32_t>(KNodeHeight);
    set(FlowNode->Height, static_cast<float>(NodeBounds.Height));
    if (changed) {
        Flow->Model().Changed();
        LayoutPins();
    }
}

void TKViewNode::LayoutPins() {
    if (FlowNode->Hidden) {
        for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->PinFlowNode->Hidden = true;
        Flow->Model().Changed();
        return;
    }
    ChooseColours();
    std::int32_t inputs = 0;
    while (inputs < Pins.Count() && Pins.Get(inputs)->IsInput()) ++inputs;
    std::int32_t outputs = 0;
    for (std::int32_t i = 0; i < Pins.Count(); ++i)
        if (Pins.Get(i)->IsOutput()) ++outputs;
    const auto place = [&](std::int32_t First, std::int32_t Count, float Top) {
        for (std::int32_t k = 0; k < Count && First + k < Pins.Count(); ++k) {
            TKViewPin* pin = Pins.Get(First + k);
            const float left =
                Count > 1
                    ? FlowNode->Left +
                          static_cast<float>(RoundHalfUp((FlowNode->Width - KPinWidth) / (Count - 1) * k))
                    : FlowNode->Left;
            pin->SetLeft(left);
            pin->SetTop(Top);
            pin->Paint(pmNormal);
        }
    };
    place(0, inputs, FlowNode->Top - 15);
    place(inputs, outputs, FlowNode->Top + FlowNode->Height - KPinHeight + 15);
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->PinFlowNode->Cursor = Qt::ArrowCursor;
}

void TKViewNode::ChooseColours() {
    const bool selected = FlowNode->Selected;
    const bool hidden = HiddenWhenLocked != 0;
    std::uint32_t fill, band;
    if (IsRemoteNode(Node)) {
        fill = selected ? 0xA5A952 : 0xE1E4A3;
        band = 0xA5A952;
    } else if (IsBoygroupedPatch(Node)) {
        if (hidden) {
            fill = selected ? 0x9EC1E9 : 0xE6E6E6;
            band = 0x9EC1E9;
        } else {
            fill = selected ? 0x5270A8 : 0xA2AEE5;
            band = 0x5270A8;
        }
    } else if (HasBoygroupedChildren(Node)) {
        fill = 0x9EC1E9;
        band = selected ? 0x9EC1E9 : (hidden ? 0xCDCDCD : 0x9A9A9A);
    } else if (hidden) {
        fill = selected ? 0xCDCDCD : 0xE6E6E6;
        band = 0xCDCDCD;
    } else {
        fill = selected ? 0x9A9A9A : 0xC0C0C0;
        band = 0x9A9A9A;
    }
    FillColor = Hex(fill);
    BandColor = Hex(band);
}

void TKViewNode::PaintBox(TKPaintMode Mode) {
    if (HiddenWhenLocked) {
        const bool hide = Host && Host->IsLocked();
        FlowNode->Hidden = hide;
        if (auto* big = dynamic_cast<TKBigNode*>(Node); big && big->Component && big->ComponentMode == cmInABox) {
            if (auto* widget = dynamic_cast<QWidget*>(big->Component)) widget->setVisible(!hide);
        }
        if (hide) {
            Flow->Model().Changed();
            return;
        }
    }
    if (FlowNode->Transparent) {
        FlowNode->Picture = QImage();
        FlowNode->OutlineStyle = FlowNode->Selected ? KOutlineSolid : KOutlineNone;
        Flow->Model().Changed();
        return;
    }
    FlowNode->OutlineStyle = KOutlineNone;
    ChooseColours();
    QRgb fill = FillColor;
    if (Mode == pmDebug) {
        switch (Node->MaxLogSeverity) {
            case cmlDebug: fill = Hex(0x0080C0); break;
            case cmlMessage: fill = Hex(0x31AA21); break;
            case cmlWarning: fill = Hex(0xAD7121); break;
            case cmlError: fill = Hex(0xAD2421); break;
            default: break;
        }
    }
    const int w = std::max(1, static_cast<int>(FlowNode->Width) / TwipsPerPixelInt);
    const int h = std::max(1, static_cast<int>(FlowNode->Height) / TwipsPerPixelInt);
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(fill);
    if (ComponentMode != cmInABox) {
        const int band = static_cast<int>(KPinHeight) / TwipsPerPixelInt - 1;
        for (int y = 0; y < std::min(band, h); ++y)
            for (int x = 0; x < w; ++x) {
                picture.setPixel(x, y, BandColor);
                picture.setPixel(x, h - 1 - y, BandColor);
            }
    }
    FlowNode->Picture = picture;
    Flow->Model().Changed();
}

void TKViewNode::UpdateIOTransparency() {
    if (!IsIOBox()) return;
    bool shown = false;
    for (std::int32_t i = 0; i < Pins.Count(); ++i)
        if (Pins.Get(i)->GetVisibility() == 3) shown = true;
    FlowNode->Transparent = !shown;
    PaintBox(pmNormal);
}

// --- pin views ---------------------------------------------------------------------------

void TKViewNode::AddPinView(TKPin* Pin) {
    const std::int32_t entry = Pin->IndexOfNode(Node);
    if (entry < 0 || Pin->GetEntryVisibility(entry) <= 1 || Pin->IsConfig()) return;
    KFlowBox* box = Flow->Model().AddBox(FlowNode->Left, FlowNode->Top, KPinWidth, KPinHeight);
    Pins.Add(new TKViewPin(Flow, Node, Pins.Count(), Pin, FlowNode, box, Host));
}

void TKViewNode::RemovePinView(TKPin* Pin) {
    Pins.RemovePin(Pin);
    Flow->Model().DeleteMarked();
}

void TKViewNode::ReindexPins() {
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->RefreshPinIndex();
    Pins.SortByPinIndex();
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->PinFlowNode->Tag = i;
}

void TKViewNode::PinAdded(void*, const TKVariant& Value) {
    if (auto* pin = VariantObject<TKPin>(Value)) AddPinView(pin);
}

void TKViewNode::PinRemoved(void*, const TKVariant& Value) {
    if (auto* pin = VariantObject<TKPin>(Value)) RemovePinView(pin);
}

void TKViewNode::PinsChanged(void*, const TKVariant&) {
    for (std::int32_t i = 0; i < Node->Pins.Count(); ++i) {
        TKPin* pin = Node->Pins.Get(i);
        const std::int32_t entry = pin->IndexOfNode(Node);
        const std::uint8_t visibility = entry < 0 ? 0 : pin->GetEntryVisibility(entry);
        const bool hasView = Pins.IndexOfPin(pin) >= 0;
        if (visibility < 2 && hasView)
            RemovePinView(pin);
        else if (visibility >= 2 && !hasView)
            AddPinView(pin);
    }
    ReindexPins();
    LayoutPins();
}

TKViewPin* TKViewNode::FindInputPin(const std::string& Name) const {
    for (std::int32_t i = 0; i < Pins.Count(); ++i)
        if (Pins.Get(i)->IsInput() && Pins.Get(i)->GetName() == Name) return Pins.Get(i);
    return nullptr;
}

TKViewPin* TKViewNode::FindOutputPin(const std::string& Name) const {
    for (std::int32_t i = 0; i < Pins.Count(); ++i)
        if (Pins.Get(i)->IsOutput() && Pins.Get(i)->GetName() == Name) return Pins.Get(i);
    return nullptr;
}

std::int32_t TKViewNode::IndexOfPinName(const std::string& Name) const {
    for (std::int32_t i = 0; i < Pins.Count(); ++i)
        if (Pins.Get(i)->GetName() == Name) return i;
    return -1;
}

void TKViewNode::UpdateLinkStyles(bool NoNodeSelected) {
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->UpdateLinkStyles(NoNodeSelected);
}

// --- hit tests -------------------------------------------------------------------------------

bool TKViewNode::HitTest(std::int32_t& Area, TKViewPin*& PinView, std::int32_t X, std::int32_t Y) {
    FlowNode->Cursor = Qt::ArrowCursor;
    bool result = false;
    const float fx = PixelToFlowX(X, Flow->View()), fy = PixelToFlowY(Y, Flow->View());
    if (Pins.Count() > 0) {
        for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->PinFlowNode->Cursor = Qt::ArrowCursor;
        KFlowBox* box = Flow->Model().BoxAt(fx, fy);
        if (IsPinBox(box) && box->Tag >= 0 && box->Tag < Pins.Count()) {
            result = true;
            PinView = Pins.Get(box->Tag);
            Area = PinView->IsOutput() ? KAreaOutput : KAreaInput;
        }
    }
    const Qt::CursorShape cursor = Flow->viewport()->cursor().shape();
    if (cursor == Qt::SizeFDiagCursor || cursor == Qt::SizeHorCursor) {
        ResizeX = ResizeY = 0;
        ResizeOffsetX = ResizeOffsetY = 0;
        if (fx > FlowNode->Left + FlowNode->Width - KResizeGrip) {
            ResizeX = 1;
            ResizeOffsetY = static_cast<std::int32_t>(FlowNode->Height) - RoundHalfUp(fy - FlowNode->Top);
        }
        if (fy > FlowNode->Top + FlowNode->Height - KResizeGrip) {
            ResizeY = 1;
            ResizeOffsetX = static_cast<std::int32_t>(FlowNode->Width) - RoundHalfUp(fx - FlowNode->Left);
        }
        Area = ResizeX || ResizeY ? KAreaResize : KAreaNone;
    }
    return result;
}

void TKViewNode::UpdateCursor(std::int32_t Area, std::int32_t X, std::int32_t Y) {
    if (Area == KAreaResize) return;
    const float fx = PixelToFlowX(X, Flow->View()), fy = PixelToFlowY(Y, Flow->View());
    const bool right = fx > FlowNode->Left + FlowNode->Width - KResizeGrip;
    if (ComponentMode == cmInABox) {
        const bool grip = right || fy > FlowNode->Top + FlowNode->Height - KResizeGrip;
        const Qt::CursorShape shape = grip ? Qt::SizeFDiagCursor : Qt::ArrowCursor;
        Flow->viewport()->setCursor(shape);
        if (auto* big = dynamic_cast<TKBigNode*>(Node); big && big->Component)
            if (auto* widget = dynamic_cast<QWidget*>(big->Component)) widget->setCursor(shape);
    } else {
        Flow->viewport()->setCursor(right ? Qt::SizeHorCursor : Qt::ArrowCursor);
    }
}

// --- debug display --------------------------------------------------------------------------

void TKViewNode::SetDebugMode(bool On) {
    if (static_cast<bool>(DebugMode) == On) return;
    DebugMode = On;
    if (On) {
        Node->MaxLogSeverity = cmlNone;
        if (GMainloop) GMainloop->OnDebug.SubscribeAt(0, KMethod::Of<&TKViewNode::DebugFrame>(this));
    } else {
        if (GMainloop) GMainloop->OnDebug.Unsubscribe(KMethod::Of<&TKViewNode::DebugFrame>(this));
        FlowNode->Text.clear();
        UpdateCaptionText();
        PaintBox(pmNormal);
        LayoutPins();
    }
}

void TKViewNode::DebugFrame(void*, const TKVariant&) {
    if (!Flow->isVisible() || !GMainloop || !GMainloop->UpdateViews) return;
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->Paint(pmDebug);
    const std::int32_t m = std::max(1, std::min(Flow->Model().ObjectCount(), 10));
    DebugCounter = (DebugCounter + 1) % m;
    if (FlowNode->Tag % m == DebugCounter) {
        const double frequency = GClock && GClock->Frequency > 0 ? static_cast<double>(GClock->Frequency) : 1e9;
        const std::string time = Format("%.1f", static_cast<double>(Node->EvaluationTicks) * 10000.0 / frequency);
        auto* patch = dynamic_cast<TKPatch*>(Node);
        std::string text;
        if (patch && patch->HasMixedDebugStates())
            text = "(" + time + ")" + KNbspByte + KNbspByte + Caption;
        else
            text = std::string(1, KNbspByte) + time + KNbspByte + KNbspByte + KNbspByte + Caption;
        SetBoxText(text);
    }
    if (Node->MaxLogSeverity != LastSeverity) {
        PaintBox(pmDebug);
        LastSeverity = Node->MaxLogSeverity;
    }
}

}  // namespace zarn
