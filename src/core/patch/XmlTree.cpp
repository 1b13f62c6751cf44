#include "core/patch/XmlTree.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <pugixml.hpp>
#include <unordered_map>
#include <vector>

#include "utils/AnsiText.h"
#include "utils/Errors.h"

namespace zarn {

namespace {

const std::string KTextName = "#text";
const std::string KDocumentName = "#document";

// Patch files nest four levels deep. A limit keeps hostile files from
// exhausting the stack of the recursive walks (import, merge, write, delete).
constexpr int KMaxNestingDepth = 256;

struct TKNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view S) const { return std::hash<std::string_view>{}(S); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Names

namespace {

// Atom -> name: a directory of chunks, each filled once under the lock and
// read without it (an atom reaches a reader only after its name was stored).
constexpr unsigned KNameChunkBits = 12;
constexpr std::size_t KNameChunkSize = std::size_t{1} << KNameChunkBits;
constexpr std::size_t KNameChunkCount = std::size_t{1} << 16;
std::atomic<TKXmlName*> GNameChunks[KNameChunkCount];

}  // namespace

TKXmlName InternXmlName(std::string_view Name) {
    // Each thread remembers recent names, so that reading a file rarely takes the lock.
    thread_local std::array<TKXmlName, 256> recent{};
    const std::size_t hash = TKNameHash{}(Name);
    TKXmlName& slot = recent[hash & (recent.size() - 1)];
    if (slot != nullptr && slot->Text == Name) return slot;
    static std::mutex lock;
    // Never freed: elements of documents destroyed at exit still point here.
    static auto* entries = new std::deque<TKXmlNameEntry>();
    static auto* byText = new std::unordered_map<std::string_view, TKXmlName, TKNameHash>();
    std::lock_guard<std::mutex> guard(lock);
    auto it = byText->find(Name);
    if (it == byText->end()) {
        const std::size_t atom = entries->size();
        if (atom >= KNameChunkSize * KNameChunkCount) throw EKXmlError("too many distinct xml names");
        TKXmlName* chunk = GNameChunks[atom >> KNameChunkBits].load(std::memory_order_acquire);
        if (chunk == nullptr) {
            chunk = new TKXmlName[KNameChunkSize]();
            GNameChunks[atom >> KNameChunkBits].store(chunk, std::memory_order_release);
        }
        const TKXmlNameEntry& entry = entries->emplace_back(TKXmlNameEntry{std::string(Name), static_cast<std::uint32_t>(atom)});
        chunk[atom & (KNameChunkSize - 1)] = &entry;
        it = byText->emplace(entry.Text, &entry).first;
    }
    slot = it->second;
    return slot;
}

TKXmlName XmlNameOfAtom(std::uint32_t Atom) {
    return GNameChunks[Atom >> KNameChunkBits].load(std::memory_order_acquire)[Atom & (KNameChunkSize - 1)];
}

// ---------------------------------------------------------------------------
// TKXmlNode

TKXmlNode::TKXmlNode(TKXmlDocument* Owner, TKXmlNodeType NodeType) : FOwner(Owner), FNodeType(NodeType) {
    if (NodeType != xntDocument) {
        ZK_ASSERT(Owner != nullptr, "an xml node needs a document");
        LinkOrphan();
    }
}

TKXmlNode::~TKXmlNode() {
    if (FHasExtra) FOwner->FExtras.erase(this);
    for (TKXmlNode* child : FChildren) {
        child->FParent = nullptr;
        delete child;
    }
    FChildren.clear();
    if (FIsOrphan) {
        UnlinkOrphan();
    } else if (FParent != nullptr) {
        auto& siblings = FParent->FChildren;
        auto it = std::find(siblings.begin(), siblings.end(), this);
        if (it != siblings.end()) siblings.erase(it);
        ++FParent->FChildStamp;
        FParent = nullptr;
    }
}

void TKXmlNode::LinkOrphan() {
    if (FIsOrphan || FOwner == nullptr || FNodeType == xntDocument) return;
    TKXmlDocument* doc = FOwner;
    FParent = nullptr;  // the previous unattached node
    FNextOrphan = doc->FFirstOrphan;
    if (FNextOrphan != nullptr) FNextOrphan->FParent = this;
    doc->FFirstOrphan = this;
    FIsOrphan = true;
}

void TKXmlNode::UnlinkOrphan() {
    if (!FIsOrphan) return;
    if (FParent != nullptr)
        FParent->FNextOrphan = FNextOrphan;
    else
        FOwner->FFirstOrphan = FNextOrphan;
    if (FNextOrphan != nullptr) FNextOrphan->FParent = FParent;
    FParent = FNextOrphan = nullptr;
    FIsOrphan = false;
}

void TKXmlNode::DeleteChildNodes() {
    if (FChildren.empty()) return;
    std::vector<TKXmlNode*> children;
    children.swap(FChildren);
    ++FChildStamp;
    for (TKXmlNode* child : children) {
        child->FParent = nullptr;
        delete child;
    }
}

std::size_t TKXmlNode::IndexOfChild(const TKXmlNode* Child) const {
    auto it = std::find(FChildren.begin(), FChildren.end(), Child);
    return it == FChildren.end() ? static_cast<std::size_t>(-1)
                                 : static_cast<std::size_t>(it - FChildren.begin());
}

void TKXmlNode::AppendChild(TKXmlNode* Child) { InsertChild(FChildren.size(), Child); }

void TKXmlNode::InsertChild(std::size_t Index, TKXmlNode* Child) {
    ZK_ASSERT(Child != nullptr, "cannot append a nil xml node");
    ZK_ASSERT(Child->FNodeType != xntDocument, "a document cannot become a child");
    ZK_ASSERT(Child->ParentNode() == nullptr, "xml node is already attached");
    ZK_ASSERT(Child->FOwner == (FNodeType == xntDocument ? static_cast<TKXmlDocument*>(this) : FOwner),
              "xml node belongs to another document");
    ZK_ASSERT(Index <= FChildren.size(), "xml node inserted behind the end of the child list");
    for (const TKXmlNode* p = this; p != nullptr; p = p->ParentNode())
        ZK_ASSERT(p != Child, "xml node cannot become its own descendant");
    Child->UnlinkOrphan();
    FChildren.insert(FChildren.begin() + static_cast<std::ptrdiff_t>(Index), Child);
    ++FChildStamp;
    Child->FParent = this;
}

TKXmlNode* TKXmlNode::RemoveChild(TKXmlNode* Child) {
    auto it = std::find(FChildren.begin(), FChildren.end(), Child);
    ZK_ASSERT(it != FChildren.end(), "xml node to remove is no child of this node");
    FChildren.erase(it);
    ++FChildStamp;
    Child->FParent = nullptr;
    Child->LinkOrphan();
    return Child;
}

// ---------------------------------------------------------------------------
// Text, document type, element

TKXmlText::TKXmlText(TKXmlDocument* Owner, std::string Data)
    : TKXmlNode(Owner, xntText), FData(std::move(Data)) {}

const std::string& TKXmlText::NodeName() const { return KTextName; }

TKXmlDocumentType::TKXmlDocumentType(TKXmlDocument* Owner, std::string Name, std::string SystemId)
    : TKXmlNode(Owner, xntDocumentType), FName(std::move(Name)), FSystemId(std::move(SystemId)) {}

// ---------------------------------------------------------------------------
// Attribute values

namespace {

// The entries of the values held now: open addressing with linear probing
// (at most half full), entries removed by shifting their followers back.
// Finding and adding take the lock; a holder shares its entry and lets go of
// it without the lock, and only the last one takes it to remove the entry. An
// entry whose last holder is on its way out is never taken up again: a lookup
// that meets it takes it out of the table and adds a new entry.
class TKXmlValueTable {
public:
    static constexpr std::uint32_t KOutOfTable = 0x80000000u;

