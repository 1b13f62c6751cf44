// The element tree behind patch files and edit actions.
//
// A small DOM of our own: a document, elements with ordered attributes and an
// ordered child list, text nodes and the document type declaration. Edit
// actions derive from TKXmlElement, so elements carry the virtual operations
// that merging and undo need; that is why no library tree is used here.
//
// Attribute values are kept in their stored, escaped form (the form a patch
// file holds: "&lf;", "&quot;" ...). EscapeAttributeText makes that form,
// ResolveAttributeText reads it back. Text nodes hold plain text; the writer
// escapes it.
//
// Ownership: every node is created inside a document. While it hangs in a tree
// its parent owns it; while it is unattached the document owns it, so an
// element that was built and never appended is freed with its document at the
// latest. Deleting a node frees its subtree and detaches it from its parent.
//
// Text in memory is in the ANSI code page (Windows-1252), as everywhere in the
// program; files are UTF-8. The parser converts attribute values and text as it
// reads them, the writer as it writes them (AnsiToUtf8, Utf8ToAnsi: a character
// the code page lacks is held as its character reference). Element and
// attribute names are kept exactly as the file spells them.
//
// A patch holds many elements with few distinct names and values, so every
// element and attribute name is held once per process (InternXmlName) and
// elements point at it; each attribute value is held once per process while
// an element holds it; an element's attributes share one heap block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/AnsiText.h"

namespace zarn {

class TKXmlDocument;

// An interned element or attribute name: the one copy of that text in this
// process, never freed, with its number. Equal names give the same pointer.
struct TKXmlNameEntry {
    std::string Text;
    std::uint32_t Atom;
};
using TKXmlName = const TKXmlNameEntry*;
TKXmlName InternXmlName(std::string_view Name);
// The name of an atom InternXmlName gave.
TKXmlName XmlNameOfAtom(std::uint32_t Atom);

// Errors of the XML layer itself: malformed text, an entity that cannot be
// resolved. Like the errors of any outside library, not an EKError.
class EKXmlError : public std::runtime_error {
public:
    explicit EKXmlError(const std::string& message) : std::runtime_error(message) {}
};

enum TKXmlNodeType : unsigned char { xntDocument, xntDocumentType, xntElement, xntText };

class TKXmlNode {
public:
    TKXmlNode(const TKXmlNode&) = delete;
    TKXmlNode& operator=(const TKXmlNode&) = delete;
    virtual ~TKXmlNode();

    TKXmlNodeType NodeType() const { return FNodeType; }
    // The tag of an element, "#text", "#document", or the doctype's name.
    virtual const std::string& NodeName() const = 0;

    TKXmlNode* ParentNode() const { return FIsOrphan ? nullptr : FParent; }
    TKXmlDocument* OwnerDocument() const { return FOwner; }

    std::size_t ChildNodeCount() const { return FChildren.size(); }
    bool HasChildNodes() const { return !FChildren.empty(); }
    TKXmlNode* ChildNode(std::size_t Index) const { return FChildren[Index]; }
    const std::vector<TKXmlNode*>& ChildNodes() const { return FChildren; }
    std::size_t IndexOfChild(const TKXmlNode* Child) const;

    // Room for Count children (saves growing while a tree is read or copied).
    void ReserveChildren(std::size_t Count) { FChildren.reserve(Count); }
    // Appends an unattached node of the same document; the parent owns it then.
    void AppendChild(TKXmlNode* Child);
    // Inserts an unattached node of the same document before the child at
    // Index (at the end when Index is the child count).
    void InsertChild(std::size_t Index, TKXmlNode* Child);
    // Detaches Child; it is unattached again (owned by the document) and is returned.
    TKXmlNode* RemoveChild(TKXmlNode* Child);
    // Frees every child with its subtree, and the child list's memory.
    void DeleteChildNodes();
    // Changes whenever a child is added or removed: what was learnt about the
    // child list holds while this stays the same.
    std::uint32_t ChildStamp() const { return FChildStamp; }

protected:
    TKXmlNode(TKXmlDocument* Owner, TKXmlNodeType NodeType);

private:
    friend class TKXmlDocument;
    void LinkOrphan();
    void UnlinkOrphan();

