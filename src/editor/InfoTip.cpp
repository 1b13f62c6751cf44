#include "editor/InfoTip.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "core/input/GlobalInput.h"
#include "core/node/Globals.h"
#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/Pin.h"
#include "core/runtime/MainLoop.h"
#include "core/types/StringSubType.h"
#include "editor/NodeEnds.h"
#include "editor/QtText.h"
#include "editor/ViewNode.h"
#include "editor/ViewPin.h"
#include "platform/ui/FlowCanvas.h"
#include "platform/ui/FlowCoords.h"
#include "platform/ui/LongLines.h"
#include "platform/ui/ProgramFonts.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/ScreenInfo.h"
#include "utils/StringUtils.h"

namespace zarn {

TKInfoTip* GInfoTip = nullptr;
TKInfoDot* GInfoDot = nullptr;

namespace {

// Windows that never take the focus or the mouse, above the editor windows.
constexpr Qt::WindowFlags KInfoWindowFlags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                             Qt::WindowTransparentForInput | Qt::WindowStaysOnTopHint;

void MakeInfoWindow(QWidget* Window, const char* Caption) {
    Window->setWindowFlags(KInfoWindowFlags);
    Window->setAttribute(Qt::WA_ShowWithoutActivating);
    Window->setWindowTitle(Caption);
    Window->setEnabled(false);
    Window->hide();
}

// An IO box editor drags with the global mouse (and is not the shared
// in-place editor): tip and dot keep still meanwhile.
bool EditorDragging() {
    const TKGlobalMouse* mouse = GGlobals ? GGlobals->GlobalMouse : nullptr;
    return mouse && mouse->EditorDrag && !mouse->InPlaceDrag;
}

// The screen point of a box's left and top edge on Canvas.
QPoint BoxScreenPoint(const KFlowCanvas* Canvas, const KFlowBox* Box, std::int32_t Dy = 0) {
    const QPoint local(FlowToPixelX(Canvas->View(), Box->Left), FlowToPixelY(Canvas->View(), Box->Top) + Dy);
    return Canvas->viewport()->mapToGlobal(local);
}

// Where the info dot marks a pin: above an input, below an output.
QPoint DotScreenPoint(const TKViewPin* Pin) {
    return BoxScreenPoint(Pin->Flow, Pin->PinFlowNode, Pin->IsInput() ? -3 : 4);
}

// Lines as a string list splits its text: at CR, LF or CR LF.
std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int TextWidth(const QFontMetrics& Metrics, const std::string& Text) {
    return Metrics.horizontalAdvance(ShownPart(AnsiToQString(ShownBytes(Text))));
}

}  // namespace

std::vector<std::string> InfoTipLines(const std::string& HintText) {
    std::string text = TrimBlanks(HintText);
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 9 || u == 127;
        }))
        text = EscapeControlChars(text);
    std::vector<std::string> lines = SplitLines(text);
    // A line shows at most its start (the tip drew and measured a megabyte
    // of one at every frame).
    for (std::string& line : lines)
        if (ShownBytes(line).size() < line.size())
            line = QStringToAnsi(ShownPart(AnsiToQString(ShownBytes(line))));
    const bool cut = lines.size() > KInfoTipMaxLines - 1;
    if (lines.size() > KInfoTipMaxLines) lines.resize(KInfoTipMaxLines);
    if (cut) lines.back() = "....";
    return lines;
}

std::string PinTipText(TKPin* Pin) {
    if (!IsSecretSubType(Pin->GetSubType())) return Pin->GetHintText();
    Pin->Update(false);
    const std::int32_t distinct = Pin->GetDistinctSliceCount();
    if (distinct == 0) return std::string(EmptySliceText);
    if (distinct > 1) return Format("(%d): %s", distinct, KSecretMask);
    return Pin->GetSliceText(0).empty() ? std::string() : std::string(KSecretMask);
}

// --- the info tip ------------------------------------------------------------------------------

TKInfoTip::TKInfoTip(QWidget* Owner) : QWidget(Owner), HoverTimer(new QTimer(this)) {
    MakeInfoWindow(this, "zarn: InfoTip");
    HoverTimer->setInterval(500);
    HoverTimer->setSingleShot(false);
    QObject::connect(HoverTimer, &QTimer::timeout, [this] { HoverTimerTick(); });
    if (GMainloop) GMainloop->OnUpdateView.Subscribe(KMethod::Of<&TKInfoTip::UpdateTip>(this));
    ListenToNodeEnds(this, [this](TKNode* Ending) {
        if ((Pin && NodeWithin(Pin->Node, Ending)) || (Node && NodeWithin(Node->Node, Ending))) HideTip();
    });
}

