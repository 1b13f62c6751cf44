// Edit actions: every change to a patch is a small tree of XML elements of the
// same shape as the patch file. A PATCH element addresses one patch file and
// carries NODE elements (with PIN and BOUNDS children) and LINK elements (with
// LINKPOINT children). The same classes hold a patch document's current
// description and its history, so they also know how one tree merges into
// another, how they are imported, exported and copied, and carry the slots from
// which the reverse of a recorded step is assembled.
//
// Elements live in a TKXmlDocument (see XmlTree.h): created unattached, owned
// by the document until appended to a tree, then by their parent. Callers
// never free an action they have handed over to the central edit operation.
//
// Attribute values are stored escaped (TAB "&tab;", LF "&lf;", CR "&cr;" and
// the five XML characters); SetAttribute escapes, GetAttribute resolves. Names
// are case-sensitive everywhere, pin names included.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/Lists.h"
#include "core/runtime/Object.h"
#include "core/patch/XmlTree.h"

namespace zarn {

class TKPin;
class TKSubType;

// ---------------------------------------------------------------------------
// Errors. As the errors of the run-time library, they do not derive from
// EKError; the central edit operation and the patch node catch them.

class EKActionError : public std::runtime_error {
public:
    explicit EKActionError(const std::string& Message) : std::runtime_error(Message) {}
};

class EKActionError_NoAttribute : public EKActionError {
public:
    EKActionError_NoAttribute() : EKActionError("action attribute not found") {}
};

class EKActionError_NoKey : public EKActionError {
public:
    EKActionError_NoKey() : EKActionError("action key attribute not found") {}
};

class EKActionError_NoEnum : public EKActionError {
public:
    EKActionError_NoEnum() : EKActionError("action attribute is no valid enum") {}
};

class EKActionError_NoPatch : public EKActionError {
public:
    explicit EKActionError_NoPatch(const std::string& Name)
        : EKActionError("can't read patch:" + Name + ".") {}
};

// 1 only while a file or string is performed in load mode 0: then merged PIN
// elements take over the values they carry (TKPinAction::MergeAttributes). Set
// and cleared by the patch classes around performing a loaded file.
extern std::uint8_t GPatchLoading;

// Values a stored description holds that its readers cannot read (a
// coordinate of a BOUNDS element that is no number, a value pin's slice
// "0x10"): each reader says so in a line (NoteUnreadValue) and counts it in
// GUnreadValues, so that the patch class that performed the description
// marks it as differing from its file (a save writes what was read). Lines
// are written only while GReadingDescription is set (a file loaded, an
// instance built from its class's description): a text typed in the editor
// is the editor's to check.
extern std::uint32_t GReadingDescription;
extern std::uint32_t GUnreadValues;
// "<Where>: '<Text>' is no number; it is read as <ReadAs>." as a warning, and
// counted; nothing outside GReadingDescription.
void NoteUnreadValue(const std::string& Where, std::string_view Text, std::string_view ReadAs);
// While one lives, a stored description is read (GReadingDescription);
// Unread() tells whether a reader met a value it could not read. The values
// of a description read inside (a subpatch's instance built meanwhile) are
// that one's alone.
class TKDescriptionReading {
public:
    TKDescriptionReading() : FBefore(GUnreadValues) { ++GReadingDescription; }
    ~TKDescriptionReading() {
        --GReadingDescription;
        GUnreadValues = FBefore;
    }
    TKDescriptionReading(const TKDescriptionReading&) = delete;
    TKDescriptionReading& operator=(const TKDescriptionReading&) = delete;
    bool Unread() const { return GUnreadValues != FBefore; }

private:
    std::uint32_t FBefore;
};
// A coordinate's text as a whole number: an integer, or any number the
// runtime reads ("900.0", "9e2") rounded half away from zero and clamped to
// the 32-bit range. False for a text that is no finite number.
bool CoordinateFromText(std::string_view Text, std::int32_t& Value);

// Names given to ImportOnly / ImportExcept, compared ignoring case.
using TKNameList = std::vector<std::string>;

// The member names of an enumeration in member order (Object.h has the shared ones).
using TKEnumNames = std::span<const char* const>;

// ---------------------------------------------------------------------------

class TKChildIndex;

class TKAction : public TKXmlElement {
public:
    // Tag "TAG".
    explicit TKAction(TKXmlDocument* Document);
    // CreateWithTag: an explicit tag (the HISTORY element, ROOT).
    TKAction(TKXmlDocument* Document, std::string_view Tag);
    TKAction(TKXmlDocument* Document, TKXmlName Tag);
    ~TKAction() override;

