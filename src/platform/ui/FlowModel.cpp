#include "platform/ui/FlowModel.h"

#include <algorithm>
#include <cmath>

namespace zarn {

namespace {

float Distance2ToSegment(KFlowPoint P, KFlowPoint A, KFlowPoint B) {
    const float dx = B.X - A.X, dy = B.Y - A.Y;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((P.X - A.X) * dx + (P.Y - A.Y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const float x = A.X + t * dx - P.X, y = A.Y + t * dy - P.Y;
    return x * x + y * y;
}

// The segments a link is drawn with: its points, or for the
// vertical-horizontal-vertical style the three legs between its ends.
std::vector<KFlowPoint> DrawnPoints(const KFlowLink& Link) {
    if (Link.LinkStyle != KLinkVHV || Link.Points.size() < 2) return Link.Points;
    const KFlowPoint a = Link.Points.front(), b = Link.Points.back();
    const float midY = (a.Y + b.Y) / 2;
    return {a, {a.X, midY}, {b.X, midY}, b};
}

template <typename T>
void EraseValue(std::vector<T*>& List, const T* Value) {
    List.erase(std::remove(List.begin(), List.end(), Value), List.end());
}

}  // namespace

KFlowModel::~KFlowModel() { Clear(); }

KFlowBox* KFlowModel::AddBox(float Left, float Top, float Width, float Height) {
    auto box = std::make_unique<KFlowBox>();
    box->Left = Left;
    box->Top = Top;
    box->Width = Width;
    box->Height = Height;
    FBoxes.push_back(std::move(box));
    Changed();
    return FBoxes.back().get();
}

void KFlowModel::Unlink(KFlowLink* Link) {
    if (Link->Org) EraseValue(Link->Org->OutLinks, Link);
    if (Link->Dst) EraseValue(Link->Dst->InLinks, Link);
    if (FPointedLink == Link) FPointedLink = nullptr;
    if (FDragLink == Link) {
        FDragLink = nullptr;
        FDrag = KDrag::None;
    }
}

void KFlowModel::RemoveLink(KFlowLink* Link) {
    if (!Link) return;
    Unlink(Link);
    const auto it = std::find_if(FLinks.begin(), FLinks.end(), [&](const auto& l) { return l.get() == Link; });
    if (it != FLinks.end()) FLinks.erase(it);
    Changed();
}

void KFlowModel::RemoveBox(KFlowBox* Box) {
    if (!Box) return;
    Box->MarkedForRemoval = true;
    DeleteMarked();
}

void KFlowModel::DeleteMarked() {
    if (FDeleteHold > 0) return;
    // Links of marked boxes first, then the boxes, each in one pass.
    for (auto& link : FLinks)
        if ((link->Org && link->Org->MarkedForRemoval) || (link->Dst && link->Dst->MarkedForRemoval)) {
            Unlink(link.get());
            link->Org = link->Dst = nullptr;
        }
    std::erase_if(FLinks, [](const auto& l) { return !l->Org && !l->Dst; });
    for (auto& box : FBoxes)
        if (box->MarkedForRemoval && FPointedBox == box.get()) FPointedBox = nullptr;
    std::erase_if(FBoxes, [](const auto& b) { return b->MarkedForRemoval; });
    Changed();
}

KFlowLink* KFlowModel::AddLink(KFlowBox* Org, KFlowBox* Dst) {
    if (!Org || !Dst) return nullptr;
    auto link = std::make_unique<KFlowLink>();
    link->Org = Org;
    link->Dst = Dst;
    link->Points = {Org->Center(), Dst->Center()};
    Org->OutLinks.push_back(link.get());
    Dst->InLinks.push_back(link.get());
    FLinks.push_back(std::move(link));
    Changed();
    return FLinks.back().get();
}

void KFlowModel::SetLinkDst(KFlowLink* Link, KFlowBox* Dst) {
    if (!Link || !Dst || Link->Dst == Dst) return;
    if (Link->Dst) EraseValue(Link->Dst->InLinks, Link);
    Link->Dst = Dst;
    Dst->InLinks.push_back(Link);
    Changed();
}

void KFlowModel::ReverseLink(KFlowLink* Link) {
    if (!Link) return;
    EraseValue(Link->Org->OutLinks, Link);
    EraseValue(Link->Dst->InLinks, Link);
    std::swap(Link->Org, Link->Dst);
    Link->Org->OutLinks.push_back(Link);
    Link->Dst->InLinks.push_back(Link);
    std::reverse(Link->Points.begin(), Link->Points.end());
    Changed();
}

void KFlowModel::Clear() {
    FLinks.clear();
    FBoxes.clear();
    FPointedBox = nullptr;
    FPointedLink = nullptr;
    FDragLink = nullptr;
    FDrag = KDrag::None;
    Changed();
}

KFlowBox* KFlowModel::FindByKey(const std::string& Key) const {
    for (const auto& box : FBoxes)
        if (box->Key == Key) return box.get();
    return nullptr;
}

std::vector<KFlowBox*> KFlowModel::SelectedBoxes() const {
    std::vector<KFlowBox*> result;
    for (const auto& box : FBoxes)
        if (box->Selected) result.push_back(box.get());
    return result;
}

std::vector<KFlowLink*> KFlowModel::SelectedLinks() const {
    std::vector<KFlowLink*> result;
    for (const auto& link : FLinks)
        if (link->Selected) result.push_back(link.get());
    return result;
}

void KFlowModel::SelectAll() {
    for (auto& box : FBoxes)
        if (box->Selectable && !box->Hidden) box->Selected = true;
    Changed();
}

void KFlowModel::DeselectAll() {
    for (auto& box : FBoxes) box->Selected = false;
    for (auto& link : FLinks) link->Selected = false;
    Changed();
}

KFlowBox* KFlowModel::BoxAt(float X, float Y) const {
    for (auto it = FBoxes.rbegin(); it != FBoxes.rend(); ++it)
        if (!(*it)->Hidden && (*it)->Contains(X, Y)) return it->get();
    return nullptr;
}

KFlowLink* KFlowModel::LinkAt(float X, float Y, float Tolerance) const {
    const float limit = Tolerance * Tolerance;
    for (auto it = FLinks.rbegin(); it != FLinks.rend(); ++it) {
        const KFlowLink& link = **it;
        if (link.Hidden || !link.IsDrawn()) continue;
        const std::vector<KFlowPoint> points = DrawnPoints(link);
        for (std::size_t i = 1; i < points.size(); ++i)
            if (Distance2ToSegment({X, Y}, points[i - 1], points[i]) <= limit) return it->get();
    }
    return nullptr;
}

std::int32_t KFlowModel::HandleAt(const KFlowLink* Link, float X, float Y, float Tolerance) const {
    if (!Link || !Link->Selected || !DisplayHandles || Link->LinkStyle == KLinkVHV) return -1;
    const auto near = [&](KFlowPoint P) { return std::fabs(P.X - X) <= Tolerance && std::fabs(P.Y - Y) <= Tolerance; };
    const std::int32_t n = static_cast<std::int32_t>(Link->Points.size());
    for (std::int32_t i = 1; i + 1 < n; ++i)
        if (near(Link->Points[static_cast<std::size_t>(i)])) return i;
    // The middle of a segment: a new bend point there.
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        const KFlowPoint a = Link->Points[static_cast<std::size_t>(i)];
        const KFlowPoint b = Link->Points[static_cast<std::size_t>(i + 1)];
        if (near({(a.X + b.X) / 2, (a.Y + b.Y) / 2})) return -(i + 2);
    }
    return -1;
}

void KFlowModel::Point(float X, float Y, float Tolerance) {
    FPointedBox = BoxAt(X, Y);
    FPointedLink = nullptr;
    FPointedArea = KFlowArea::Nothing;
    if (FPointedBox) {
        FPointedArea = KFlowArea::Node;
        return;
    }
    for (const auto& link : FLinks)
        if (HandleAt(link.get(), X, Y, Tolerance) != -1) {
            FPointedLink = link.get();
            FPointedArea = KFlowArea::LinkHandle;
            return;
        }
    FPointedLink = LinkAt(X, Y, Tolerance);
    if (FPointedLink) FPointedArea = KFlowArea::Link;
}

void KFlowModel::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, float X, float Y,
                           float Tolerance) {
    FLastAction = KFlowUserAction::None;
    FMoved = false;
    FPress = FLast = {X, Y};
    FDrag = KDrag::None;
    const bool add = Modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
    Point(X, Y, Tolerance);
    if (Button == Qt::RightButton && FPointedArea == KFlowArea::Link && (FPointedLink->Flags & KLinkSelectable)) {
        // The right button selects links (a right click deletes a selected one).
        if (!FPointedLink->Selected) {
            DeselectAll();
            FPointedLink->Selected = true;
        }
        Changed();
        return;
    }
    if (Button != Qt::LeftButton) return;
    if (FPointedArea == KFlowArea::LinkHandle) {
        FDragLink = FPointedLink;
        FDragHandle = HandleAt(FDragLink, X, Y, Tolerance);
        if (FDragHandle < -1) {
            // Split the segment: the new point follows the mouse.
            const std::size_t at = static_cast<std::size_t>(-FDragHandle - 1);
            FDragLink->Points.insert(FDragLink->Points.begin() + static_cast<std::ptrdiff_t>(at), KFlowPoint{X, Y});
            FDragHandle = static_cast<std::int32_t>(at);
        }
        FDrag = KDrag::Handle;
        Changed();
        return;
    }
    if (FPointedBox) {
        KFlowBox* box = FPointedBox;
        if (!box->Selectable) return;
        if (add) {
            box->Selected = !box->Selected;
        } else if (!box->Selected) {
            DeselectAll();
            box->Selected = true;
        }
        if (box->Selected && CanMoveNode) FDrag = KDrag::Boxes;
        Changed();
        return;
    }
    if (FPointedLink) {
        if (FPointedLink->Flags & KLinkSelectable) {
            if (!add) DeselectAll();
            FPointedLink->Selected = add ? !FPointedLink->Selected : true;
            Changed();
        }
        return;
    }
    if (SelectMode) {
        if (!add) DeselectAll();
        FDrag = KDrag::Band;
        Changed();
    }
}

void KFlowModel::MoveSelection(float Dx, float Dy) {
    std::vector<KFlowBox*> moved;
    for (auto& box : FBoxes)
        if (box->Selected && box->Selectable) moved.push_back(box.get());
    // Boxes joined to a moved box by links that are not drawn (pin boxes)
    // move with it.
    const std::size_t selected = moved.size();
    for (std::size_t i = 0; i < selected; ++i) {
        for (KFlowLink* link : moved[i]->OutLinks)
            if (!link->IsDrawn() && !link->Dst->Selectable) moved.push_back(link->Dst);
    }
    std::sort(moved.begin(), moved.end());
    moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
    for (KFlowBox* box : moved) {
        box->Left += Dx;
        box->Top += Dy;
    }
    // Ends of drawn links follow their boxes.
    for (KFlowBox* box : moved) {
        for (KFlowLink* link : box->OutLinks)
            if (link->IsDrawn() && !link->Points.empty()) {
                link->Points.front().X += Dx;
                link->Points.front().Y += Dy;
            }
        for (KFlowLink* link : box->InLinks)
            if (link->IsDrawn() && !link->Points.empty()) {
                link->Points.back().X += Dx;
                link->Points.back().Y += Dy;
            }
    }
}

void KFlowModel::MouseMove(float X, float Y) {
    const float dx = X - FLast.X, dy = Y - FLast.Y;
    FLast = {X, Y};
    switch (FDrag) {
        case KDrag::Boxes:
            if (dx != 0 || dy != 0) {
                MoveSelection(dx, dy);
                FMoved = true;
                Changed();
            }
            break;
        case KDrag::Handle:
            if (FDragLink && FDragHandle > 0 && FDragHandle + 1 < static_cast<std::int32_t>(FDragLink->Points.size())) {
                FDragLink->Points[static_cast<std::size_t>(FDragHandle)] = {X, Y};
                FMoved = true;
                Changed();
            }
            break;
        case KDrag::Band:
            Changed();
            break;
        case KDrag::None:
            break;
    }
}

void KFlowModel::MouseUp(Qt::MouseButton, float X, float Y) {
    MouseMove(X, Y);
    switch (FDrag) {
        case KDrag::Boxes:
            if (FMoved) FLastAction = KFlowUserAction::NodesMoved;
            break;
        case KDrag::Handle:
            FLastAction = KFlowUserAction::LinkStretched;
            break;
        case KDrag::Band: {
            const float l = std::min(FPress.X, X), r = std::max(FPress.X, X);
            const float t = std::min(FPress.Y, Y), b = std::max(FPress.Y, Y);
            for (auto& box : FBoxes)
                if (box->Selectable && !box->Hidden && box->Left <= r && box->Left + box->Width >= l &&
                    box->Top <= b && box->Top + box->Height >= t)
                    box->Selected = true;
            break;
        }
        case KDrag::None:
            break;
    }
    FDrag = KDrag::None;
    FDragLink = nullptr;
    Changed();
}

bool KFlowModel::RubberBand(float& Left, float& Top, float& Right, float& Bottom) const {
    if (FDrag != KDrag::Band) return false;
    Left = std::min(FPress.X, FLast.X);
    Right = std::max(FPress.X, FLast.X);
    Top = std::min(FPress.Y, FLast.Y);
    Bottom = std::max(FPress.Y, FLast.Y);
    return true;
}

void KFlowModel::Extent(float& Left, float& Top, float& Right, float& Bottom) const {
    bool any = false;
    Left = Top = Right = Bottom = 0;
    for (const auto& box : FBoxes) {
        if (box->Hidden) continue;
        if (!any) {
            Left = box->Left;
            Top = box->Top;
            Right = box->Left + box->Width;
            Bottom = box->Top + box->Height;
            any = true;
            continue;
        }
        Left = std::min(Left, box->Left);
        Top = std::min(Top, box->Top);
        Right = std::max(Right, box->Left + box->Width);
        Bottom = std::max(Bottom, box->Top + box->Height);
    }
}

bool KFlowModel::SetZoom(std::int32_t X, std::int32_t Y) {
    if (X < 1 || Y < 1 || X > KMaxZoom || Y > KMaxZoom) return false;
    xZoom = X;
    yZoom = Y;
    Changed();
    return true;
}

void KFlowModel::SetScroll(float X, float Y) {
    if (!std::isfinite(X) || !std::isfinite(Y)) return;
    xScroll = X;
    yScroll = Y;
    Changed();
}

}  // namespace zarn
