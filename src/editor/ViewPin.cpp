#include "editor/ViewPin.h"

#include <QImage>
#include <cmath>

#include "core/node/Node.h"
#include "core/pins/Pin.h"
#include "platform/ui/FlowCanvas.h"
#include "utils/ScreenInfo.h"

namespace zarn {

namespace {

constexpr QRgb KDebugColours[5] = {qRgb(0x66, 0x66, 0x66), qRgb(0x00, 0x00, 0xFF), qRgb(0x00, 0xFF, 0x00),
                                   qRgb(0xFF, 0x00, 0x00), qRgb(0xFF, 0xFF, 0xFF)};

}  // namespace

bool IsPinBox(const KFlowBox* Box) { return Box && Box->Key.starts_with("pin"); }

void SnapLinkPoint(float Px, float Py, float& X, float& Y) {
    const float dx = std::fabs(X - Px), dy = std::fabs(Y - Py);
    if (std::fabs(dx - dy) >= KLinkSnapThreshold) {
        if (dx > dy)
            Y = Py;
        else
            X = Px;
    } else {
        Y = Y > Py ? Py + dx : Py - dx;
    }
}

TKViewPin::TKViewPin(KFlowCanvas* AFlow, TKNode* ANode, std::int32_t Index, TKPin* APin, KFlowBox* NodeBox,
                     KFlowBox* PinBox, IKNodeViewHost* AHost)
    : Flow(AFlow), PinFlowNode(PinBox), Pin(APin), Node(ANode), Host(AHost) {
    PinBox->Tag = Index;
    PinBox->OutlineStyle = KOutlineNone;
    PinBox->Transparent = false;
    PinBox->Selectable = false;
    PinBox->Width = KPinWidth;
    PinBox->Height = KPinHeight;
    NodeIndex = NodeBox->Tag;
    KFlowModel& model = Flow->Model();
    NodeLink = model.AddLink(NodeBox, PinBox);
    PinLink = model.AddLink(PinBox, NodeBox);
    NodeLink->Flags = PinLink->Flags = 0;
    if (Pin) PinBox->Key = "pin." + GetName();
}

TKViewPin::~TKViewPin() {
    PinFlowNode->MarkedForRemoval = true;
    OnChange.Call(this);
}

std::string TKViewPin::GetName() const {
    const std::int32_t entry = Pin->IndexOfNode(Node);
    return Pin->GetEntryName(entry < 0 ? 0 : entry);
}

float TKViewPin::GetLeft() const { return PinFlowNode->Left; }

void TKViewPin::SetLeft(float X) {
    PinFlowNode->Left = X < 0 ? 0 : X;
    Flow->Model().Changed();
}

float TKViewPin::GetTop() const { return PinFlowNode->Top; }

void TKViewPin::SetTop(float Y) {
    KFlowBox* box = PinFlowNode;
    box->Top = Y < 0 ? 0 : Y;
    const float centre = box->Left + box->Width / 2;
    // Every drawn link at the pin, however many there are: an input's old
    // link and its replacement meet here while one action is applied, and
    // an end left behind then stayed where the pin had been.
    if (IsInput()) {
        for (KFlowLink* link : box->InLinks)
            if (IsPinBox(link->Org) && !link->Points.empty())
                link->Points.back() = {centre, box->Top - KLinkEndAboveInput};
    } else {
        for (KFlowLink* link : box->OutLinks)
            if (IsPinBox(link->Dst) && !link->Points.empty())
                link->Points.front() = {centre, box->Top + box->Height + KLinkStartBelowOutput};
    }
    Flow->Model().Changed();
}

std::uint8_t TKViewPin::GetVisibility() const {
    const std::int32_t entry = Pin->IndexOfNode(Node);
    return entry < 0 ? 0 : Pin->GetEntryVisibility(entry);
}

void TKViewPin::RefreshPinIndex() {
    auto* basic = static_cast<TKBasicNode*>(Node);
    PinIndex = basic->IndexOfPin(Pin);
}

void TKViewPin::SetHighlighted(bool Value) {
    if (static_cast<bool>(Highlighted) == Value) return;
    Highlighted = Value;
    PinFlowNode->OutlineStyle = Value ? KOutlineSolid : KOutlineNone;
    Flow->Model().Changed();
}

bool TKViewPin::IsOutput() const { return Pin && Pin->IsOutput(); }
bool TKViewPin::IsInput() const { return Pin && Pin->IsInput(); }

void TKViewPin::GetHit(std::int32_t& Area, TKViewPin*& PinView) {
    if (!Pin) return;
    PinView = this;
    Area = IsOutput() ? 1 : 2;
}

void TKViewPin::Paint(TKPaintMode Mode) {
    QRgb fill = KDebugColours[0];
    switch (Mode) {
        case pmHidden:
            PinFlowNode->Hidden = true;
            break;
        case pmNormal:
            PinFlowNode->Hidden = GetVisibility() < 3;
            LastDebugState = 0;
            break;
        case pmDebug: {
            std::uint8_t state = 0;
            if (Pin->SliceCountChanged)
                state = 3;
            else if (Pin->Changed)
                state = 2;
            else if (Pin->IsEvaluated())
                state = 1;
            if (state >= 2 && !Pin->IsEvaluated()) state = 4;
            if (state == LastDebugState) return;
            LastDebugState = state;
            fill = KDebugColours[state];
            break;
        }
    }
    if (!PinFlowNode->Hidden) {
        const int w = static_cast<int>(KPinWidth) / TwipsPerPixelInt;
        const int h = static_cast<int>(KPinHeight) / TwipsPerPixelInt;
        QImage picture(std::max(1, w), std::max(1, h), QImage::Format_RGB32);
        picture.fill(fill);
        const QRgb line = Pin->IsConnected() ? qRgb(0, 0, 0) : Flow->Model().BackColor;
        const int row = IsInput() ? 0 : picture.height() - 1;
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, row, line);
        PinFlowNode->Picture = picture;
    }
    Flow->Model().Changed();
}