    TKXmlValueEntry* Acquire(std::string_view Text) {
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(Text)) & ~KOutOfTable;
        std::lock_guard<std::mutex> guard(FLock);
        if ((FCount + 1) * 2 > FSlots.size()) Grow();
        const std::size_t mask = FSlots.size() - 1;
        std::size_t i = hash & mask;
        while (FSlots[i] != nullptr) {
            TKXmlValueEntry* entry = FSlots[i];
            if (entry->Hash == hash && entry->Text == Text) {
                std::uint32_t refs = entry->Refs.load(std::memory_order_relaxed);
                while (refs != 0 &&
                       !entry->Refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed)) {
                }
                if (refs != 0) return entry;
                // Its last holder is letting go: that holder frees it.
                RemoveSlot(i);
                entry->Hash |= KOutOfTable;
                i = hash & mask;
                continue;
            }
            i = (i + 1) & mask;
        }
        FSlots[i] = new TKXmlValueEntry{std::string(Text), 1, hash};
        ++FCount;
        return FSlots[i];
    }
    // A further holder of Entry (the caller holds it already).
    static void Share(TKXmlValueEntry* Entry) { Entry->Refs.fetch_add(1, std::memory_order_relaxed); }
    void Release(TKXmlValueEntry* Entry) {
        if (Entry->Refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if ((Entry->Hash & KOutOfTable) == 0) {
                const std::size_t mask = FSlots.size() - 1;
                std::size_t i = Entry->Hash & mask;
                while (FSlots[i] != Entry) i = (i + 1) & mask;
                RemoveSlot(i);
            }
        }
        delete Entry;
    }

private:
    // Empties slot I; later entries of its run move back where their probe reaches the hole.
    void RemoveSlot(std::size_t I) {
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t j = (I + 1) & mask; FSlots[j] != nullptr; j = (j + 1) & mask) {
            const std::size_t home = FSlots[j]->Hash & mask;
            if (((j - home) & mask) >= ((j - I) & mask)) {
                FSlots[I] = FSlots[j];
                I = j;
            }
        }
        FSlots[I] = nullptr;
        --FCount;
    }
    void Grow() {
        std::vector<TKXmlValueEntry*> old(std::max<std::size_t>(FSlots.size() * 2, 64), nullptr);
        old.swap(FSlots);
        const std::size_t mask = FSlots.size() - 1;
        for (TKXmlValueEntry* entry : old) {
            if (entry == nullptr) continue;
            std::size_t i = entry->Hash & mask;
            while (FSlots[i] != nullptr) i = (i + 1) & mask;
            FSlots[i] = entry;
        }
    }