    TKXmlDocument* FOwner;
    // The parent while attached; while unattached (FIsOrphan) the previous
    // node of the document's list of unattached nodes, which is intrusive so
    // that attaching and detaching cost nothing per node.
    TKXmlNode* FParent = nullptr;
    TKXmlNode* FNextOrphan = nullptr;
    std::vector<TKXmlNode*> FChildren;
    std::uint32_t FChildStamp = 0;
    TKXmlNodeType FNodeType;
    bool FIsOrphan = false;
    // The document keeps extra data for this node.
    mutable bool FHasExtra = false;
};

class TKXmlText : public TKXmlNode {
public:
    TKXmlText(TKXmlDocument* Owner, std::string Data);
    const std::string& NodeName() const override;
    const std::string& Data() const { return FData; }
    void SetData(std::string Data) { FData = std::move(Data); }

private:
    std::string FData;
};

class TKXmlDocumentType : public TKXmlNode {
public:
    TKXmlDocumentType(TKXmlDocument* Owner, std::string Name, std::string SystemId);
    const std::string& NodeName() const override { return FName; }
    const std::string& Name() const { return FName; }
    const std::string& SystemId() const { return FSystemId; }

private:
    std::string FName;
    std::string FSystemId;
};

// An attribute value, held once per process while any element holds it: a
// patch repeats few values many times ("Add (Value)", "Node", "100", "Input 1").
struct TKXmlValueEntry {
    std::string Text;
    std::atomic<std::uint32_t> Refs;
    // The text's hash (31 bits); the top bit once the entry left the table.
    std::uint32_t Hash;
};

// The attributes of one element: a single heap block holding the count, the
// capacity, the values' entries and then the names' atoms (none while there
// are no attributes).
class TKXmlAttributeList {
public:
    TKXmlAttributeList() = default;
    ~TKXmlAttributeList();
    TKXmlAttributeList(const TKXmlAttributeList&) = delete;
    TKXmlAttributeList& operator=(const TKXmlAttributeList&) = delete;

    std::size_t Size() const { return FBlock == nullptr ? 0 : FBlock->Count; }
    TKXmlName Name(std::size_t Index) const { return XmlNameOfAtom(Atoms()[Index]); }
    // The reference lives until this attribute is written or removed.
    const std::string& Value(std::size_t Index) const { return Values()[Index]->Text; }
    void SetValue(std::size_t Index, std::string_view Value);
    // The attribute From holds at Index, under the same name, sharing its value.
    void CopyFrom(const TKXmlAttributeList& From, std::size_t Index);
    // Index of the name, -1 when missing.
    int IndexOf(std::string_view Name) const;
    int IndexOf(TKXmlName Name) const;
    void Append(TKXmlName Name, std::string_view Value);
    void Erase(std::size_t Index);
    void Reserve(std::size_t Count);

private:
    struct TBlock {
        std::uint32_t Count;
        std::uint32_t Capacity;
    };
    TKXmlValueEntry** Values() const { return reinterpret_cast<TKXmlValueEntry**>(FBlock + 1); }
    std::uint32_t* Atoms() const { return reinterpret_cast<std::uint32_t*>(Values() + FBlock->Capacity); }
    void Regrow(std::size_t Capacity);

    TBlock* FBlock = nullptr;
};

class TKXmlElement : public TKXmlNode {
public:
    TKXmlElement(TKXmlDocument* Owner, std::string_view TagName);
    TKXmlElement(TKXmlDocument* Owner, TKXmlName TagName);

    const std::string& NodeName() const override { return FTagName->Text; }
    const std::string& TagName() const { return FTagName->Text; }
    TKXmlName TagNameRef() const { return FTagName; }