    // The element for a tag, created unattached in Document: exact,
    // case-sensitive "BOUNDS", "NODE", "PIN", "LINK", "PATCH", "LINKPOINT";
    // nullptr for any other tag (such elements are skipped on import and merge).
    static TKAction* CreateForTag(TKXmlDocument* Document, std::string_view Tag);

    // --- Attributes (values given and returned in plain form) ---------------
    void SetAttribute(std::string_view Name, std::string_view Value);
    // Raises EKActionError_NoAttribute when missing; EKXmlError for an entity
    // that cannot be resolved.
    std::string GetAttribute(std::string_view Name) const;
    void SetStringAttr(std::string_view Name, std::string_view Value) { SetAttribute(Name, Value); }
    std::string GetStringAttr(std::string_view Name) const { return GetAttribute(Name); }
    std::string GetStringAttrDef(std::string_view Name, std::string_view Default) const;
    bool HasAttribute(std::string_view Name) const { return FindRawAttribute(Name) != nullptr; }

    // Decimal text; reading text that is no integer raises EKConvertError.
    void SetIntAttr(std::string_view Name, std::int32_t Value);
    std::int32_t GetIntAttr(std::string_view Name) const;
    // "0" / "1"; reads true for "1" and for "TRUE" in any case.
    void SetBoolAttr(std::string_view Name, bool Value);
    bool GetBoolAttr(std::string_view Name) const;
    // A whole number as an integer ("3"), anything else as the shortest text
    // that reads back the same ("2.5"); "." always.
    void SetFloatAttr(std::string_view Name, double Value);
    double GetFloatAttr(std::string_view Name) const;
    // The member name without its lower-case prefix ("cmInABox" is written
    // "InABox"; a name that would shrink to one character or less stays whole).
    // Read with blanks removed and ignoring case, matching the short or the
    // full name; no match raises EKActionError_NoEnum.
    void SetEnumAttr(std::string_view Name, int Ordinal, TKEnumNames Names);
    int GetEnumAttr(std::string_view Name, TKEnumNames Names) const;
    // The text SetEnumAttr writes for a member.
    static std::string EnumText(int Ordinal, TKEnumNames Names);

    // When the attribute exists and its numeric value equals Old, writes New
    // and returns true.
    bool ReplaceNumberAttr(std::string_view Name, double Old, double New);

    // Flags: set by writing "pronto", tested by presence. Setting false writes
    // nothing; a flag is never removed.
    bool IsDeleteMe() const { return HasAttribute("deleteme"); }
    void SetDeleteMe(bool Value = true);
    bool IsCreateMe() const { return HasAttribute("createme"); }
    void SetCreateMe(bool Value = true);
    bool IsDeleteMeDontAsk() const { return HasAttribute("deletemedontask"); }
    // Writes both "deletemedontask" and "deleteme".
    void SetDeleteMeDontAsk(bool Value = true);

    // The key attribute's name ("" for classes without key) and value.
    virtual std::string_view GetKeyAttributeName() const { return {}; }
    bool HasKey() const;
    // Raises EKActionError_NoKey when missing.
    std::string GetKeyValue() const;

    // --- Children ------------------------------------------------------------
    void AddChild(TKAction* Child);
    // AddChild that keeps a fresh child index fresh (AddChild has it built
    // again on the next lookup): for elements that grow one child at a time
    // between lookups.
    void AddChildIndexed(TKAction* Child);
    std::int32_t ChildCount() const { return static_cast<std::int32_t>(ChildNodeCount()); }
    // The child as an action; nullptr for a node that is no action and for an
    // index out of range.
    TKAction* GetChild(std::int32_t Index) const;
    // Removes the child and frees it. Never raises.
    virtual void DeleteChild(TKAction* Child);
    // The first child with that tag whose key attribute exists and equals
    // KeyValue (both case-sensitive); nullptr if none.
    TKAction* FindChild(std::string_view Tag, std::string_view KeyValue) const;

