// The slots from which the reverse of a recorded step is assembled (undo).
//
// The history keeps forward steps only. To undo the newest one, the document
// copies its skeleton (every element it touched, with its key) into a new
// PATCH and then walks the older entries, newest first, asking each reverse
// element to take the values it still lacks from the matching earlier element.
// The newest earlier value wins: a value once restored is never overwritten.
//
// Flags on a reverse element say what performing it does: "deleteme" removes
// what the step created, "createme" (a re-creation) brings back what the step
// deleted, gathering every attribute and child back to the step that created it.
#include <algorithm>
#include <vector>

#include "core/patch/Actions.h"
#include "core/patch/Undo.h"

namespace zarn {

namespace {

// The child of Parent that reverses Later's child C: a new element of C's
// class, flagged by what C and Parent do, carrying C's key. Null for a tag
// without class. A deletion needs nothing from older entries: it is complete
// at once and stays the bare key with "deleteme".
TKAction* CreateReverseChild(TKAction* Parent, TKAction* C) {
    TKAction* r = TKAction::CreateForTag(Parent->OwnerDocument(), C->TagName());
    if (r == nullptr) return nullptr;
    Parent->AddChild(r);
    if (Parent->IsDeleteMe() || C->IsCreateMe())
        r->SetDeleteMe();
    else if (Parent->IsCreateMe() || C->IsDeleteMe())
        r->SetCreateMe();
    r->CopyKey(C);
    if (r->IsDeleteMe()) r->Complete = r->AttributesComplete = r->ChildrenComplete = 1;
    return r;
}

std::int32_t PositiveMod64(std::int64_t Value, std::int64_t Count) {
    std::int64_t m = Value % Count;
    return static_cast<std::int32_t>(m < 0 ? m + Count : m);
}

}  // namespace

bool TKAction::BuildReverse(TKAction* Earlier, TKAction* Later, int Parts) {
    if (Complete == 0) {
        AttributesComplete =
            (AttributesComplete != 0 || (Parts & 1) == 0 || ReverseAttributes(Earlier, Later)) ? 1 : 0;
        ChildrenComplete =
            (ChildrenComplete != 0 || (Parts & 2) == 0 || ReverseChildren(Earlier, Later, Parts)) ? 1 : 0;
        Complete = (AttributesComplete != 0 && ChildrenComplete != 0) ? 1 : 0;
    }
    // A re-creation has everything once the search reaches the step that created it.
    if (Complete == 0 && IsCreateMe() && Earlier->IsCreateMe()) Complete = 1;
    return Complete != 0;
}

bool TKAction::ReverseAttributes(TKAction* Earlier, TKAction* Later) {
    // True when the attribute is known: transient, already restored from a
    // newer entry, or restored now from Earlier.
    auto reverseAttribute = [&](const std::string& Name) {
        if (IsTransientName(Name) || HasAttribute(Name)) return true;
        const std::string* stored = Earlier->FindRawAttribute(Name);
        if (stored == nullptr) return false;
        RestoreAttribute(Name, *stored);
        return true;
    };
    if (IsCreateMe()) {
        for (std::size_t i = 0; i < Earlier->AttributeCount(); ++i) reverseAttribute(Earlier->AttributeName(i));
        return false;
    }
    bool all = true;
    for (std::size_t i = 0; i < Later->AttributeCount(); ++i)
        if (!reverseAttribute(Later->AttributeName(i))) all = false;
    return all;
}

bool TKAction::ReverseChildren(TKAction* Earlier, TKAction* Later, int Parts) {
    auto reverseChild = [&](TKAction* C) {
        TKAction* r = GetKeyChild(C);
        if (r == nullptr) r = CreateReverseChild(this, C);
        if (r == nullptr) return true;  // a tag without class has no reverse
        if (r->Complete == 0) {
            if (TKAction* e = Earlier->GetKeyChild(C)) r->BuildReverse(e, C, Parts);
        }
        return r->Complete != 0;
    };
    // Index-based: building never changes Earlier or Later.
    if (IsCreateMe()) {
        for (std::int32_t i = 0; i < Earlier->ChildCount(); ++i)
            if (TKAction* c = Earlier->GetChild(i)) reverseChild(c);
        return false;
    }
    bool all = true;
    for (std::int32_t i = 0; i < Later->ChildCount(); ++i)
        if (TKAction* c = Later->GetChild(i))
            if (!reverseChild(c)) all = false;
    return all;
}

void TKAction::RestoreAttribute(const std::string& Name, const std::string& StoredValue) {
    SetRawAttribute(Name, StoredValue);
}

void TKAction::CopyReverseSkeleton(TKAction* Later) {
    for (std::int32_t i = 0; i < Later->ChildCount(); ++i) {
        TKAction* c = Later->GetChild(i);
        if (c == nullptr) continue;
        TKAction* r = GetKeyChild(c);
        if (r == nullptr) r = CreateReverseChild(this, c);
        if (r != nullptr && !r->IsDeleteMe()) r->CopyReverseSkeleton(c);
    }
}

// ---------------------------------------------------------------------------
// PIN: the values a step overwrote, gathered slice by slice.

bool TKPinAction::ReverseAttributes(TKAction* Earlier, TKAction* Later) {
    bool attributes = TKAction::ReverseAttributes(Earlier, Later);
    // A step that linked the input dropped its values ("valueslost", which
    // carries no count): its reverse gives back the count and the values the
    // input had, or unlinking would leave it with what the link brought.
    if (auto* later = dynamic_cast<TKPinAction*>(Later);
        later != nullptr && later->IsValuesLost() && !IsCreateMe() && !HasAttribute("slicecount")) {
        if (const std::string* stored = Earlier->FindRawAttribute("slicecount"))
            RestoreAttribute("slicecount", *stored);
        else
            attributes = false;
    }
    auto* earlier = dynamic_cast<TKPinAction*>(Earlier);
    if (!Values.empty() && earlier != nullptr && earlier->HasValues() && ValuesComplete == 0) {
        const auto count = static_cast<std::int64_t>(Values.size());
        const auto earlierCount = static_cast<std::int64_t>(earlier->Values.size());
        // While values are gathered, SliceIndices lists the slices already filled.
        std::vector<bool> filled(Values.size(), false);
        std::int64_t filledCount = 0;
        for (std::int32_t i = 0; i < SliceIndices.Count(); ++i) {
            const std::int32_t t = PositiveMod64(SliceIndices.Get(i), count);
            if (!filled[static_cast<std::size_t>(t)]) filled[static_cast<std::size_t>(t)] = true, ++filledCount;
        }
        auto fill = [&](std::int32_t T, const std::string& Value) {
            if (filled[static_cast<std::size_t>(T)]) return;
            Values[static_cast<std::size_t>(T)] = Value;
            filled[static_cast<std::size_t>(T)] = true;
            ++filledCount;
            SliceIndices.Add(T);
        };
        const std::int32_t indexCount = earlier->SliceIndices.Count();
        if (indexCount == 0) {
            for (std::int64_t i = 0; i < count; ++i)
                fill(static_cast<std::int32_t>(i), earlier->Values[static_cast<std::size_t>(i % earlierCount)]);
            ValuesComplete = 1;
        } else if (indexCount == 1) {
            const std::int64_t start = earlier->SliceIndices.Get(0);
            const std::int64_t n = std::min(earlierCount, count);
            for (std::int64_t i = 0; i < n; ++i)
                fill(PositiveMod64(start + i, count), earlier->Values[static_cast<std::size_t>(i)]);
            ValuesComplete = (earlierCount >= count || filledCount == count) ? 1 : 0;
        } else {
            for (std::int32_t i = 0; i < indexCount; ++i)
                fill(PositiveMod64(earlier->SliceIndices.Get(i), count),
                     earlier->Values[static_cast<std::size_t>(i % earlierCount)]);
            ValuesComplete = filledCount == count ? 1 : 0;
        }
        if (ValuesComplete != 0) SliceIndices.Clear();
    }
    return attributes && ValuesComplete != 0 && !IsCreateMe();
}

void TKPinAction::RestoreAttribute(const std::string& Name, const std::string& StoredValue) {
    TKAction::RestoreAttribute(Name, StoredValue);
    if (Name != "slicecount") return;
    std::int32_t count = 0;
    try {
        count = GetSliceCount();
    } catch (const std::exception&) {
        count = 0;  // a slice count that is no number restores no values
    }
    if (count < 0) count = 0;
    Values.resize(static_cast<std::size_t>(count));
    ValuesComplete = count == 0 ? 1 : 0;
}

// The reverse of a step that set a count or values, or dropped them for a
// link, needs the count and values from before: from an older entry, else
// (none set them) the defaults. A step that left the values alone needs none.
void TKPinAction::CopyReverseSkeleton(TKAction* Later) {
    TKAction::CopyReverseSkeleton(Later);
    auto* later = dynamic_cast<TKPinAction*>(Later);
    const bool valuesChanged =
        later != nullptr && (later->IsValuesLost() || later->HasAttribute("slicecount") || later->HasValues());
    ValuesComplete = (!IsCreateMe() && !valuesChanged) ? 1 : 0;
}

void FinishReverseValues(TKAction* Reverse) {
    if (auto* pin = dynamic_cast<TKPinAction*>(Reverse); pin != nullptr && pin->ValuesComplete == 0) {
        // Only some slices were found: keep those, in the order of their slice
        // indices, so that value i goes to slice index i. None found: no values.
        std::vector<std::string> found;
        for (std::int32_t i = 0; i < pin->SliceIndices.Count(); ++i)
            found.push_back(pin->Values[static_cast<std::size_t>(pin->SliceIndices.Get(i))]);
        pin->Values = std::move(found);
        if (pin->Values.empty()) pin->SliceIndices.Clear();
    }
    for (std::int32_t i = 0; i < Reverse->ChildCount(); ++i)
        if (TKAction* c = Reverse->GetChild(i)) FinishReverseValues(c);
}

const char* AbsentAttributeValue(std::string_view ElementTag, std::string_view Attribute) {
    struct TKAbsent {
        std::string_view Tag, Attribute;
        const char* Value;
    };
    static constexpr TKAbsent absent[] = {
        {"PATCH", "locked", "0"},          {"NODE", "locked", "0"},
        {"NODE", "componentmode", "Hidden"}, {"NODE", "stayontop", "0"},
        {"NODE", "hiddenwhenlocked", "0"}, {"NODE", "debug", "0"},
        {"LINK", "hiddenwhenlocked", "0"},
    };
    for (const TKAbsent& a : absent)
        if (a.Tag == ElementTag && a.Attribute == Attribute) return a.Value;
    return nullptr;
}

void FillAbsentAttributes(TKAction* Reverse, TKAction* Later) {
    if (Reverse == nullptr || Later == nullptr || Reverse->IsCreateMe() || Reverse->IsDeleteMe()) return;
    for (std::size_t i = 0; i < Later->AttributeCount(); ++i) {
        const std::string& name = Later->AttributeName(i);
        if (TKAction::IsTransientName(name) || Reverse->HasAttribute(name)) continue;
        if (const char* value = AbsentAttributeValue(Reverse->NodeName(), name)) Reverse->SetRawAttribute(name, value);
    }
    for (std::int32_t i = 0; i < Later->ChildCount(); ++i)
        if (TKAction* c = Later->GetChild(i)) FillAbsentAttributes(Reverse->GetKeyChild(c), c);
}

// ---------------------------------------------------------------------------
// LINK: the bend points a step replaced.

void TKLinkAction::CopyReverseSkeleton(TKAction* Later) {
    auto* later = dynamic_cast<TKLinkAction*>(Later);
    ReversePoints = (later != nullptr && (later->HasLinkPoints() || later->ReplacePoints != 0)) || IsCreateMe()
                        ? 1
                        : 0;
}

bool TKLinkAction::ReverseChildren(TKAction* Earlier, TKAction*, int) {
    if (ReversePoints == 0) return true;
    auto* earlier = dynamic_cast<TKLinkAction*>(Earlier);
    if (earlier == nullptr) return false;
    const bool result = earlier->HasLinkPoints() || earlier->ReplacePoints != 0 || earlier->IsCreateMe();
    ReplacePoints = (earlier->ReplacePoints != 0 || earlier->IsCreateMe()) ? 1 : 0;
    for (std::int32_t i = 0; i < earlier->ChildCount(); ++i)
        if (auto* point = dynamic_cast<TKLinkPointAction*>(earlier->GetChild(i))) {
            auto* copy = new TKLinkPointAction(OwnerDocument());
            AddChild(copy);
            copy->Import(point);
        }
    return result;
}

}  // namespace zarn