    // Attributes, in their order; values in the stored (escaped) form.
    std::size_t AttributeCount() const { return FAttributes.Size(); }
    const std::string& AttributeName(std::size_t Index) const { return FAttributes.Name(Index)->Text; }
    TKXmlName AttributeNameRef(std::size_t Index) const { return FAttributes.Name(Index); }
    const std::string& AttributeValue(std::size_t Index) const { return FAttributes.Value(Index); }
    // Index of the attribute Name (case-sensitive), -1 when missing.
    int IndexOfAttribute(std::string_view Name) const { return FAttributes.IndexOf(Name); }
    // The stored value, nullptr when missing.
    const std::string* FindRawAttribute(std::string_view Name) const;
    // Writes a stored value: an existing attribute keeps its place, a new one is appended.
    void SetRawAttribute(std::string_view Name, std::string_view EscapedValue);
    void SetRawAttribute(TKXmlName Name, std::string_view EscapedValue);
    // SetRawAttribute with the name and stored value of From's attribute Index.
    void CopyRawAttribute(const TKXmlElement& From, std::size_t Index) { FAttributes.CopyFrom(From.FAttributes, Index); }
    // Removes the attribute; false when it was missing.
    bool RemoveAttribute(std::string_view Name);
    // Room for Count attributes (saves growing while a tree is read or copied).
    void ReserveAttributes(std::size_t Count) { FAttributes.Reserve(Count); }

    // Element children only.
    std::size_t ElementChildCount() const;
    TKXmlElement* FirstElementChild() const;
    TKXmlElement* FirstElementChild(std::string_view Tag) const;

private:
    TKXmlName FTagName;
    TKXmlAttributeList FAttributes;
};

// Data that few nodes carry (the lookup index of an element with many
// children), kept by the document so that the other nodes spend nothing on it.
class TKXmlNodeExtra {
public:
    virtual ~TKXmlNodeExtra() = default;
};

class TKXmlDocument : public TKXmlNode {
public:
    TKXmlDocument();
    // Frees the tree and every unattached node created in this document.
    ~TKXmlDocument() override;

    const std::string& NodeName() const override;
    // The first element child, nullptr when there is none.
    TKXmlElement* DocumentElement() const;
    // The document type declaration read with the document, nullptr when none.
    TKXmlDocumentType* DocType() const;

    TKXmlElement* CreateElement(std::string_view TagName);
    TKXmlText* CreateTextNode(std::string Data);
    TKXmlDocumentType* CreateDocumentType(std::string Name, std::string SystemId);

    // Number of unattached nodes the document holds (for tests of ownership).
    std::size_t OrphanCount() const;

    // The extra data of Node (a node of this document), nullptr when none.
    TKXmlNodeExtra* NodeExtra(const TKXmlNode* Node) const;
    // Replaces it (nullptr drops it); it is freed with the node at the latest.
    void SetNodeExtra(const TKXmlNode* Node, std::unique_ptr<TKXmlNodeExtra> Extra);

private:
    friend class TKXmlNode;
    TKXmlNode* FFirstOrphan = nullptr;
    std::unordered_map<const TKXmlNode*, std::unique_ptr<TKXmlNodeExtra>> FExtras;
};

// Parses XML text into Into (which must be empty). Comments and processing
// instructions are dropped; white-space-only text is dropped; the document type
// declaration is kept with its name and system id; no external DTD or entity
// is ever read. Attribute values stay in their escaped form (a quote or "<"
// written raw in a file is stored escaped); text is resolved. Raises EKXmlError
// with the parser's message and the byte offset on malformed text.
void ParseXml(std::string_view Text, TKXmlDocument& Into);

// The stored form of an attribute value: TAB "&tab;", LF "&lf;", CR "&cr;",
// '"' "&quot;", '&' "&amp;", '\'' "&apos;", '<' "&lt;", '>' "&gt;".
std::string EscapeAttributeText(std::string_view Value);
// Resolves the eight names above and numeric character references ("&#9;",
// "&#x41;", "&#8364;" gives the euro sign's byte 0x80). Any other name raises
// EKXmlError "&name; cannot be resolved.".
std::string ResolveAttributeText(std::string_view Stored);

}  // namespace zarn