    // Iteration over the children of a class (subclasses included). A caller
    // that deletes the current child while iterating decreases ChildIterator by one.
    template <typename T>
    bool HasChildOfClass() const;
    template <typename T>
    T* FirstChildOfClass();
    template <typename T>
    T* NextChildOfClass();
    std::int32_t ChildIterator = 0;

    // --- Import, export, merge ----------------------------------------------
    // Copies every attribute (stored form) and every child element whose tag
    // has a class, then AfterImport. A source that is an action gets
    // BeforeExport first.
    void Import(TKXmlElement* Element);
    // The same for the attributes and child elements whose names equal one of
    // Names / none of Names (ignoring case); a selected child is copied whole.
    void ImportOnly(TKXmlElement* Element, const TKNameList& Names);
    void ImportExcept(TKXmlElement* Element, const TKNameList& Names);
    // Creates the child for the element's tag, appends it and imports into it;
    // nullptr for a tag without class.
    TKAction* ImportChild(TKXmlElement* Element);
    // BeforeExport on this element and all its descendants, depth first; run
    // before an element is written or copied.
    void PrepareExport();
    // A copy of this element and its subtree in the same document, not
    // attached: the attributes as stored, the values and slice indices of
    // PINs (with their coding, not their pin) and the point flags of LINKs as
    // they are. Unlike Import it leaves this element as it is (no
    // BeforeExport), so an action can be copied between performing and
    // recording it.
    TKAction* Duplicate();
    // True when Other holds what Duplicate would copy of this element: the
    // tag, the attributes in order, a PIN's values and slice indices, a
    // LINK's point flags, and children alike.
    bool SameAs(TKAction* Other);

    // MergeAttributes then MergeChildren.
    void Merge(TKAction* Other);

    // --- Undo support (reverse building) -------------------------------------
    // Builds this reverse element from Earlier for the later step Later; Parts
    // is a bit set (1 attributes, 2 children). Returns Complete.
    bool BuildReverse(TKAction* Earlier, TKAction* Later, int Parts);
    // (Bit fields in one byte, so that subclasses find room after them.)
    std::uint8_t Complete : 1 = 0;
    std::uint8_t AttributesComplete : 1 = 0;
    std::uint8_t ChildrenComplete : 1 = 0;
    // On a child of a description: the first history entry of its document
    // still reads this element from the description (it holds no copy yet).
    // 0, 1 or 2.
    std::uint8_t SharedWithFirstEntry : 2 = 0;

    // --- Virtual slots, in their order ---------------------------------------
    // Writes the attribute (stored form) unless Name is one of the eight
    // transient names.
    virtual void MergeAttribute(const std::string& Name, const std::string& StoredValue);
    virtual void AfterImport() {}
    virtual void BeforeExport() {}
    // For every child c of Other: its match (GetKeyChild) is deleted when c
    // carries "deleteme", else merged with c; without a match a new child of
    // c's class is appended and merged with c, unless c carries "deleteme".
    virtual void MergeChildren(TKAction* Other);
    // Every attribute of Other through MergeAttribute.
    virtual void MergeAttributes(TKAction* Other);
    virtual bool ReverseAttributes(TKAction* Earlier, TKAction* Later);
    virtual bool ReverseChildren(TKAction* Earlier, TKAction* Later, int Parts);
    virtual void RestoreAttribute(const std::string& Name, const std::string& StoredValue);
    virtual void CopyReverseSkeleton(TKAction* Later);
    // (GetKeyAttributeName and DeleteChild above.)
    // The child of this element that Child would merge into; nullptr if none.
    virtual TKAction* GetKeyChild(TKAction* Child);
    // The same answer through the index (built when missing), without the
    // warnings GetKeyChild gives: nullptr also when Child's key cannot be
    // read, where GetKeyChild warns and finds nothing.
    TKAction* QuietKeyChild(TKAction* Child);
    // Writes Other's key attribute value into this element.
    virtual void CopyKey(TKAction* Other);