    std::mutex FLock;
    std::vector<TKXmlValueEntry*> FSlots;
    std::size_t FCount = 0;
};

// Never freed: elements of documents destroyed at exit still release their values here.
TKXmlValueTable& XmlValues() {
    static auto* table = new TKXmlValueTable();
    return *table;
}

}  // namespace

TKXmlAttributeList::~TKXmlAttributeList() {
    if (FBlock == nullptr) return;
    TKXmlValueEntry** values = Values();
    for (std::uint32_t i = 0; i < FBlock->Count; ++i) XmlValues().Release(values[i]);
    ::operator delete(FBlock);
}

void TKXmlAttributeList::SetValue(std::size_t Index, std::string_view Value) {
    TKXmlValueEntry*& slot = Values()[Index];
    if (slot->Text == Value) return;
    // The new entry first: Value may be the old entry's text.
    TKXmlValueEntry* entry = XmlValues().Acquire(Value);
    XmlValues().Release(slot);
    slot = entry;
}

void TKXmlAttributeList::CopyFrom(const TKXmlAttributeList& From, std::size_t Index) {
    TKXmlValueEntry* entry = From.Values()[Index];
    const std::uint32_t atom = From.Atoms()[Index];
    std::size_t count = Size();
    std::size_t i = 0;
    while (i < count && Atoms()[i] != atom) ++i;
    if (i < count && Values()[i] == entry) return;
    TKXmlValueTable::Share(entry);
    if (i < count) {
        XmlValues().Release(Values()[i]);
    } else {
        if (FBlock == nullptr || count == FBlock->Capacity) Regrow(count < 2 ? 2 : count + (count + 1) / 2);
        Atoms()[i] = atom;
        ++FBlock->Count;
    }
    Values()[i] = entry;
}

