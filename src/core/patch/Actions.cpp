#include "core/patch/Actions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "core/patch/ChildIndex.h"
#include "core/runtime/Log.h"
#include "core/types/SubType.h"
#include "utils/CommaText.h"
#include "utils/RepeatingPeriod.h"
#include "utils/StringUtils.h"

namespace zarn {

std::uint8_t GPatchLoading = 0;
std::uint32_t GReadingDescription = 0;
std::uint32_t GUnreadValues = 0;

void NoteUnreadValue(const std::string& Where, std::string_view Text, std::string_view ReadAs) {
    if (GReadingDescription == 0) return;
    ++GUnreadValues;
    ProgramLog().Warning(Where + ": '" + LogExcerpt(Text) + "' is no number; it is read as " + std::string(ReadAs) +
                         ".");
}


// A description holds hundreds of thousands of these: the flags of a LINK
// live in the byte its base leaves free.
static_assert(sizeof(TKLinkAction) == sizeof(TKAction), "a LINK's flags no longer fit beside its base");

namespace {

constexpr std::string_view KTransientNames[] = {"createme", "deleteme", "deletemedontask", "saveme",
                                                "slices",   "values",   "valueslost",      "time"};
constexpr std::string_view KFlagValue = "pronto";
constexpr std::string_view KValuesLostValue = "sadly";

void LogWarning(std::string_view Text) {
    EnsureLog();
    GLog->Warning(Text);
}

// The run-time library's text-to-integer conversion: optional leading blanks,
// a sign, decimal digits, or hexadecimal after "$" or "0x".
bool TryStrToInt(std::string_view S, std::int32_t& Value) {
    while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
    bool negative = false;
    if (!S.empty() && (S.front() == '+' || S.front() == '-')) {
        negative = S.front() == '-';
        S.remove_prefix(1);
    }
    int base = 10;
    if (!S.empty() && S.front() == '$') {
        base = 16;
        S.remove_prefix(1);
    } else if (S.size() > 1 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) {
        base = 16;
        S.remove_prefix(2);
    }
    if (S.empty()) return false;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(S.data(), S.data() + S.size(), magnitude, base);
    if (ec != std::errc() || ptr != S.data() + S.size()) return false;
    if (base == 16) {
        // Hexadecimal text is a 32-bit pattern.
        if (magnitude > 0xFFFFFFFFull) return false;
        auto bits = static_cast<std::uint32_t>(magnitude);
        if (negative) bits = 0u - bits;
        Value = static_cast<std::int32_t>(bits);
        return true;
    }
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    if (magnitude > limit) return false;
    Value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
}

std::int32_t StrToInt(std::string_view S) {
    std::int32_t v = 0;
    if (!TryStrToInt(S, v)) throw EKConvertError("'" + std::string(S) + "' is not a valid integer value");
    return v;
}

std::string IntToStr(std::int32_t Value) { return std::to_string(Value); }

// A whole number as an integer, anything else as the shortest text that
// reads back the same.
std::string FloatToText(double Value) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
    if (Value == std::trunc(Value) && std::fabs(Value) < 9.2e18) {
        if (Value == 0) return "0";  // also for -0
        return std::to_string(static_cast<long long>(Value));
    }
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, Value);
    (void)ec;
    return std::string(buf, ptr);
}

std::string RemoveBlanksUpper(std::string_view S) {
    std::string out;
    out.reserve(S.size());
    for (char ch : S)
        if (ch != ' ') out += AnsiUpperChar(ch);
    return out;
}

bool SameNameIgnoringCase(std::string_view Name, const TKNameList& Names) {
    for (const std::string& n : Names)
        if (AnsiSameText(Name, n)) return true;
    return false;
}

// Merge keys are made of parts, each written as its length, ":" and its text,
// so that no two different part lists give the same key.
void AppendKeyPart(std::string& Key, std::string_view Part) {
    Key += std::to_string(Part.size());
    Key += ':';
    Key += Part;
}