    // Merging many children at once looks their matches up in an index built
    // for that merge instead of searching the children for each one; the
    // index is used from this many incoming children on.
    static inline std::int32_t MergeIndexThreshold = 32;
    // The transient names never merged into another tree.
    static bool IsTransientName(std::string_view Name);

protected:
    // The text under which GetKeyChild of this element finds Child (equal
    // texts match); false when Child has no key here. Must agree with
    // GetKeyChild: it is what the merge index is built from.
    virtual bool GetMergeKey(TKAction* Child, std::string& Key) const;

    // The children by merge key, with the ends of LINK children counted, for
    // an element with many children (or when Force); nullptr otherwise. It
    // is built on first need and kept while the child list changes only
    // through merging; any other change has it built again.
    TKChildIndex* FreshChildIndex(bool Force = false) const;
    // The first (or last) child the index files under Key, confirmed by
    // making its key anew.
    TKAction* IndexedChild(const TKChildIndex& Index, const std::string& Key, bool Last) const;

private:
    void ImportSelected(TKXmlElement* Element, const TKNameList* Names, bool Only);
    void IndexChild(TKChildIndex& Index, TKAction* Child, int Delta) const;

    // The index FreshChildIndex last built (kept by the document), nullptr when none.
    TKChildIndex* KeptChildIndex() const;
    void DropChildIndex() const;
};

// ---------------------------------------------------------------------------

// A pin's spread of at most this many slices is written value by value; a
// larger one that repeats its first values is written as those and its count.
constexpr std::size_t KWrittenWholeUpTo = 1024;

class TKPinAction;
class TKBoundsAction;
class TKLinkAction;
class TKLinkPointAction;

class TKNodeAction : public TKAction {
public:
    // No "id" attribute.
    explicit TKNodeAction(TKXmlDocument* Document);
    // Id -1 means no "id" attribute.
    TKNodeAction(TKXmlDocument* Document, std::int32_t Id);

    std::string_view GetKeyAttributeName() const override { return "id"; }
    // "managers" = "local" is written as an empty "managers".
    void MergeAttribute(const std::string& Name, const std::string& StoredValue) override;

    // "id": node id within the patch; the key.
    std::int32_t GetId() const { return GetIntAttr("id"); }
    void SetId(std::int32_t Value) { SetIntAttr("id", Value); }
    bool HasId() const { return HasAttribute("id"); }
    // "nodename": node class name or file name; on PATCH the patch class addressed.
    std::string GetNodeName() const { return GetAttribute("nodename"); }
    void SetNodeName(std::string_view Value) { SetAttribute("nodename", Value); }
    bool HasNodeName() const { return HasAttribute("nodename"); }
    // "managers": cluster managers; empty when missing.
    std::string GetManagers() const { return GetStringAttrDef("managers", ""); }
    void SetManagers(std::string_view Value) { SetAttribute("managers", Value); }
    bool HasManagers() const { return HasAttribute("managers"); }
    bool GetHiddenWhenLocked() const { return GetBoolAttr("hiddenwhenlocked"); }
    void SetHiddenWhenLocked(bool Value) { SetBoolAttr("hiddenwhenlocked", Value); }
    bool HasHiddenWhenLocked() const { return HasAttribute("hiddenwhenlocked"); }
    TKComponentMode GetComponentMode() const;
    void SetComponentMode(TKComponentMode Value);
    bool HasComponentMode() const { return HasAttribute("componentmode"); }
    bool GetDebug() const { return GetBoolAttr("debug"); }
    void SetDebug(bool Value) { SetBoolAttr("debug", Value); }
    bool HasDebug() const { return HasAttribute("debug"); }
    std::int32_t GetStayOnTop() const { return GetIntAttr("stayontop"); }
    void SetStayOnTop(std::int32_t Value) { SetIntAttr("stayontop", Value); }
    bool HasStayOnTop() const { return HasAttribute("stayontop"); }
    bool GetLocked() const { return GetBoolAttr("locked"); }
    void SetLocked(bool Value) { SetBoolAttr("locked", Value); }
    bool HasLocked() const { return HasAttribute("locked"); }
    std::int32_t GetScrollX() const { return GetIntAttr("ScrollX"); }
    void SetScrollX(std::int32_t Value) { SetIntAttr("ScrollX", Value); }
    std::int32_t GetScrollY() const { return GetIntAttr("ScrollY"); }
    void SetScrollY(std::int32_t Value) { SetIntAttr("ScrollY", Value); }
    // Both "ScrollX" and "ScrollY".
    bool HasScroll() const { return HasAttribute("ScrollX") && HasAttribute("ScrollY"); }