int TKXmlAttributeList::IndexOf(std::string_view Name) const {
    const std::size_t n = Size();
    for (std::size_t i = 0; i < n; ++i)
        if (XmlNameOfAtom(Atoms()[i])->Text == Name) return static_cast<int>(i);
    return -1;
}

int TKXmlAttributeList::IndexOf(TKXmlName Name) const {
    const std::size_t n = Size();
    for (std::size_t i = 0; i < n; ++i)
        if (Atoms()[i] == Name->Atom) return static_cast<int>(i);
    return -1;
}

void TKXmlAttributeList::Regrow(std::size_t Capacity) {
    const std::size_t count = Size();
    ZK_ASSERT(Capacity >= count && Capacity <= 0xFFFFFFFFu, "attribute list capacity out of range");
    if (Capacity == 0) return;
    static_assert(sizeof(TBlock) % alignof(TKXmlValueEntry*) == 0 &&
                  sizeof(TKXmlValueEntry*) % alignof(std::uint32_t) == 0);
    void* memory = ::operator new(sizeof(TBlock) + Capacity * (sizeof(TKXmlValueEntry*) + sizeof(std::uint32_t)));
    auto* block = static_cast<TBlock*>(memory);
    block->Count = static_cast<std::uint32_t>(count);
    block->Capacity = static_cast<std::uint32_t>(Capacity);
    auto* values = reinterpret_cast<TKXmlValueEntry**>(block + 1);
    auto* atoms = reinterpret_cast<std::uint32_t*>(values + Capacity);
    if (FBlock != nullptr) {
        std::copy(Values(), Values() + count, values);
        std::copy(Atoms(), Atoms() + count, atoms);
        ::operator delete(FBlock);
    }
    FBlock = block;
}

void TKXmlAttributeList::Reserve(std::size_t Count) {
    if (Count > (FBlock == nullptr ? 0 : FBlock->Capacity)) Regrow(Count);
}

void TKXmlAttributeList::Append(TKXmlName Name, std::string_view Value) {
    const std::size_t count = Size();
    if (FBlock == nullptr || count == FBlock->Capacity) Regrow(count < 2 ? 2 : count + (count + 1) / 2);
    Values()[count] = XmlValues().Acquire(Value);
    Atoms()[count] = Name->Atom;
    ++FBlock->Count;
}

void TKXmlAttributeList::Erase(std::size_t Index) {
    const std::size_t count = Size();
    TKXmlValueEntry** values = Values();
    std::uint32_t* atoms = Atoms();
    XmlValues().Release(values[Index]);
    for (std::size_t i = Index; i + 1 < count; ++i) {
        values[i] = values[i + 1];
        atoms[i] = atoms[i + 1];
    }
    --FBlock->Count;
}

TKXmlElement::TKXmlElement(TKXmlDocument* Owner, std::string_view TagName)
    : TKXmlNode(Owner, xntElement), FTagName(InternXmlName(TagName)) {}

TKXmlElement::TKXmlElement(TKXmlDocument* Owner, TKXmlName TagName)
    : TKXmlNode(Owner, xntElement), FTagName(TagName) {}

const std::string* TKXmlElement::FindRawAttribute(std::string_view Name) const {
    const int i = FAttributes.IndexOf(Name);
    return i < 0 ? nullptr : &FAttributes.Value(static_cast<std::size_t>(i));
}

void TKXmlElement::SetRawAttribute(std::string_view Name, std::string_view EscapedValue) {
    const int i = FAttributes.IndexOf(Name);
    if (i >= 0)
        FAttributes.SetValue(static_cast<std::size_t>(i), EscapedValue);
    else
        FAttributes.Append(InternXmlName(Name), EscapedValue);
}

void TKXmlElement::SetRawAttribute(TKXmlName Name, std::string_view EscapedValue) {
    const int i = FAttributes.IndexOf(Name);
    if (i >= 0)
        FAttributes.SetValue(static_cast<std::size_t>(i), EscapedValue);
    else
        FAttributes.Append(Name, EscapedValue);
}