TKInfoTip::~TKInfoTip() {
    StopListeningToNodeEnds(this);
    if (GMainloop) GMainloop->OnUpdateView.Unsubscribe(KMethod::Of<&TKInfoTip::UpdateTip>(this));
    if (Pin) Pin->OnChange.Unsubscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
    if (Node) Node->OnChange.Unsubscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
}

void TKInfoTip::HoverTimerTick() { NodeTipReady = true; }

void TKInfoTip::TakeCanvas(KFlowCanvas* ACanvas) {
    Canvas = ACanvas;
    FFont = ACanvas ? ACanvas->font() : font();
    LineHeight = QFontMetrics(FFont).boundingRect("?g").height();
}

void TKInfoTip::ShowPinTip(TKViewPin* APin) {
    if (APin == Pin) return;
    if (APin) {
        ShowNodeTip(nullptr);
        if (Pin) Pin->OnChange.Unsubscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
        APin->OnChange.Subscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
        TakeCanvas(APin->Flow);
        const QPoint anchor = BoxScreenPoint(APin->Flow, APin->PinFlowNode);
        AnchorX = anchor.x();
        AnchorY = anchor.y();
        const QPoint cursor = QCursor::pos();
        MonitorIndex = MonitorIndexAt(cursor.x(), cursor.y());
    } else {
        if (Pin) Pin->OnChange.Unsubscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
        if (!NodeTipReady) {
            hide();
            LastText.clear();
            // Pin is still the old one here: ShowNodeTip(nullptr) must not
            // take this for a pin tip being shown.
            Pin = nullptr;
            ShowNodeTip(nullptr);
        }
    }
    Pin = APin;
}

void TKInfoTip::ShowNodeTip(TKViewNode* ANode) {
    if (ANode == Node) return;
    if (!ANode) {
        if (Node) Node->OnChange.Unsubscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
        if (!Pin) {
            hide();
            LastText.clear();
        }
        HoverTimer->stop();
        NodeTipReady = false;
    } else if (!Pin) {
        if (Node) Node->OnChange.Unsubscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
        ANode->OnChange.Subscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
        HoverTimer->start();
        TakeCanvas(ANode->Flow);
        const QPoint anchor = BoxScreenPoint(ANode->Flow, ANode->FlowNode);
        AnchorX = anchor.x();
        AnchorY = anchor.y();
        // The last monitor whose horizontal extent holds the cursor.
        const std::int32_t x = QCursor::pos().x();
        const IKMonitorList& monitors = GetMonitorList();
        for (std::int32_t i = 0; i < monitors.MonitorCount(); ++i) {
            const TKScreenRect r = GetMonitorRect(i);
            if (r.Left < x && x < r.Right) MonitorIndex = i;
        }
    } else {
        // A pin is followed: the node tip waits for the pin to be left.
        if (Node) Node->OnChange.Unsubscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
        ANode->OnChange.Subscribe(KMethod::Of<&TKInfoTip::HideTip>(this));
    }
    Node = ANode;
}

void TKInfoTip::HideTip(void*, const TKVariant&) {
    ShowPinTip(nullptr);
    ShowNodeTip(nullptr);
}

void TKInfoTip::UpdateTip(void*, const TKVariant&) {
    if (EditorDragging()) return;
    // A tip stays beside the box it names: once that box moves on the screen
    // (dragged, moved by keys, scrolled or zoomed away) the tip goes, and the
    // mouse brings it back where the box is now.
    const KFlowBox* box = Pin ? Pin->PinFlowNode : (Node ? Node->FlowNode : nullptr);
    KFlowCanvas* canvas = Pin ? Pin->Flow : (Node ? Node->Flow : nullptr);
    if (box && canvas && BoxScreenPoint(canvas, box) != QPoint(AnchorX, AnchorY)) {
        HideTip();
        return;
    }
    if (NodeTipReady && Node && Node->FlowNode && Node->Node)
        UpdateNodeTip();
    else if (Pin && Pin->PinFlowNode && Pin->Pin)
        UpdatePinTip();
}