    // Children. AddNode with Id -1 writes no id.
    TKNodeAction* AddNode(std::int32_t Id = -1);
    TKPinAction* AddPin(std::string_view PinName);
    TKPinAction* FindPin(std::string_view PinName) const;
    TKPinAction* GetOrAddPin(std::string_view PinName);
    TKBoundsAction* AddBounds(TKBoundsType BoundsType);
    TKBoundsAction* FindBounds(TKBoundsType BoundsType) const;
    TKBoundsAction* GetOrAddBounds(TKBoundsType BoundsType);
    TKLinkAction* AddLink();

protected:
    TKNodeAction(TKXmlDocument* Document, TKXmlName Tag, std::int32_t Id);
};

// ---------------------------------------------------------------------------

class TKPatchAction : public TKNodeAction {
public:
    explicit TKPatchAction(TKXmlDocument* Document);

    // A LINK child matches this PATCH's LINK child with the same four ends
    // (ids as integers, pin names case-sensitive); other children as TKAction.
    TKAction* GetKeyChild(TKAction* Child) override;

protected:
    bool GetMergeKey(TKAction* Child, std::string& Key) const override;

public:
    std::int32_t GetBgColor() const { return GetIntAttr("bgcolor"); }
    void SetBgColor(std::int32_t Value) { SetIntAttr("bgcolor", Value); }
    bool HasBgColor() const { return HasAttribute("bgcolor"); }
    // "saveme": performing the action saves the patch.
    bool HasSaveMe() const { return HasAttribute("saveme"); }
    void SetSaveMe(bool Value = true);
    // "time": history time stamp in seconds.
    void SetTime(double Seconds) { SetFloatAttr("time", Seconds); }
    double GetTime() const { return GetFloatAttr("time"); }
    bool IsGroupable() const { return true; }

    // NODE children.
    TKNodeAction* FirstNode() { return FirstChildOfClass<TKNodeAction>(); }
    TKNodeAction* NextNode() { return NextChildOfClass<TKNodeAction>(); }
    // The NODE child whose "id" text is Id's decimal text.
    TKNodeAction* FindNode(std::int32_t Id) const;
    TKNodeAction* GetOrAddNode(std::int32_t Id);

    // Link lookups. LINK children that miss a needed attribute are deleted
    // with a warning and the lookup goes on.
    // The last LINK with these four ends.
    TKLinkAction* GetLink(std::int32_t SrcId, std::string_view SrcPinName, std::int32_t DstId,
                          std::string_view DstPinName);
    // That link, or a new LINK child with the four ends.
    TKLinkAction* GetOrAddLink(std::int32_t SrcId, std::string_view SrcPinName, std::int32_t DstId,
                               std::string_view DstPinName);
    // The last LINK ending at that input / starting at that output.
    TKLinkAction* GetInLink(std::int32_t DstId, std::string_view DstPinName);
    TKLinkAction* GetOutLink(std::int32_t SrcId, std::string_view SrcPinName);
    std::int32_t CountInLinks(std::int32_t DstId, std::string_view DstPinName);
    std::int32_t CountOutLinks(std::int32_t SrcId, std::string_view SrcPinName);
    // The LINK children with an end at node Id, the last child first, into
    // Links; false (and nothing) when the index cannot tell, so that the
    // caller walks the links itself.
    bool IndexedLinksOfNode(std::int32_t Id, std::vector<TKLinkAction*>& Links) const;