bool TKXmlElement::RemoveAttribute(std::string_view Name) {
    const int i = FAttributes.IndexOf(Name);
    if (i < 0) return false;
    FAttributes.Erase(static_cast<std::size_t>(i));
    return true;
}

std::size_t TKXmlElement::ElementChildCount() const {
    std::size_t n = 0;
    for (const TKXmlNode* c : ChildNodes())
        if (c->NodeType() == xntElement) ++n;
    return n;
}

TKXmlElement* TKXmlElement::FirstElementChild() const {
    for (TKXmlNode* c : ChildNodes())
        if (c->NodeType() == xntElement) return static_cast<TKXmlElement*>(c);
    return nullptr;
}

TKXmlElement* TKXmlElement::FirstElementChild(std::string_view Tag) const {
    for (TKXmlNode* c : ChildNodes())
        if (c->NodeType() == xntElement && c->NodeName() == Tag) return static_cast<TKXmlElement*>(c);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Document

TKXmlDocument::TKXmlDocument() : TKXmlNode(this, xntDocument) {}

TKXmlDocument::~TKXmlDocument() {
    while (FFirstOrphan != nullptr) {
        TKXmlNode* n = FFirstOrphan;
        n->UnlinkOrphan();
        delete n;
    }
    // The tree goes before the document's own members.
    while (!FChildren.empty()) delete FChildren.back();
}

const std::string& TKXmlDocument::NodeName() const { return KDocumentName; }

TKXmlElement* TKXmlDocument::DocumentElement() const {
    for (TKXmlNode* c : ChildNodes())
        if (c->NodeType() == xntElement) return static_cast<TKXmlElement*>(c);
    return nullptr;
}

TKXmlDocumentType* TKXmlDocument::DocType() const {
    for (TKXmlNode* c : ChildNodes())
        if (c->NodeType() == xntDocumentType) return static_cast<TKXmlDocumentType*>(c);
    return nullptr;
}

TKXmlElement* TKXmlDocument::CreateElement(std::string_view TagName) {
    return new TKXmlElement(this, TagName);
}

TKXmlText* TKXmlDocument::CreateTextNode(std::string Data) { return new TKXmlText(this, std::move(Data)); }

TKXmlDocumentType* TKXmlDocument::CreateDocumentType(std::string Name, std::string SystemId) {
    return new TKXmlDocumentType(this, std::move(Name), std::move(SystemId));
}

std::size_t TKXmlDocument::OrphanCount() const {
    std::size_t n = 0;
    for (const TKXmlNode* p = FFirstOrphan; p != nullptr; p = p->FNextOrphan) ++n;
    return n;
}

TKXmlNodeExtra* TKXmlDocument::NodeExtra(const TKXmlNode* Node) const {
    if (!Node->FHasExtra) return nullptr;
    auto it = FExtras.find(Node);
    return it == FExtras.end() ? nullptr : it->second.get();
}

void TKXmlDocument::SetNodeExtra(const TKXmlNode* Node, std::unique_ptr<TKXmlNodeExtra> Extra) {
    ZK_ASSERT(Node->FOwner == this && Node != this, "extra data for a node of another document");
    if (Extra == nullptr) {
        if (Node->FHasExtra) FExtras.erase(Node);
        Node->FHasExtra = false;
        return;
    }
    FExtras[Node] = std::move(Extra);
    Node->FHasExtra = true;
}

// ---------------------------------------------------------------------------
// Escaping

std::string EscapeAttributeText(std::string_view Value) {
    std::string out;
    out.reserve(Value.size() + 8);
    for (std::size_t i = 0; i < Value.size(); ++i) {
        const char ch = Value[i];
        // A character outside the code page, held as its reference, is stored as that reference.
        std::uint32_t code = 0;
        if (const std::size_t len = ch == '&' ? ForeignReferenceAt(Value.substr(i), code) : 0) {
            out.append(Value.substr(i, len));
            i += len - 1;
            continue;
        }
        switch (ch) {
            case '\t':
                out += "&tab;";
                break;
            case '\n':
                out += "&lf;";
                break;
            case '\r':
                out += "&cr;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

namespace {

[[noreturn]] void RaiseUnresolved(std::string_view Name) {
    throw EKXmlError("&" + std::string(Name) + "; cannot be resolved.");
}

// Resolves one entity name (the text between "&" and ";") into Out.
void ResolveEntity(std::string_view Name, std::string& Out) {
    if (!Name.empty() && Name[0] == '#') {
        std::string_view digits = Name.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        std::uint32_t code = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || code == 0 ||
            code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            RaiseUnresolved(Name);
        AppendAnsiCode(Out, code);
        return;
    }
    // "&x01;" ... "&x1F;": a control character, as the pretty writer stores it.
    if (Name.size() == 3 && Name[0] == 'x') {
        std::uint32_t code = 0;
        auto [ptr, ec] = std::from_chars(Name.data() + 1, Name.data() + 3, code, 16);
        if (ec == std::errc() && ptr == Name.data() + 3 && code < 0x20) {
            Out += static_cast<char>(code);
            return;
        }
    }
    if (Name == "tab")
        Out += '\t';
    else if (Name == "lf")
        Out += '\n';
    else if (Name == "cr")
        Out += '\r';
    else if (Name == "quot")
        Out += '"';
    else if (Name == "amp")
        Out += '&';
    else if (Name == "apos")
        Out += '\'';
    else if (Name == "lt")
        Out += '<';
    else if (Name == "gt")
        Out += '>';
    else
        RaiseUnresolved(Name);
}

}  // namespace

std::string ResolveAttributeText(std::string_view Stored) {
    std::size_t amp = Stored.find('&');
    if (amp == std::string_view::npos) return std::string(Stored);
    std::string out;
    out.reserve(Stored.size());
    std::size_t pos = 0;
    while (amp != std::string_view::npos) {
        out.append(Stored.substr(pos, amp - pos));
        std::size_t semi = Stored.find(';', amp + 1);
        if (semi == std::string_view::npos) RaiseUnresolved(Stored.substr(amp + 1));
        ResolveEntity(Stored.substr(amp + 1, semi - amp - 1), out);
        pos = semi + 1;
        amp = Stored.find('&', pos);
    }
    out.append(Stored.substr(pos));
    return out;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

bool IsNameChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
           ch == '-' || ch == '.' || ch == ':' || ch == '#' || static_cast<unsigned char>(ch) >= 0x80;
}

// The raw attribute text of a file, as its stored form: entity references are
// kept as they stand (they must be well formed), and the two characters that
// the writer could not put between double quotes are escaped.
std::string StoredFormOf(std::string_view Raw) {
    std::string out;
    out.reserve(Raw.size());
    for (std::size_t i = 0; i < Raw.size(); ++i) {
        char ch = Raw[i];
        if (ch == '"') {
            out += "&quot;";
        } else if (ch == '<') {
            out += "&lt;";
        } else if (ch == '&') {
            std::size_t j = i + 1;
            while (j < Raw.size() && IsNameChar(Raw[j])) ++j;
            if (j == i + 1 || j >= Raw.size() || Raw[j] != ';')
                throw EKXmlError("malformed entity reference in attribute value");
            out.append(Raw.substr(i, j - i + 1));
            i = j;
        } else {
            out += ch;
        }
    }
    return out;
}

// The stored form of a file's attribute text, in memory's code page.
std::string AttributeTextOf(std::string_view Raw) {
    for (char ch : Raw) {
        if (static_cast<unsigned char>(ch) >= 0x80 || ch == '"' || ch == '<' || ch == '&')
            return StoredFormOf(Utf8ToAnsi(Raw));
    }
    return std::string(Raw);
}

void SkipBlanks(std::string_view& S) {
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= 32) S.remove_prefix(1);
}

std::string QuotedLiteral(std::string_view& S) {
    if (S.empty() || (S.front() != '"' && S.front() != '\'')) return {};
    char quote = S.front();
    S.remove_prefix(1);
    std::size_t end = S.find(quote);
    if (end == std::string_view::npos) end = S.size();
    std::string lit(S.substr(0, end));
    S.remove_prefix(std::min(S.size(), end + 1));
    return lit;
}

// pugixml hands the declaration's inner text: name, external id, internal subset.
void ParseDocType(std::string_view Text, std::string& Name, std::string& SystemId) {
    SkipBlanks(Text);
    std::size_t n = 0;
    while (n < Text.size() && static_cast<unsigned char>(Text[n]) > 32 && Text[n] != '[' && Text[n] != '>')
        ++n;
    Name.assign(Text.substr(0, n));
    Text.remove_prefix(n);
    SkipBlanks(Text);
    if (Text.starts_with("SYSTEM")) {
        Text.remove_prefix(6);
        SkipBlanks(Text);
        SystemId = QuotedLiteral(Text);
    } else if (Text.starts_with("PUBLIC")) {
        Text.remove_prefix(6);
        SkipBlanks(Text);
        QuotedLiteral(Text);
        SkipBlanks(Text);
        SystemId = QuotedLiteral(Text);
    }
}

void ConvertChildren(const pugi::xml_node& From, TKXmlNode& To, TKXmlDocument& Doc, int Depth) {
    if (Depth > KMaxNestingDepth) throw EKXmlError("xml elements nested too deeply");
    for (pugi::xml_node c = From.first_child(); c; c = c.next_sibling()) {
        switch (c.type()) {
            case pugi::node_element: {
                // Names stay as the file spells them; only text is converted.
                TKXmlElement* e = Doc.CreateElement(c.name());
                To.AppendChild(e);
                std::size_t count = 0;
                for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) ++count;
                e->ReserveAttributes(count);
                for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
                    // A repeated name keeps its first value, as XML allows only one.
                    TKXmlName name = InternXmlName(a.name());
                    if (e->IndexOfAttribute(name->Text) < 0) e->SetRawAttribute(name, AttributeTextOf(a.value()));
                }
                ConvertChildren(c, *e, Doc, Depth + 1);
                break;
            }
            case pugi::node_pcdata: {
                std::string_view v = c.value();
                if (v.find_first_not_of(" \t\r\n") == std::string_view::npos) break;
                std::string text;
                try {
                    text = ResolveAttributeText(Utf8ToAnsi(v));
                } catch (const EKXmlError&) {
                    throw EKXmlError("malformed entity reference in text");
                }
                if (To.NodeType() == xntDocument) break;  // text outside the document element
                To.AppendChild(Doc.CreateTextNode(std::move(text)));
                break;
            }
            case pugi::node_cdata:
                if (To.NodeType() != xntDocument) To.AppendChild(Doc.CreateTextNode(Utf8ToAnsi(c.value())));
                break;
            case pugi::node_doctype:
                if (To.NodeType() == xntDocument && Doc.DocType() == nullptr) {
                    std::string name, systemId;
                    ParseDocType(c.value(), name, systemId);
                    To.AppendChild(Doc.CreateDocumentType(std::move(name), Utf8ToAnsi(systemId)));
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace

void ParseXml(std::string_view Text, TKXmlDocument& Into) {
    ZK_ASSERT(!Into.HasChildNodes(), "xml text can only be parsed into an empty document");
    pugi::xml_document parsed;
    // No escapes, no end-of-line or white-space conversion: attribute text
    // reaches us exactly as the file holds it. pugixml reads no DTD.
    const unsigned flags = pugi::parse_doctype | pugi::parse_cdata;
    pugi::xml_parse_result result = parsed.load_buffer(Text.data(), Text.size(), flags, pugi::encoding_auto);
    if (!result) {
        throw EKXmlError(std::string("xml parse error: ") + result.description() + " at offset " +
                         std::to_string(result.offset));
    }
    int elements = 0;
    for (pugi::xml_node c = parsed.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++elements;
    if (elements != 1)
        throw EKXmlError(elements == 0 ? "xml parse error: no document element"
                                       : "xml parse error: more than one document element");
    ConvertChildren(parsed, Into, Into, 0);
}

}  // namespace zarn