void TKInfoTip::UpdateNodeTip() {
    std::string text;
    if (IKFileNode* file = QueryAs<IKFileNode>(Node->Node)) {
        std::string fileName;
        file->GetFileName(fileName);
        // The wrapped file's folder without the folder part the name shows already.
        std::string folder = ExtractFilePath(fileName);
        const std::string shown = ExtractFilePath(Node->NodeName);
        if (!shown.empty() && folder.size() >= shown.size() &&
            folder.compare(folder.size() - shown.size(), shown.size(), shown) == 0)
            folder.resize(folder.size() - shown.size());
        text = Node->NodeName + "   " + folder;
    } else {
        text = Node->Node->GetClassFullName();
    }
    Title = Format("%s [id %d]", text, Node->Node->NodeId);
    if (Title == LastText) return;
    LastText = Title;
    const QFontMetrics metrics(FFont);
    const std::int32_t w = TextWidth(metrics, Title);
    const TKScreenRect monitor = GetMonitorRect(MonitorIndex);
    const std::int32_t left = std::max(std::min(AnchorX, monitor.Right - w - 7), monitor.Left);
    const std::int32_t boxHeight = RoundHalfUp(Node->FlowNode->Height / TwipsPerPixel);
    const std::int32_t height = LineHeight + 2;
    const std::int32_t top = std::min(AnchorY + boxHeight + 10, monitor.Bottom - height);
    setGeometry(left, top, w + 7, height);
    Lines.clear();
    DrawTip(0, 0, true);
}

void TKInfoTip::UpdatePinTip() {
    TKPin* pin = Pin->Pin;
    Title = Pin->GetName() + ": ";
    Lines = InfoTipLines(PinTipText(pin));
    const std::int32_t n = static_cast<std::int32_t>(Lines.size());
    std::string text = Title;
    for (const std::string& line : Lines) text += "\r\n" + line;
    if (text == LastText) return;
    LastText = text;

    const QFontMetrics metrics(FFont);
    auto* colorPin = dynamic_cast<TKBasicColorPin*>(pin);
    std::int32_t w = 0;
    if (n == 1) {
        w = TextWidth(metrics, Title + Lines[0]);
    } else {
        // The longest line by character count.
        std::size_t longest = 0;
        for (std::size_t i = 1; i < Lines.size(); ++i)
            if (Lines[i].size() > Lines[longest].size()) longest = i;
        w = n > 0 ? TextWidth(metrics, Lines[longest]) : TextWidth(metrics, Title);
        w = std::max(w, TextWidth(metrics, Title));
    }
    w += colorPin ? 37 : 7;
    const std::int32_t h = n < 2 ? LineHeight + 2 : LineHeight * (n + 1) + 2;
    if (std::abs(w - width()) > 6 || std::abs(h - height()) > 6) {
        const TKScreenRect monitor = GetMonitorRect(MonitorIndex);
        const std::int32_t left = std::max(std::min(monitor.Right - w, AnchorX - w / 2), monitor.Left);
        const std::int32_t top = std::min(std::max(AnchorY + 27, 0), monitor.Bottom - h);
        setGeometry(left, top, w, h);
    }
    std::int32_t x0 = 0;
    if (colorPin) {
        x0 = 30;
        if (colorPin->GetSliceCount() > 0) colorPin->Update(false);
    }
    DrawTip(x0, n, false);
    if (colorPin && colorPin->SliceCount > 0) {
        const TKColor c = colorPin->GetColor(0);
        QPainter painter(&Buffer);
        painter.fillRect(0, 0, 30, Buffer.height(),
                         QColor::fromRgbF(static_cast<float>(c.R), static_cast<float>(c.G),
                                          static_cast<float>(c.B)));
        painter.end();
        update();
    }
}

void TKInfoTip::DrawTip(std::int32_t X0, std::int32_t N, bool NodeTip) {
    if (isHidden()) show();
    if (Buffer.size() != size()) Buffer = QImage(size(), QImage::Format_RGB32);
    const QColor back = Canvas ? QColor(Canvas->Model().BackColor) : QColor(Qt::white);
    QPainter painter(&Buffer);
    painter.fillRect(QRect(X0, 0, width() - X0, height()), back);
    painter.setFont(FFont);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(FFont);
    const int ascent = metrics.ascent();
    const auto shown = [](const std::string& Text) { return ShownPart(AnsiToQString(ShownBytes(Text))); };
    painter.drawText(X0 + 3, ascent, shown(Title));
    if (N == 1) {
        painter.drawText(X0 + TextWidth(metrics, Title) + 3, ascent, shown(Lines[0]));
    } else {
        for (std::int32_t row = 1; row <= N; ++row)
            painter.drawText(X0 + 3, row * LineHeight + ascent,
                             shown(Lines[static_cast<std::size_t>(row - 1)]));
    }
    painter.setPen(NodeTip ? QColor(Qt::gray) : back);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, width() - 1, height() - 1);
    painter.end();
    update();
}

void TKInfoTip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!Buffer.isNull()) painter.drawImage(0, 0, Buffer);
}

// --- the info dot ------------------------------------------------------------------------------

TKInfoDot::TKInfoDot(QWidget* Owner) : QWidget(Owner) {
    MakeInfoWindow(this, "zarn: InfoDot");
    resize(4, 4);
    if (GMainloop) GMainloop->OnUpdateView.Subscribe(KMethod::Of<&TKInfoDot::UpdateDot>(this));
    ListenToNodeEnds(this, [this](TKNode* Ending) {
        if (Pin && NodeWithin(Pin->Node, Ending)) HideDot();
    });
}