    // Copies, into Dest (a PATCH; created in this document when nullptr), the
    // NODE children whose ids are in Ids and the LINK children by LinkMode (0
    // none, 1 both ends in Ids, 2 either end). ImportMode: 0 Import, 1
    // ImportOnly(Names), 2 ImportExcept(Names). A NODE without id or (LinkMode
    // not 0) an incomplete LINK in this PATCH is deleted, a warning logged, and
    // the copy aborted: Dest is freed and set to nullptr. A Dest left without
    // children is freed and set to nullptr as well.
    void Copy(TKPatchAction*& Dest, int LinkMode, int ImportMode, const TKNameList& Names,
              std::span<const std::int32_t> Ids);
    // Copy with ImportMode 2 and the exclusion list {"schrott"}.
    void CopyNodes(TKPatchAction*& Dest, int LinkMode, std::span<const std::int32_t> Ids);
};

// ---------------------------------------------------------------------------

// How a PIN's values are written into "values": chosen by the kind of pin that
// filled them (TKPinAction::SetSourcePin).
enum TKPinValueCoding : std::uint8_t {
    pvcCommaText,  // any other pin: the spread comma text (items quoted with "|" where needed)
    pvcValue,      // value pins: the texts joined with ",", no quoting
    pvcColor,      // colour pins: each text between two "|", joined with ","
};

// The slice indices of a PIN. Most PINs have none, so the list is made on
// first use and an empty one costs a pointer.
class TKSliceIndexList {
public:
    std::int32_t Count() const { return FList == nullptr ? 0 : FList->Count(); }
    std::int32_t Get(std::int32_t Index) const { return FList->Get(Index); }
    std::int32_t Add(std::int32_t Value) {
        if (FList == nullptr) FList = std::make_unique<TKIntList>();
        return FList->Add(Value);
    }
    void Clear() { FList.reset(); }
    // The values in decimal joined by "," ("" when empty).
    std::string GetCommaText() const { return FList == nullptr ? std::string() : FList->GetCommaText(); }

private:
    std::unique_ptr<TKIntList> FList;
};

class TKPinAction : public TKAction {
public:
    // No "pinname" attribute (the element of a tag).
    explicit TKPinAction(TKXmlDocument* Document);
    // Writes "pinname"; both arrays empty.
    TKPinAction(TKXmlDocument* Document, std::string_view PinName);

    std::string_view GetKeyAttributeName() const override { return "pinname"; }
    // Decodes "values" and "slices" into Values and SliceIndices.
    void AfterImport() override;
    // Encodes Values and SliceIndices into "values" and "slices"; without
    // values removes "values", "slices" and "slicecount", except a
    // "slicecount" of 0: an empty spread needs no values.
    void BeforeExport() override;
    // While GPatchLoading, "values" and "slices" are written too, so that
    // the texts keep the places the file gave them (export rewrites them in
    // place); otherwise the TKAction rule.
    void MergeAttribute(const std::string& Name, const std::string& StoredValue) override;
    // The TKAction rule; while GPatchLoading, Values and SliceIndices become
    // copies of Other's; when Other carries "valueslost", both are emptied.
    void MergeAttributes(TKAction* Other) override;
    bool ReverseAttributes(TKAction* Earlier, TKAction* Later) override;
    void RestoreAttribute(const std::string& Name, const std::string& StoredValue) override;
    void CopyReverseSkeleton(TKAction* Later) override;