// Equality of a stored attribute value and a plain text.
bool StoredEquals(const std::string& Stored, std::string_view Plain) {
    if (Stored.find('&') == std::string::npos) return Stored == Plain;
    try {
        return ResolveAttributeText(Stored) == Plain;
    } catch (const EKXmlError&) {
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TKAction: construction and attributes

namespace {

// The tags of the action classes, interned once.
struct TKActionTags {
    TKXmlName Tag = InternXmlName("TAG");
    TKXmlName Node = InternXmlName("NODE");
    TKXmlName Patch = InternXmlName("PATCH");
    TKXmlName Pin = InternXmlName("PIN");
    TKXmlName Link = InternXmlName("LINK");
    TKXmlName LinkPoint = InternXmlName("LINKPOINT");
    TKXmlName Bounds = InternXmlName("BOUNDS");
};

const TKActionTags& Tags() {
    static const TKActionTags tags;
    return tags;
}

}  // namespace

TKAction::TKAction(TKXmlDocument* Document) : TKXmlElement(Document, Tags().Tag) {}

TKAction::TKAction(TKXmlDocument* Document, std::string_view Tag) : TKXmlElement(Document, Tag) {}

TKAction::TKAction(TKXmlDocument* Document, TKXmlName Tag) : TKXmlElement(Document, Tag) {}

TKAction* TKAction::CreateForTag(TKXmlDocument* Document, std::string_view Tag) {
    if (Tag == "BOUNDS") return new TKBoundsAction(Document);
    if (Tag == "NODE") return new TKNodeAction(Document);
    if (Tag == "PIN") return new TKPinAction(Document);
    if (Tag == "LINK") return new TKLinkAction(Document);
    if (Tag == "PATCH") return new TKPatchAction(Document);
    if (Tag == "LINKPOINT") return new TKLinkPointAction(Document);
    return nullptr;
}

void TKAction::SetAttribute(std::string_view Name, std::string_view Value) {
    SetRawAttribute(Name, EscapeAttributeText(Value));
}

std::string TKAction::GetAttribute(std::string_view Name) const {
    const std::string* stored = FindRawAttribute(Name);
    if (stored == nullptr) throw EKActionError_NoAttribute();
    return ResolveAttributeText(*stored);
}

std::string TKAction::GetStringAttrDef(std::string_view Name, std::string_view Default) const {
    const std::string* stored = FindRawAttribute(Name);
    if (stored == nullptr) return std::string(Default);
    return ResolveAttributeText(*stored);
}

void TKAction::SetIntAttr(std::string_view Name, std::int32_t Value) {
    SetRawAttribute(Name, IntToStr(Value));
}

std::int32_t TKAction::GetIntAttr(std::string_view Name) const { return StrToInt(GetAttribute(Name)); }

void TKAction::SetBoolAttr(std::string_view Name, bool Value) { SetRawAttribute(Name, Value ? "1" : "0"); }

bool TKAction::GetBoolAttr(std::string_view Name) const {
    std::string v = GetAttribute(Name);
    return v == "1" || AnsiSameText(v, "TRUE");
}

void TKAction::SetFloatAttr(std::string_view Name, double Value) {
    SetRawAttribute(Name, FloatToText(Value));
}

double TKAction::GetFloatAttr(std::string_view Name) const { return StrToFloat(GetAttribute(Name)); }

std::string TKAction::EnumText(int Ordinal, TKEnumNames Names) {
    ZK_ASSERT(Ordinal >= 0 && static_cast<std::size_t>(Ordinal) < Names.size(),
              "enumeration value out of range");
    std::string_view full = Names[static_cast<std::size_t>(Ordinal)];
    std::size_t prefix = 0;
    while (prefix < full.size() && full[prefix] >= 'a' && full[prefix] <= 'z') ++prefix;
    if (full.size() - prefix <= 1) return std::string(full);
    return std::string(full.substr(prefix));
}

void TKAction::SetEnumAttr(std::string_view Name, int Ordinal, TKEnumNames Names) {
    SetAttribute(Name, EnumText(Ordinal, Names));
}

int TKAction::GetEnumAttr(std::string_view Name, TKEnumNames Names) const {
    const std::string wanted = RemoveBlanksUpper(GetAttribute(Name));
    for (std::size_t i = 0; i < Names.size(); ++i) {
        if (wanted == AnsiUpperCase(Names[i]) ||
            wanted == AnsiUpperCase(EnumText(static_cast<int>(i), Names)))
            return static_cast<int>(i);
    }
    throw EKActionError_NoEnum();
}

bool TKAction::ReplaceNumberAttr(std::string_view Name, double Old, double New) {
    if (!HasAttribute(Name)) return false;
    if (GetFloatAttr(Name) != Old) return false;
    SetFloatAttr(Name, New);
    return true;
}

void TKAction::SetDeleteMe(bool Value) {
    if (Value) SetRawAttribute("deleteme", KFlagValue);
}

void TKAction::SetCreateMe(bool Value) {
    if (Value) SetRawAttribute("createme", KFlagValue);
}

void TKAction::SetDeleteMeDontAsk(bool Value) {
    if (!Value) return;
    SetRawAttribute("deletemedontask", KFlagValue);
    SetRawAttribute("deleteme", KFlagValue);
}

bool TKAction::HasKey() const {
    std::string_view key = GetKeyAttributeName();
    return !key.empty() && HasAttribute(key);
}

std::string TKAction::GetKeyValue() const {
    std::string_view key = GetKeyAttributeName();
    const std::string* stored = key.empty() ? nullptr : FindRawAttribute(key);
    if (stored == nullptr) throw EKActionError_NoKey();
    return ResolveAttributeText(*stored);
}

bool TKAction::IsTransientName(std::string_view Name) {
    return std::find(std::begin(KTransientNames), std::end(KTransientNames), Name) !=
           std::end(KTransientNames);
}

// ---------------------------------------------------------------------------
// TKAction: children

void TKAction::AddChild(TKAction* Child) { AppendChild(Child); }

void TKAction::AddChildIndexed(TKAction* Child) {
    TKChildIndex* index = KeptChildIndex();
    if (index != nullptr && index->Stamp != ChildStamp()) index = nullptr;
    AddChild(Child);
    if (index == nullptr) return;
    try {
        IndexChild(*index, Child, +1);
        index->Stamp = ChildStamp();
    } catch (...) {
        DropChildIndex();
    }
}

TKAction* TKAction::GetChild(std::int32_t Index) const {
    if (Index < 0 || static_cast<std::size_t>(Index) >= ChildNodeCount()) return nullptr;
    return dynamic_cast<TKAction*>(ChildNode(static_cast<std::size_t>(Index)));
}

void TKAction::DeleteChild(TKAction* Child) {
    if (Child == nullptr) return;
    try {
        if (Child->ParentNode() == this) RemoveChild(Child);
        delete Child;
    } catch (...) {
        // Deleting never raises.
    }
}

TKAction* TKAction::FindChild(std::string_view Tag, std::string_view KeyValue) const {
    if (TKChildIndex* index = FreshChildIndex()) {
        std::string key;
        AppendKeyPart(key, Tag);
        AppendKeyPart(key, KeyValue);
        TKAction* found = IndexedChild(*index, key, false);
        // The index holds a child under its class's key only: a match must
        // have that key attribute (a LINK, say, is filed under its ends).
        if (found == nullptr || found->GetKeyAttributeName().empty()) return nullptr;
        return found;
    }
    for (TKXmlNode* node : ChildNodes()) {
        if (node->NodeName() != Tag) continue;
        auto* child = dynamic_cast<TKAction*>(node);
        if (child == nullptr) continue;
        std::string_view key = child->GetKeyAttributeName();
        if (key.empty()) continue;
        const std::string* stored = child->FindRawAttribute(key);
        if (stored != nullptr && StoredEquals(*stored, KeyValue)) return child;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// TKAction: import and export

void TKAction::Import(TKXmlElement* Element) { ImportSelected(Element, nullptr, false); }

void TKAction::ImportOnly(TKXmlElement* Element, const TKNameList& Names) {
    ImportSelected(Element, &Names, true);
}

void TKAction::ImportExcept(TKXmlElement* Element, const TKNameList& Names) {
    ImportSelected(Element, &Names, false);
}

void TKAction::ImportSelected(TKXmlElement* Element, const TKNameList* Names, bool Only) {
    if (Element == nullptr) return;
    if (auto* source = dynamic_cast<TKAction*>(Element)) source->BeforeExport();
    auto selected = [&](std::string_view Name) {
        if (Names == nullptr) return true;
        return SameNameIgnoringCase(Name, *Names) == Only;
    };
    std::size_t wanted = AttributeCount();
    for (std::size_t i = 0; i < Element->AttributeCount(); ++i)
        if (selected(Element->AttributeName(i)) && IndexOfAttribute(Element->AttributeName(i)) < 0) ++wanted;
    ReserveAttributes(wanted);
    for (std::size_t i = 0; i < Element->AttributeCount(); ++i) {
        const std::string& name = Element->AttributeName(i);
        if (selected(name)) CopyRawAttribute(*Element, i);
    }
    if (!HasChildNodes()) ReserveChildren(Element->ChildNodeCount());
    for (TKXmlNode* node : Element->ChildNodes()) {
        if (node->NodeType() != xntElement) continue;
        auto* child = static_cast<TKXmlElement*>(node);
        if (selected(child->TagName())) ImportChild(child);
    }
    AfterImport();
}

TKAction* TKAction::ImportChild(TKXmlElement* Element) {
    TKAction* child = CreateForTag(OwnerDocument(), Element->TagName());
    if (child == nullptr) return nullptr;
    AddChild(child);
    child->Import(Element);
    return child;
}

TKAction* TKAction::Duplicate() {
    TKAction* copy = CreateForTag(OwnerDocument(), TagName());
    if (copy == nullptr) copy = new TKAction(OwnerDocument(), TagNameRef());
    copy->ReserveAttributes(AttributeCount());
    for (std::size_t i = 0; i < AttributeCount(); ++i)
        copy->CopyRawAttribute(*this, i);
    auto* pin = dynamic_cast<TKPinAction*>(this);
    auto* link = dynamic_cast<TKLinkAction*>(this);
    if (auto* pinCopy = dynamic_cast<TKPinAction*>(copy); pin != nullptr && pinCopy != nullptr) {
        pinCopy->Values = pin->Values;
        pinCopy->SliceIndices.Clear();
        for (std::int32_t i = 0; i < pin->SliceIndices.Count(); ++i)
            pinCopy->SliceIndices.Add(pin->SliceIndices.Get(i));
        pinCopy->SetSourcePin(nullptr, pin->SourceCoding);  // a copy may outlive the pin
    } else if (auto* linkCopy = dynamic_cast<TKLinkAction*>(copy); link != nullptr && linkCopy != nullptr) {
        linkCopy->ReplacePoints = link->ReplacePoints;
        linkCopy->ReversePoints = link->ReversePoints;
    }
    for (TKXmlNode* node : ChildNodes())
        if (auto* child = dynamic_cast<TKAction*>(node)) copy->AddChild(child->Duplicate());
    return copy;
}

bool TKAction::SameAs(TKAction* Other) {
    if (TagName() != Other->TagName() || AttributeCount() != Other->AttributeCount() ||
        ChildNodeCount() != Other->ChildNodeCount())
        return false;
    for (std::size_t i = 0; i < AttributeCount(); ++i)
        if (AttributeName(i) != Other->AttributeName(i) || AttributeValue(i) != Other->AttributeValue(i))
            return false;
    auto* pin = dynamic_cast<TKPinAction*>(this);
    auto* otherPin = dynamic_cast<TKPinAction*>(Other);
    if ((pin == nullptr) != (otherPin == nullptr)) return false;
    if (pin != nullptr) {
        if (pin->Values != otherPin->Values || pin->SliceIndices.Count() != otherPin->SliceIndices.Count())
            return false;
        for (std::int32_t i = 0; i < pin->SliceIndices.Count(); ++i)
            if (pin->SliceIndices.Get(i) != otherPin->SliceIndices.Get(i)) return false;
    }
    auto* link = dynamic_cast<TKLinkAction*>(this);
    auto* otherLink = dynamic_cast<TKLinkAction*>(Other);
    if ((link == nullptr) != (otherLink == nullptr)) return false;
    if (link != nullptr &&
        (link->ReplacePoints != otherLink->ReplacePoints || link->ReversePoints != otherLink->ReversePoints))
        return false;
    for (std::size_t i = 0; i < ChildNodeCount(); ++i) {
        auto* child = dynamic_cast<TKAction*>(ChildNode(i));
        auto* otherChild = dynamic_cast<TKAction*>(Other->ChildNode(i));
        if ((child == nullptr) != (otherChild == nullptr)) return false;
        if (child != nullptr && !child->SameAs(otherChild)) return false;
    }
    return true;
}

void TKAction::PrepareExport() {
    BeforeExport();
    for (TKXmlNode* node : ChildNodes())
        if (auto* child = dynamic_cast<TKAction*>(node)) child->PrepareExport();
}

// ---------------------------------------------------------------------------
// TKAction: merging

void TKAction::Merge(TKAction* Other) {
    MergeAttributes(Other);
    MergeChildren(Other);
}

void TKAction::MergeAttribute(const std::string& Name, const std::string& StoredValue) {
    if (IsTransientName(Name)) return;
    SetRawAttribute(Name, StoredValue);
}

void TKAction::MergeAttributes(TKAction* Other) {
    if (AttributeCount() == 0) {
        // Room for what will be kept: transient names are not merged.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < Other->AttributeCount(); ++i)
            if (!IsTransientName(Other->AttributeName(i))) ++kept;
        ReserveAttributes(kept);
    }
    for (std::size_t i = 0; i < Other->AttributeCount(); ++i)
        MergeAttribute(Other->AttributeName(i), Other->AttributeValue(i));
}

namespace {

// The four ends of a LINK; false when one is missing.
struct TKLinkEnds {
    std::int32_t SrcId = 0, DstId = 0;
    std::string SrcPin, DstPin;
};

bool ReadEnds(const TKLinkAction* Link, bool NeedSrc, bool NeedDst, TKLinkEnds& Ends) {
    if (NeedSrc) {
        if (!Link->HasAttribute("srcnodeid") || !Link->HasAttribute("srcpinname")) return false;
        Ends.SrcId = Link->GetSrcNodeId();
        Ends.SrcPin = Link->GetSrcPinName();
    }
    if (NeedDst) {
        if (!Link->HasAttribute("dstnodeid") || !Link->HasAttribute("dstpinname")) return false;
        Ends.DstId = Link->GetDstNodeId();
        Ends.DstPin = Link->GetDstPinName();
    }
    return true;
}

// The merge key of a LINK: its four ends.
std::string LinkKey(std::int32_t SrcId, std::string_view SrcPin, std::int32_t DstId, std::string_view DstPin) {
    std::string key;
    AppendKeyPart(key, "LINK");
    AppendKeyPart(key, std::to_string(SrcId));
    AppendKeyPart(key, SrcPin);
    AppendKeyPart(key, std::to_string(DstId));
    AppendKeyPart(key, DstPin);
    return key;
}

}  // namespace

TKAction::~TKAction() = default;

void TKAction::IndexChild(TKChildIndex& Index, TKAction* Child, int Delta) const {
    std::string key;
    const bool keyed = GetMergeKey(Child, key);
    if (Delta > 0) {
        if (keyed) Index.AddKeyed(key, Child);
    } else {
        Index.RemoveKeyed(keyed ? &key : nullptr, Child);
    }
    if (auto* link = dynamic_cast<TKLinkAction*>(Child)) {
        TKLinkEnds e;
        if (!ReadEnds(link, true, true, e)) {
            Index.BrokenLinks = true;
            return;
        }
        Index.CountEnd(false, e.DstId, e.DstPin, Delta);
        Index.CountEnd(true, e.SrcId, e.SrcPin, Delta);
        Index.FileLink(e.SrcId, Child, Delta);
        if (e.DstId != e.SrcId) Index.FileLink(e.DstId, Child, Delta);
    }
}

TKAction* TKAction::IndexedChild(const TKChildIndex& Index, const std::string& Key, bool Last) const {
    std::string candidateKey;
    auto matches = [&](TKAction* Candidate) { return GetMergeKey(Candidate, candidateKey) && candidateKey == Key; };
    return Last ? Index.Last(Key, matches) : Index.First(Key, matches);
}

TKChildIndex* TKAction::FreshChildIndex(bool Force) const {
    // (An index a forced call built stays: a merge may be using it.)
    if (!Force && static_cast<std::int32_t>(ChildNodeCount()) < MergeIndexThreshold) return nullptr;
    if (TKChildIndex* kept = KeptChildIndex(); kept != nullptr && kept->Stamp == ChildStamp()) return kept;
    DropChildIndex();
    try {
        auto index = std::make_unique<TKChildIndex>();
        for (TKXmlNode* node : ChildNodes())
            if (auto* child = dynamic_cast<TKAction*>(node)) IndexChild(*index, child, +1);
        index->Stamp = ChildStamp();
        TKChildIndex* built = index.get();
        OwnerDocument()->SetNodeExtra(this, std::move(index));
        return built;
    } catch (...) {
        return nullptr;  // from here on, search
    }
}

TKChildIndex* TKAction::KeptChildIndex() const {
    return static_cast<TKChildIndex*>(OwnerDocument()->NodeExtra(this));
}

void TKAction::DropChildIndex() const { OwnerDocument()->SetNodeExtra(this, nullptr); }

bool TKAction::GetMergeKey(TKAction* Child, std::string& Key) const {
    std::string_view keyName = Child->GetKeyAttributeName();
    const std::string* stored = keyName.empty() ? nullptr : Child->FindRawAttribute(keyName);
    if (stored == nullptr) return false;
    try {
        Key.clear();
        AppendKeyPart(Key, Child->TagName());
        AppendKeyPart(Key, ResolveAttributeText(*stored));
    } catch (const EKXmlError&) {
        return false;  // such a key equals no text
    }
    return true;
}

void TKAction::MergeChildren(TKAction* Other) {
    // The index answers what GetKeyChild would; a child whose key cannot be
    // read makes the merge search as GetKeyChild does (and fail as it would).
    // The index follows the children this merge adds and deletes; should a
    // step change the child list in any other way, the rest of the merge
    // searches.
    TKChildIndex* index =
        FreshChildIndex(static_cast<std::int32_t>(Other->ChildNodeCount()) >= MergeIndexThreshold);
    auto follow = [&](std::uint32_t Before, TKAction* Child, int Delta) {
        if (index == nullptr) return;
        if (ChildStamp() != Before + 1) {
            DropChildIndex();
            index = nullptr;
            return;
        }
        try {
            if (Child != nullptr) IndexChild(*index, Child, Delta);
            index->Stamp = ChildStamp();
        } catch (...) {
            DropChildIndex();
            index = nullptr;
        }
    };
    // A tree built by one merge gets its child list in one piece.
    if (!HasChildNodes()) ReserveChildren(Other->ChildNodeCount());
    std::string key;
    // Index-based: merging may delete children of this element, never of Other.
    for (std::size_t i = 0; i < Other->ChildNodeCount(); ++i) {
        auto* c = dynamic_cast<TKAction*>(Other->ChildNode(i));
        if (c == nullptr) continue;
        const bool keyed = index != nullptr && GetMergeKey(c, key);
        TKAction* m = keyed ? IndexedChild(*index, key, false) : GetKeyChild(c);
        // (A search may have built the index anew.)
        if (!keyed && index != nullptr) index = KeptChildIndex();
        if (m != nullptr) {
            if (c->IsDeleteMe()) {
                const std::uint32_t before = ChildStamp();
                if (index != nullptr) IndexChild(*index, m, -1);
                DeleteChild(m);
                follow(before, nullptr, 0);
            } else {
                m->Merge(c);
            }
        } else if (!c->IsDeleteMe()) {
            TKAction* n = CreateForTag(OwnerDocument(), c->TagName());
            if (n == nullptr) continue;
            const std::uint32_t before = ChildStamp();
            AddChild(n);
            n->Merge(c);
            follow(before, n, +1);
        }
    }
}

TKAction* TKAction::GetKeyChild(TKAction* Child) {
    if (TKChildIndex* index = FreshChildIndex()) {
        std::string merge;
        if (GetMergeKey(Child, merge)) return IndexedChild(*index, merge, false);
    }
    std::string_view key = Child->GetKeyAttributeName();
    const std::string* stored = key.empty() ? nullptr : Child->FindRawAttribute(key);
    if (stored == nullptr) {
        LogWarning("TKPatchAction.GetKeyChild: illeagal link.");
        return nullptr;
    }
    std::string value;
    try {
        value = ResolveAttributeText(*stored);
    } catch (const EKXmlError&) {
        LogWarning("TKPatchAction.GetKeyChild: illeagal link.");
        return nullptr;
    }
    return FindChild(Child->TagName(), value);
}

TKAction* TKAction::QuietKeyChild(TKAction* Child) {
    std::string key;
    if (!GetMergeKey(Child, key)) return nullptr;
    if (TKChildIndex* index = FreshChildIndex()) return IndexedChild(*index, key, false);
    std::string other;
    for (TKXmlNode* node : ChildNodes())
        if (auto* child = dynamic_cast<TKAction*>(node); child && GetMergeKey(child, other) && other == key)
            return child;
    return nullptr;
}

void TKAction::CopyKey(TKAction* Other) {
    std::string_view key = GetKeyAttributeName();
    if (key.empty()) return;
    const std::string* stored = Other->FindRawAttribute(key);
    if (stored == nullptr) throw EKActionError_NoKey();
    SetRawAttribute(key, *stored);
}

// ---------------------------------------------------------------------------
// TKNodeAction

TKNodeAction::TKNodeAction(TKXmlDocument* Document) : TKAction(Document, Tags().Node) {}

TKNodeAction::TKNodeAction(TKXmlDocument* Document, std::int32_t Id)
    : TKNodeAction(Document, Tags().Node, Id) {}

TKNodeAction::TKNodeAction(TKXmlDocument* Document, TKXmlName Tag, std::int32_t Id) : TKAction(Document, Tag) {
    if (Id != -1) SetId(Id);
}

void TKNodeAction::MergeAttribute(const std::string& Name, const std::string& StoredValue) {
    if (Name == "managers" && StoredValue == "local") {
        TKAction::MergeAttribute(Name, std::string());
        return;
    }
    TKAction::MergeAttribute(Name, StoredValue);
}

TKComponentMode TKNodeAction::GetComponentMode() const {
    return static_cast<TKComponentMode>(GetEnumAttr("componentmode", ComponentModeNames));
}

void TKNodeAction::SetComponentMode(TKComponentMode Value) {
    SetEnumAttr("componentmode", Value, ComponentModeNames);
}

TKNodeAction* TKNodeAction::AddNode(std::int32_t Id) {
    auto* node = new TKNodeAction(OwnerDocument(), Id);
    AddChild(node);
    return node;
}

TKPinAction* TKNodeAction::AddPin(std::string_view PinName) {
    auto* pin = new TKPinAction(OwnerDocument(), PinName);
    AddChild(pin);
    return pin;
}

TKPinAction* TKNodeAction::FindPin(std::string_view PinName) const {
    return static_cast<TKPinAction*>(FindChild("PIN", PinName));
}

TKPinAction* TKNodeAction::GetOrAddPin(std::string_view PinName) {
    TKPinAction* pin = FindPin(PinName);
    return pin != nullptr ? pin : AddPin(PinName);
}

TKBoundsAction* TKNodeAction::AddBounds(TKBoundsType BoundsType) {
    auto* bounds = new TKBoundsAction(OwnerDocument(), BoundsType);
    AddChild(bounds);
    return bounds;
}

TKBoundsAction* TKNodeAction::FindBounds(TKBoundsType BoundsType) const {
    return static_cast<TKBoundsAction*>(FindChild("BOUNDS", EnumText(BoundsType, BoundsTypeNames)));
}

TKBoundsAction* TKNodeAction::GetOrAddBounds(TKBoundsType BoundsType) {
    TKBoundsAction* bounds = FindBounds(BoundsType);
    return bounds != nullptr ? bounds : AddBounds(BoundsType);
}

TKLinkAction* TKNodeAction::AddLink() {
    auto* link = new TKLinkAction(OwnerDocument());
    AddChild(link);
    return link;
}

// ---------------------------------------------------------------------------
// TKPatchAction

TKPatchAction::TKPatchAction(TKXmlDocument* Document) : TKNodeAction(Document, Tags().Patch, -1) {}

namespace {

constexpr std::string_view KIllegalLink =
    "TKPatchAction.GetLink: illeagal link (without Source or Destination IDs/PinNames) found. link action "
    "deleted.";
constexpr std::string_view KIllegalInLink =
    "TKPatchAction.GetInLink: illeagal link (without Destination ID/PinName) found. link action deleted.";

// Visits the LINK children of Patch from the last to the first. A LINK that
// lacks one of the ends asked for is deleted with Warning; Visit answers true
// to stop at the LINK it was given, which is returned (null when none).
template <typename F>
TKLinkAction* WalkLinks(TKPatchAction& Patch, bool NeedSrc, bool NeedDst, std::string_view Warning, F Visit) {
    for (std::size_t i = Patch.ChildNodeCount(); i-- > 0;) {
        auto* link = dynamic_cast<TKLinkAction*>(Patch.ChildNode(i));
        if (link == nullptr) continue;
        TKLinkEnds e;
        if (!ReadEnds(link, NeedSrc, NeedDst, e)) {
            Patch.DeleteChild(link);
            LogWarning(Warning);
            continue;
        }
        if (Visit(e)) return link;
    }
    return nullptr;
}

}  // namespace

TKAction* TKPatchAction::GetKeyChild(TKAction* Child) {
    auto* link = dynamic_cast<TKLinkAction*>(Child);
    if (link == nullptr) return TKAction::GetKeyChild(Child);
    TKLinkEnds want;
    if (!ReadEnds(link, true, true, want)) {
        LogWarning("TKPatchAction.GetKeyChild: illeagal link.");
        return nullptr;
    }
    if (TKChildIndex* index = FreshChildIndex()) {
        std::string key;
        if (GetMergeKey(link, key)) return IndexedChild(*index, key, false);
    }
    for (TKXmlNode* node : ChildNodes()) {
        auto* candidate = dynamic_cast<TKLinkAction*>(node);
        if (candidate == nullptr) continue;
        // A broken LINK of this element matches nothing, and must not hide a
        // later one that matches (the incoming LINK would be added twice).
        TKLinkEnds have;
        if (!ReadEnds(candidate, true, true, have)) continue;
        if (have.SrcId == want.SrcId && have.DstId == want.DstId && have.SrcPin == want.SrcPin &&
            have.DstPin == want.DstPin)
            return candidate;
    }
    return nullptr;
}

bool TKPatchAction::GetMergeKey(TKAction* Child, std::string& Key) const {
    auto* link = dynamic_cast<TKLinkAction*>(Child);
    if (link == nullptr) return TKAction::GetMergeKey(Child, Key);
    TKLinkEnds ends;
    if (!ReadEnds(link, true, true, ends)) return false;
    Key = LinkKey(ends.SrcId, ends.SrcPin, ends.DstId, ends.DstPin);
    return true;
}

void TKPatchAction::SetSaveMe(bool Value) {
    if (Value) SetRawAttribute("saveme", KFlagValue);
}

TKNodeAction* TKPatchAction::FindNode(std::int32_t Id) const {
    return static_cast<TKNodeAction*>(FindChild("NODE", IntToStr(Id)));
}

TKNodeAction* TKPatchAction::GetOrAddNode(std::int32_t Id) {
    TKNodeAction* node = FindNode(Id);
    return node != nullptr ? node : AddNode(Id);
}

TKLinkAction* TKPatchAction::GetLink(std::int32_t SrcId, std::string_view SrcPinName, std::int32_t DstId,
                                     std::string_view DstPinName) {
    if (TKChildIndex* index = FreshChildIndex(); index != nullptr && !index->BrokenLinks) {
        // The walk goes from the last link to the first.
        return static_cast<TKLinkAction*>(IndexedChild(*index, LinkKey(SrcId, SrcPinName, DstId, DstPinName), true));
    }
    return WalkLinks(*this, true, true, KIllegalLink, [&](const TKLinkEnds& e) {
        return e.SrcId == SrcId && e.DstId == DstId && e.SrcPin == SrcPinName && e.DstPin == DstPinName;
    });
}

TKLinkAction* TKPatchAction::GetOrAddLink(std::int32_t SrcId, std::string_view SrcPinName, std::int32_t DstId,
                                          std::string_view DstPinName) {
    TKLinkAction* link = GetLink(SrcId, SrcPinName, DstId, DstPinName);
    if (link != nullptr) return link;
    link = AddLink();
    link->SetSrcNodeId(SrcId);
    link->SetSrcPinName(SrcPinName);
    link->SetDstNodeId(DstId);
    link->SetDstPinName(DstPinName);
    return link;
}

TKLinkAction* TKPatchAction::GetInLink(std::int32_t DstId, std::string_view DstPinName) {
    return WalkLinks(*this, false, true, KIllegalInLink,
                     [&](const TKLinkEnds& e) { return e.DstId == DstId && e.DstPin == DstPinName; });
}

TKLinkAction* TKPatchAction::GetOutLink(std::int32_t SrcId, std::string_view SrcPinName) {
    return WalkLinks(*this, true, false, KIllegalLink,
                     [&](const TKLinkEnds& e) { return e.SrcId == SrcId && e.SrcPin == SrcPinName; });
}

std::int32_t TKPatchAction::CountInLinks(std::int32_t DstId, std::string_view DstPinName) {
    if (TKChildIndex* index = FreshChildIndex(); index != nullptr && !index->BrokenLinks)
        return index->EndCount(false, DstId, DstPinName);
    std::int32_t count = 0;
    WalkLinks(*this, true, true, KIllegalLink, [&](const TKLinkEnds& e) {
        if (e.DstId == DstId && e.DstPin == DstPinName) ++count;
        return false;
    });
    return count;
}

bool TKPatchAction::IndexedLinksOfNode(std::int32_t Id, std::vector<TKLinkAction*>& Links) const {
    TKChildIndex* index = FreshChildIndex();
    if (index == nullptr || index->BrokenLinks) return false;
    const std::size_t first = Links.size();
    index->ForLinksOfNode(Id, [&](TKAction* Link) { Links.push_back(static_cast<TKLinkAction*>(Link)); });
    std::reverse(Links.begin() + static_cast<std::ptrdiff_t>(first), Links.end());
    return true;
}

std::int32_t TKPatchAction::CountOutLinks(std::int32_t SrcId, std::string_view SrcPinName) {
    if (TKChildIndex* index = FreshChildIndex(); index != nullptr && !index->BrokenLinks)
        return index->EndCount(true, SrcId, SrcPinName);
    std::int32_t count = 0;
    WalkLinks(*this, true, true, KIllegalLink, [&](const TKLinkEnds& e) {
        if (e.SrcId == SrcId && e.SrcPin == SrcPinName) ++count;
        return false;
    });
    return count;
}

void TKPatchAction::Copy(TKPatchAction*& Dest, int LinkMode, int ImportMode, const TKNameList& Names,
                         std::span<const std::int32_t> Ids) {
    if (Dest == nullptr) Dest = new TKPatchAction(OwnerDocument());
    auto inIds = [&](std::int32_t Id) { return std::find(Ids.begin(), Ids.end(), Id) != Ids.end(); };
    auto abort = [&](TKAction* Broken, std::string_view Warning) {
        DeleteChild(Broken);
        LogWarning(Warning);
        delete Dest;
        Dest = nullptr;
    };
    auto copyInto = [&](TKAction* Copy, TKAction* Source) {
        Dest->AddChild(Copy);
        switch (ImportMode) {
            case 1:
                Copy->ImportOnly(Source, Names);
                break;
            case 2:
                Copy->ImportExcept(Source, Names);
                break;
            default:
                Copy->Import(Source);
                break;
        }
    };
    // A snapshot: aborting deletes from this element.
    const std::vector<TKXmlNode*> children = ChildNodes();
    for (TKXmlNode* node : children) {
        if (auto* link = dynamic_cast<TKLinkAction*>(node)) {
            if (LinkMode == 0) continue;
            TKLinkEnds e;
            if (!ReadEnds(link, true, true, e)) {
                abort(link,
                      "TKPatchAction.Copy: illeagal link (without Source or Destination IDs/PinNames) found. "
                      "link "
                      "action deleted. copy aborted.");
                return;
            }
            bool src = inIds(e.SrcId), dst = inIds(e.DstId);
            if (LinkMode == 1 ? (src && dst) : (src || dst))
                copyInto(new TKLinkAction(OwnerDocument()), link);
        } else if (auto* n = dynamic_cast<TKNodeAction*>(node)) {
            if (!n->HasId()) {
                abort(n,
                      "TKPatchAction.Copy: illeagal node (without ID) found. node action deleted. copy "
                      "aborted.");
                return;
            }
            if (inIds(n->GetId())) copyInto(new TKNodeAction(OwnerDocument()), n);
        }
    }
    if (Dest->ChildCount() == 0) {
        delete Dest;
        Dest = nullptr;
    }
}

void TKPatchAction::CopyNodes(TKPatchAction*& Dest, int LinkMode, std::span<const std::int32_t> Ids) {
    Copy(Dest, LinkMode, 2, TKNameList{"schrott"}, Ids);
}

// ---------------------------------------------------------------------------
// TKPinAction

TKPinAction::TKPinAction(TKXmlDocument* Document) : TKAction(Document, Tags().Pin) {}

TKPinAction::TKPinAction(TKXmlDocument* Document, std::string_view PinName) : TKAction(Document, Tags().Pin) {
    SetPinName(PinName);
}

TKPinDirection TKPinAction::GetPinType() const {
    return static_cast<TKPinDirection>(GetEnumAttr("pintype", PinDirectionNames));
}

void TKPinAction::SetPinType(TKPinDirection Value) { SetEnumAttr("pintype", Value, PinDirectionNames); }

void TKPinAction::SetValuesLost(bool Value) {
    if (Value) SetRawAttribute("valueslost", KValuesLostValue);
}

void TKPinAction::AfterImport() {
    if (!HasAttribute("values")) return;
    SplitCommaText(GetAttribute("values"), Values);
    if (!HasAttribute("slices")) return;
    std::vector<std::string> items = SplitCommaText(GetAttribute("slices"));
    SliceIndices.Clear();
    for (const std::string& item : items) {
        std::int32_t index = 0;
        if (!TryStrToInt(item, index)) index = 0;
        SliceIndices.Add(index);
    }
}

namespace {

// Spreads of at most this many values are written as they are.
constexpr std::size_t KFoldValuesAbove = KWrittenWholeUpTo;

}  // namespace

void TKPinAction::BeforeExport() {
    if (Values.empty()) {
        RemoveAttribute("values");
        RemoveAttribute("slices");
        // An empty spread is complete without values. Dropped, its count
        // would let the pin load with its default slices instead.
        const std::string* count = FindRawAttribute("slicecount");
        if (count == nullptr || *count != "0") RemoveAttribute("slicecount");
        return;
    }
    // A large spread that repeats its first values (a file's few values for a
    // large slice count, which the pin repeats) is written as those values
    // with its count, which loads the same slices. Written slice by slice,
    // 16,777,216 slices of a short text made a file larger than a patch file
    // may be: the program saved a patch it then refused to open.
    std::size_t written = Values.size();
    if (written > KFoldValuesAbove && SliceIndices.Count() == 0) {
        const std::string* count = FindRawAttribute("slicecount");
        std::int32_t slices = 0;
        if (count != nullptr && TryStrToInt(*count, slices) && std::cmp_equal(slices, Values.size()))
            written = RepeatingPeriod(
                Values.size(), [this](std::size_t A, std::size_t B) { return Values[A] == Values[B]; });
    }
    std::string text;
    switch (SourceCoding) {
        case pvcValue:
            for (std::size_t i = 0; i < written; ++i) {
                if (i > 0) text += ',';
                text += Values[i];
            }
            break;
        case pvcColor:
            for (std::size_t i = 0; i < written; ++i) {
                if (i > 0) text += ',';
                text += '|';
                text += Values[i];
                text += '|';
            }
            break;
        case pvcCommaText:
            text = JoinCommaText(std::span<const std::string>(Values.data(), written));
            break;
    }
    SetAttribute("values", text);
    if (SliceIndices.Count() > 0)
        SetAttribute("slices", SliceIndices.GetCommaText());
    else
        RemoveAttribute("slices");
}

void TKPinAction::MergeAttribute(const std::string& Name, const std::string& StoredValue) {
    // A loaded file's value texts hold their places; saving the file again
    // writes its attributes in the order it had (the texts themselves are
    // rewritten from the arrays at every export).
    if (GPatchLoading != 0 && (Name == "values" || Name == "slices")) {
        SetRawAttribute(Name, StoredValue);
        return;
    }
    TKAction::MergeAttribute(Name, StoredValue);
}

void TKPinAction::MergeAttributes(TKAction* Other) {
    TKAction::MergeAttributes(Other);
    auto* other = dynamic_cast<TKPinAction*>(Other);
    if (other == nullptr) return;
    if (GPatchLoading != 0) {
        Values = other->Values;
        SliceIndices.Clear();
        for (std::int32_t i = 0; i < other->SliceIndices.Count(); ++i)
            SliceIndices.Add(other->SliceIndices.Get(i));
    }
    if (other->IsValuesLost()) {
        Values.clear();
        SliceIndices.Clear();
    }
}

void TKPinAction::SetDefaults(std::int32_t Dimension, std::string_view DefaultText, bool WithSliceCount,
                              std::int32_t SliceIndex) {
    if (Dimension < 1) Dimension = 1;
    if (WithSliceCount) SetSliceCount(Dimension);
    SplitCommaText(DefaultText, Values);
    if (Values.empty()) Values.emplace_back();
    SliceIndices.Clear();
    if (SliceIndex >= 0) SliceIndices.Add(SliceIndex / Dimension * Dimension);
}

void TKPinAction::SetDefaultsFromSubType(const TKSubType* SubType, bool WithSliceCount,
                                         std::int32_t SliceIndex) {
    if (SubType == nullptr)
        SetDefaults(1, "", WithSliceCount, SliceIndex);
    else
        SetDefaults(SubType->GetDimension(), SubType->GetDefaultText(), WithSliceCount, SliceIndex);
}

// ---------------------------------------------------------------------------
// TKLinkAction

TKLinkAction::TKLinkAction(TKXmlDocument* Document) : TKAction(Document, Tags().Link) {}

TKLinkStyle TKLinkAction::GetLinkStyle() const {
    return static_cast<TKLinkStyle>(GetEnumAttr("linkstyle", LinkStyleNames));
}

void TKLinkAction::SetLinkStyle(TKLinkStyle Value) { SetEnumAttr("linkstyle", Value, LinkStyleNames); }

bool TKLinkAction::IsComplete() const {
    return HasAttribute("srcnodeid") && HasAttribute("srcpinname") && HasAttribute("dstnodeid") &&
           HasAttribute("dstpinname");
}

TKLinkPointAction* TKLinkAction::AddLinkPoint(std::int32_t X, std::int32_t Y) {
    auto* point = new TKLinkPointAction(OwnerDocument(), X, Y);
    AddChild(point);
    return point;
}

bool TKLinkAction::HasLinkPoints() const { return HasChildOfClass<TKLinkPointAction>(); }

void TKLinkAction::DeleteLinkPoints() {
    for (std::size_t i = ChildNodeCount(); i-- > 0;)
        if (auto* point = dynamic_cast<TKLinkPointAction*>(ChildNode(i))) DeleteChild(point);
}

void TKLinkAction::MergeChildren(TKAction* Other) {
    auto* other = dynamic_cast<TKLinkAction*>(Other);
    if (other != nullptr && (other->HasLinkPoints() || other->ReplacePoints != 0)) DeleteLinkPoints();
    TKAction::MergeChildren(Other);
}

void TKLinkAction::CopyKey(TKAction* Other) {
    for (std::string_view name : {"srcnodeid", "srcpinname", "dstnodeid", "dstpinname"}) {
        const std::string* stored = Other->FindRawAttribute(name);
        if (stored == nullptr) throw EKActionError_NoAttribute();
        SetRawAttribute(name, *stored);
    }
}

TKAction* TKLinkAction::GetKeyChild(TKAction*) { return nullptr; }

// ---------------------------------------------------------------------------
// TKLinkPointAction

TKLinkPointAction::TKLinkPointAction(TKXmlDocument* Document) : TKAction(Document, Tags().LinkPoint) {}

TKLinkPointAction::TKLinkPointAction(TKXmlDocument* Document, std::int32_t X, std::int32_t Y)
    : TKAction(Document, Tags().LinkPoint) {
    SetX(X);
    SetY(Y);
}

// ---------------------------------------------------------------------------
// TKBoundsAction

TKBoundsAction::TKBoundsAction(TKXmlDocument* Document) : TKAction(Document, Tags().Bounds) {}

TKBoundsAction::TKBoundsAction(TKXmlDocument* Document, TKBoundsType BoundsType)
    : TKAction(Document, Tags().Bounds) {
    SetBoundsType(BoundsType);
}

TKBoundsType TKBoundsAction::GetBoundsType() const {
    return static_cast<TKBoundsType>(GetEnumAttr("type", BoundsTypeNames));
}

bool CoordinateFromText(std::string_view Text, std::int32_t& Value) {
    if (TryStrToInt(Text, Value)) return true;
    double number = 0;
    if (!TryStrToFloat(Text, number) || !std::isfinite(number)) return false;
    number = std::round(number);
    Value = number >= 2147483647.0    ? 2147483647
            : number <= -2147483648.0 ? std::numeric_limits<std::int32_t>::min()
                                      : static_cast<std::int32_t>(number);
    return true;
}

void TKBoundsAction::SetBoundsType(TKBoundsType Value) { SetEnumAttr("type", Value, BoundsTypeNames); }

void TKBoundsAction::SetRect(const TKBounds& Rect) {
    SetLeft(Rect.Left);
    SetTop(Rect.Top);
    SetWidth(Rect.Width);
    SetHeight(Rect.Height);
}

bool TKBoundsAction::GetRect(TKBounds& Rect, bool Partial) const {
    if (!Partial) {
        if (!HasAllCoordinates()) return false;
        TKBounds read = Rect;
        // Each is read (and a bad one said) before the answer.
        const bool left = ReadCoordinate("left", read.Left), top = ReadCoordinate("top", read.Top),
                   width = ReadCoordinate("width", read.Width), height = ReadCoordinate("height", read.Height);
        if (!left || !top || !width || !height) return false;
        Rect = read;
        return true;
    }
    bool any = false;
    any = ReadCoordinate("left", Rect.Left) || any;
    any = ReadCoordinate("top", Rect.Top) || any;
    any = ReadCoordinate("width", Rect.Width) || any;
    any = ReadCoordinate("height", Rect.Height) || any;
    return any;
}

std::int32_t TKBoundsAction::GetCoordinate(std::string_view Name) const {
    std::int32_t value = 0;
    return CoordinateFromText(GetAttribute(Name), value) ? value : 0;
}

bool TKBoundsAction::ReadCoordinate(std::string_view Name, std::int32_t& Value) const {
    const std::string* text = FindRawAttribute(Name);
    if (text == nullptr) return false;
    if (CoordinateFromText(GetAttribute(Name), Value)) return true;
    const auto* node = dynamic_cast<const TKNodeAction*>(ParentNode());
    std::string where = "bounds " + std::string(Name);
    if (node != nullptr && node->HasId())
        where = "node " + std::to_string(node->GetId()) + " (" + LogExcerpt(node->GetNodeName()) + "), " + where;
    NoteUnreadValue(where, GetAttribute(Name), "absent");
    return false;
}

void TKBoundsAction::OffsetPosition(std::int32_t X, std::int32_t Y) {
    // Wraps around like the 32-bit arithmetic the coordinates were written with.
    auto add = [](std::int32_t A, std::int32_t B) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(A) + static_cast<std::uint32_t>(B));
    };
    SetLeft(add(HasAttribute("left") ? GetLeft() : 0, X));
    SetTop(add(HasAttribute("top") ? GetTop() : 0, Y));
}

void TKBoundsAction::CopyCoordinates(const TKBoundsAction* Other) {
    for (std::string_view name : {"left", "top", "width", "height"})
        if (const std::string* stored = Other->FindRawAttribute(name)) SetRawAttribute(name, *stored);
}

bool TKBoundsAction::HasAnyCoordinate() const {
    return HasAttribute("left") || HasAttribute("top") || HasAttribute("width") || HasAttribute("height");
}

bool TKBoundsAction::HasAllCoordinates() const {
    return HasAttribute("left") && HasAttribute("top") && HasAttribute("width") && HasAttribute("height");
}

}  // namespace zarn