void TKViewPin::SafePaint() {
    try {
        Paint(pmNormal);
    } catch (const std::exception&) {
    }
}

void TKViewPin::UpdateLinkStyles(bool NoNodeSelected) {
    if (!IsOutput()) return;
    const bool locked = Host && Host->IsLocked();
    for (KFlowLink* link : PinFlowNode->OutLinks) {
        if (!IsPinBox(link->Dst)) continue;
        link->Hidden = locked && link->HiddenWhenLocked == 1;
        if (link->Selected && !locked) {
            link->DrawWidth = 2;
            if (NoNodeSelected) link->DrawStyle = 0;
        } else {
            link->DrawWidth = 1;
            link->DrawStyle = 1;
        }
        link->ForeColor = link->HiddenWhenLocked == 1 ? qRgb(0xC0, 0xC0, 0xC0) : qRgb(0, 0, 0);
    }
    Flow->Model().Changed();
}

void TKViewPin::StartLinkDrag(KFlowBox* Target) {
    Flow->Model().CanMoveNode = false;
    if (!IsInput() && !IsOutput()) return;
    KFlowLink* link = Flow->Model().AddLink(PinFlowNode, Target);
    link->DrawStyle = 1;
    link->HiddenWhenLocked = 0;
    // The rubber band leaves the pin at its outer edge.
    const float centre = PinFlowNode->Left + PinFlowNode->Width / 2;
    link->Points.front() = IsOutput() ? KFlowPoint{centre, PinFlowNode->Top + PinFlowNode->Height + KLinkStartBelowOutput}
                                      : KFlowPoint{centre, PinFlowNode->Top - KLinkEndAboveInput};
    link->Points.back() = {Target->Left, Target->Top};
}

void TKViewPin::FollowDummy(bool Attach, TKViewPin* StartPin, KFlowBox* Dummy) {
    KFlowModel& model = Flow->Model();
    KFlowBox* dummy = model.FindByKey("linkdummy");
    if (!dummy) dummy = Dummy;
    if (Attach) {
        if (dummy && !dummy->InLinks.empty()) {
            KFlowLink* link = dummy->InLinks.front();
            const float centre = PinFlowNode->Left + PinFlowNode->Width / 2;
            const bool fromOutput = StartPin && StartPin->IsOutput();
            link->Points.back() = fromOutput ? KFlowPoint{centre, PinFlowNode->Top - KLinkEndAboveInput}
                                             : KFlowPoint{centre, PinFlowNode->Top + PinFlowNode->Height +
                                                                      KLinkStartBelowOutput};
            link->DrawStyle = 1;
            model.SetLinkDst(link, PinFlowNode);
            if (!fromOutput) model.ReverseLink(link);
        }
    } else {
        if (dummy)
            while (!dummy->InLinks.empty()) model.RemoveLink(dummy->InLinks.front());
        PinFlowNode->Selected = false;
    }
    model.CanMoveNode = true;
    model.Changed();
}

void TKViewPin::AddLinkPoint(bool ShiftOnly, KFlowBox* Dummy, float X, float Y) {
    if (!Dummy) return;
    KFlowLink* link = !Dummy->InLinks.empty() ? Dummy->InLinks.front()
                                              : (!Dummy->OutLinks.empty() ? Dummy->OutLinks.front() : nullptr);
    if (!link || link->Points.size() < 2) return;
    if (ShiftOnly) {
        const KFlowPoint p = link->Points[link->Points.size() - 2];
        SnapLinkPoint(p.X, p.Y, X, Y);
    }
    link->Points.insert(link->Points.end() - 1, KFlowPoint{X, Y});
    Flow->Model().Changed();
}

}  // namespace zarn