    std::string GetPinName() const { return GetAttribute("pinname"); }
    void SetPinName(std::string_view Value) { SetAttribute("pinname", Value); }
    // "visible" holds the pin's visibility minus 2.
    // (32-bit arithmetic that wraps: a file may hold any number.)
    std::int32_t GetVisibility() const {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetIntAttr("visible")) + 2u);
    }
    void SetVisibility(std::int32_t Visibility) {
        SetIntAttr("visible", static_cast<std::int32_t>(static_cast<std::uint32_t>(Visibility) - 2u));
    }
    bool HasVisibility() const { return HasAttribute("visible"); }
    TKPinDirection GetPinType() const;
    void SetPinType(TKPinDirection Value);
    bool HasPinType() const { return HasAttribute("pintype"); }
    std::int32_t GetSliceCount() const { return GetIntAttr("slicecount"); }
    void SetSliceCount(std::int32_t Value) { SetIntAttr("slicecount", Value); }
    bool HasSliceCount() const { return HasAttribute("slicecount"); }
    // "valueslost" ("sadly"): the input was linked and its stored values are dropped.
    bool IsValuesLost() const { return HasAttribute("valueslost"); }
    void SetValuesLost(bool Value = true);

    // Used while a reverse element is built. (Declared first: it takes the
    // byte the base class leaves free.)
    std::uint8_t ValuesComplete = 0;

    // The values, one text per value, and the slices they are for (empty:
    // slices 0, 1, 2 ...).
    std::vector<std::string> Values;
    TKSliceIndexList SliceIndices;
    bool HasValues() const { return !Values.empty(); }
    void AddValue(std::string Value) { Values.push_back(std::move(Value)); }
    void ClearValues() { Values.clear(); }
    void AddSliceIndex(std::int32_t Index) { SliceIndices.Add(Index); }
    void ClearSliceIndices() { SliceIndices.Clear(); }

    // The pin whose FillAction filled the values, and the coding its kind asks
    // for. Elements read from text have none (comma text coding).
    TKPin* SourcePin = nullptr;
    TKPinValueCoding SourceCoding = pvcCommaText;
    void SetSourcePin(TKPin* Pin, TKPinValueCoding Coding) {
        SourcePin = Pin;
        SourceCoding = Coding;
    }

    // Resets the pin's values to a sub-type's defaults: with WithSliceCount
    // "slicecount" := Dimension; the values := DefaultText read as comma text
    // (one empty value when it is empty); a negative SliceIndex leaves no
    // slice indices, any other gives the single index SliceIndex rounded down
    // to a multiple of Dimension.
    void SetDefaults(std::int32_t Dimension, std::string_view DefaultText, bool WithSliceCount,
                     std::int32_t SliceIndex);
    // SetDefaults with the sub-type's Dimension and DefaultText (1 and "" without sub-type).
    void SetDefaultsFromSubType(const TKSubType* SubType, bool WithSliceCount, std::int32_t SliceIndex);
};

// ---------------------------------------------------------------------------

class TKLinkAction : public TKAction {
public:
    // No attributes.
    explicit TKLinkAction(TKXmlDocument* Document);

    // Incoming link points replace all of this LINK's points (also when the
    // incoming LINK has ReplacePoints and no points); then the TKAction rule.
    void MergeChildren(TKAction* Other) override;
    // Copies "srcnodeid", "srcpinname", "dstnodeid", "dstpinname" in that order.
    void CopyKey(TKAction* Other) override;
    // Link points never match.
    TKAction* GetKeyChild(TKAction* Child) override;
    bool GetMergeKey(TKAction*, std::string&) const override { return false; }
    void CopyReverseSkeleton(TKAction* Later) override;
    bool ReverseChildren(TKAction* Earlier, TKAction* Later, int Parts) override;

    std::int32_t GetSrcNodeId() const { return GetIntAttr("srcnodeid"); }
    void SetSrcNodeId(std::int32_t Value) { SetIntAttr("srcnodeid", Value); }
    std::string GetSrcPinName() const { return GetAttribute("srcpinname"); }
    void SetSrcPinName(std::string_view Value) { SetAttribute("srcpinname", Value); }
    std::int32_t GetDstNodeId() const { return GetIntAttr("dstnodeid"); }
    void SetDstNodeId(std::int32_t Value) { SetIntAttr("dstnodeid", Value); }
    std::string GetDstPinName() const { return GetAttribute("dstpinname"); }
    void SetDstPinName(std::string_view Value) { SetAttribute("dstpinname", Value); }
    bool GetHiddenWhenLocked() const { return GetBoolAttr("hiddenwhenlocked"); }
    void SetHiddenWhenLocked(bool Value) { SetBoolAttr("hiddenwhenlocked", Value); }
    bool HasHiddenWhenLocked() const { return HasAttribute("hiddenwhenlocked"); }
    TKLinkStyle GetLinkStyle() const;
    void SetLinkStyle(TKLinkStyle Value);
    bool HasLinkStyle() const { return HasAttribute("linkstyle"); }

    // All four of "srcnodeid", "srcpinname", "dstnodeid", "dstpinname" are present.
    bool IsComplete() const;