TKInfoDot::~TKInfoDot() {
    StopListeningToNodeEnds(this);
    if (GMainloop) GMainloop->OnUpdateView.Unsubscribe(KMethod::Of<&TKInfoDot::UpdateDot>(this));
    if (Pin) Pin->OnChange.Unsubscribe(KMethod::Of<&TKInfoDot::HideDot>(this));
}

void TKInfoDot::ShowAtPin(TKViewPin* APin, bool OnlyHighlighted) {
    if (APin == Pin) return;
    if (Pin) Pin->OnChange.Unsubscribe(KMethod::Of<&TKInfoDot::HideDot>(this));
    // The dot leaves the old pin at once (the mouse may go from pin to pin
    // without passing empty space); the next frame shows it at the new one.
    hide();
    if (!APin || (OnlyHighlighted && !APin->Highlighted)) {
        Pin = nullptr;
        return;
    }
    Canvas = APin->Flow;
    APin->OnChange.Subscribe(KMethod::Of<&TKInfoDot::HideDot>(this));
    Position = DotScreenPoint(APin);
    Pin = APin;
}

void TKInfoDot::HideDot(void*, const TKVariant&) { ShowAtPin(nullptr, false); }

void TKInfoDot::UpdateDot(void*, const TKVariant&) {
    if (!Pin || !Pin->Pin) return;
    if (EditorDragging()) return;
    // Like the tip, the dot goes when its pin moves on the screen.
    if (Pin->PinFlowNode && DotScreenPoint(Pin) != Position) {
        HideDot();
        return;
    }
    if (Pin->Pin->IsInput() && Pin->Pin->IsConnected()) return;
    if (!isHidden()) return;
    setGeometry(Position.x(), Position.y(), 4, 4);
    show();
}

void TKInfoDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

// --- the floating info ---------------------------------------------------------------------------

TKFloatingInfo::TKFloatingInfo(QWidget* Owner) : QWidget(Owner) {
    MakeInfoWindow(this, "zarn: FloatingInfo");
    QFont small = ProgramFont(QStringLiteral("Small Fonts"));
    small.setPointSize(7);
    setFont(small);
}

void TKFloatingInfo::ShowText(const std::string& AText, std::int32_t X, std::int32_t OffsetY, std::int32_t Y) {
    Text = AText;
    if (Text.empty()) {
        hide();
        return;
    }
    const QFontMetrics metrics(font());
    const QString text = ShownPart(AnsiToQString(ShownBytes(Text)));
    const int width = std::min(metrics.horizontalAdvance(text), 200);
    const QRect measured = metrics.boundingRect(QRect(2, 1, std::max(width, 1), 0),
                                                WordWrap ? WordWrapFlag(text) : Qt::TextSingleLine, text);
    TextRect = QRect(2, 1, std::max(width, measured.width()), measured.height());
    const std::int32_t right = TextRect.right() + 1, bottom = TextRect.bottom() + 1;
    const TKScreenRect r = GetMonitorRect(MonitorIndexAt(X, Y + OffsetY));
    const std::int32_t left = std::max(std::min(X, r.Right - right - 4), r.Left);
    const std::int32_t top = std::max(std::min(Y + OffsetY, r.Bottom - bottom - 1), r.Top);
    setGeometry(left, top, right + 2, bottom + 1);
    show();
    update();
}

void TKFloatingInfo::paintEvent(QPaintEvent* Event) {
    QPainter painter(this);
    painter.fillRect(Event->rect(), QColor(0x3D, 0x3D, 0x3D));
    painter.setPen(Qt::white);
    painter.setFont(font());
    const QString text = ShownPart(AnsiToQString(ShownBytes(Text)));
    painter.drawText(TextRect, (WordWrap ? WordWrapFlag(text) : 0) | Qt::AlignLeft | Qt::AlignTop, text);
}

// --- the patch views' calls --------------------------------------------------------------------

void FollowPinInfo(TKViewPin* Pin, bool OnlyHighlighted) {
    if (GInfoDot) GInfoDot->ShowAtPin(Pin, OnlyHighlighted);
    if (GInfoTip) GInfoTip->ShowPinTip(Pin);
}

void FollowNodeInfo(TKViewNode* Node) {
    if (GInfoTip) GInfoTip->ShowNodeTip(Node);
}

void HideInfoWindows() {
    if (GInfoDot) GInfoDot->HideDot();
    if (GInfoTip) GInfoTip->HideTip();
}

}  // namespace zarn