    // LINKPOINT children, in drawing order.
    TKLinkPointAction* AddLinkPoint(std::int32_t X, std::int32_t Y);
    bool HasLinkPoints() const;
    void DeleteLinkPoints();

    // (One bit each: they share the byte the base class leaves free.)
    // On a reverse LINK: the earlier link points have to be restored.
    std::uint8_t ReversePoints : 1 = 0;
    // Merging this LINK replaces the target's link points even when it carries
    // none (set only by reverse building).
    std::uint8_t ReplacePoints : 1 = 0;
};

// ---------------------------------------------------------------------------

class TKLinkPointAction : public TKAction {
public:
    // No attributes.
    explicit TKLinkPointAction(TKXmlDocument* Document);
    // Writes "x" then "y".
    TKLinkPointAction(TKXmlDocument* Document, std::int32_t X, std::int32_t Y);

    std::int32_t GetX() const { return GetIntAttr("x"); }
    void SetX(std::int32_t Value) { SetIntAttr("x", Value); }
    std::int32_t GetY() const { return GetIntAttr("y"); }
    void SetY(std::int32_t Value) { SetIntAttr("y", Value); }
};

// ---------------------------------------------------------------------------

class TKBoundsAction : public TKAction {
public:
    // No "type" attribute (the element of a tag).
    explicit TKBoundsAction(TKXmlDocument* Document);
    // Writes "type".
    TKBoundsAction(TKXmlDocument* Document, TKBoundsType BoundsType);

    std::string_view GetKeyAttributeName() const override { return "type"; }

    TKBoundsType GetBoundsType() const;
    void SetBoundsType(TKBoundsType Value);
    // Each coordinate read as CoordinateFromText reads it; 0 for a text that
    // is no number (GetRect leaves such a coordinate as it was).
    std::int32_t GetLeft() const { return GetCoordinate("left"); }
    void SetLeft(std::int32_t Value) { SetIntAttr("left", Value); }
    std::int32_t GetTop() const { return GetCoordinate("top"); }
    void SetTop(std::int32_t Value) { SetIntAttr("top", Value); }
    std::int32_t GetWidth() const { return GetCoordinate("width"); }
    void SetWidth(std::int32_t Value) { SetIntAttr("width", Value); }
    std::int32_t GetHeight() const { return GetCoordinate("height"); }
    void SetHeight(std::int32_t Value) { SetIntAttr("height", Value); }

    // Writes left, top, width, height.
    void SetRect(const TKBounds& Rect);
    // Partial false: fills all four and returns true only when all four are
    // present. Partial true: fills whichever are present; true when any is.
    // A coordinate that is no number is not read (NoteUnreadValue): with
    // Partial false the rectangle is then not complete.
    bool GetRect(TKBounds& Rect, bool Partial) const;
    // left := (left or 0) + X, top := (top or 0) + Y, both written.
    void OffsetPosition(std::int32_t X, std::int32_t Y);
    // Copies whichever of the four coordinates Other has.
    void CopyCoordinates(const TKBoundsAction* Other);
    bool HasAnyCoordinate() const;
    bool HasAllCoordinates() const;

private:
    std::int32_t GetCoordinate(std::string_view Name) const;
    // Value := the coordinate Name when it is there and a number; a text that
    // is no number is noted (NoteUnreadValue) and false.
    bool ReadCoordinate(std::string_view Name, std::int32_t& Value) const;
};

// ---------------------------------------------------------------------------

template <typename T>
bool TKAction::HasChildOfClass() const {
    for (TKXmlNode* c : ChildNodes())
        if (dynamic_cast<T*>(c) != nullptr) return true;
    return false;
}

template <typename T>
T* TKAction::FirstChildOfClass() {
    ChildIterator = -1;
    return NextChildOfClass<T>();
}

template <typename T>
T* TKAction::NextChildOfClass() {
    const auto& children = ChildNodes();
    for (++ChildIterator; ChildIterator < static_cast<std::int32_t>(children.size()); ++ChildIterator)
        if (T* t = dynamic_cast<T*>(children[static_cast<std::size_t>(ChildIterator)])) return t;
    return nullptr;
}

}  // namespace zarn
