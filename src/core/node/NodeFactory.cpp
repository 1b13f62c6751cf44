#include "core/node/NodeFactory.h"

#include <filesystem>
#include <system_error>

#include "core/runtime/Log.h"
#include "core/node/NodeNames.h"
#include "core/startup/StartupLog.h"
#include "core/network/NodeObservers.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {


// The items of a managers text: separated by commas or blanks.
bool ManagersHold(const std::string& Managers, std::string_view Item) {
    TKStringList items;
    items.SetCommaText(Managers);
    for (const std::string& item : items.Strings())
        if (AnsiSameText(item, Item)) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------

TKNodeFactory::TKNodeFactory() {
    Categories.SetSorted(true);
    Categories.SetDuplicates(dupIgnore);
    Names.SetSorted(true);
    Names.SetDuplicates(dupAccept);
}

TKNodeFactory::~TKNodeFactory() {
    for (std::int32_t i = Entries.Count() - 1; i >= 0; --i) {
        TKNodeFactoryEntry* entry = GetEntry(i);
        if (entry->SingletonInstance) entry->SingletonInstance->Free();
        delete entry;
    }
    Entries.Clear();
}

// ---------------------------------------------------------------------------
// Registration

void TKNodeFactory::Register(const TKNodeClass& NodeClass) {
    if (NodeClass.AcceptsFile("IsFileWrapper", "")) {
        FileWrappers.push_back(&NodeClass);
        return;
    }
    const std::string browserName = NodeInfoToDisplayText(NodeClass.GetNodeInfo());
    if (CanCreate(browserName))
        throw EKNodeFactoryError(
            Format("node %s can not be registered - name is already taken", browserName));
    AddClass(NodeClass);
    OnRegister.Call(const_cast<TKNodeClass*>(&NodeClass), TKVariant(browserName));
}

void TKNodeFactory::AddClass(const TKNodeClass& NodeClass) {
    const TKNodeInfo info = NodeClass.GetNodeInfo();
    auto* entry = new TKNodeFactoryEntry();
    entry->NodeClass = &NodeClass;
    entry->FullName = NodeInfoToText(info);
    entry->FullNameKey = AnsiUpperCase(entry->FullName);
    entry->Name = NodeInfoToDisplayText(info);
    entry->Category = info.Category;
    entry->CategoryKey = AnsiUpperCase(info.Category);
    AddEntry(entry);
}

void TKNodeFactory::AddEntry(TKNodeFactoryEntry* Entry) {
    if (HasName(Entry->Name)) {
        const std::string& shown = Entry->FileName.empty() ? Entry->Name : Entry->FileName;
        EnsureLog();
        GLog->WarningFmt("Duplicate NodeName. Ignoring: '%s'", shown);
        StartupLogAdd("Duplicate NodeName. Ignoring: " + shown);
        delete Entry;
        return;
    }
    StartupLogAdd("adding: " + Entry->Name);
    Names.Add(Entry->Name);
    Entries.Add(Entry);
    Categories.Add(Entry->Category);
}

void TKNodeFactory::RegisterFile(const TKNodeClass& NodeClass, const std::string& FullName,
                                 const std::string& FileName, const std::string& Parameter) {
    TKNodeInfo info;
    ParseNodeInfoText(FullName, info);
    if (info.Category.empty()) return;
    auto* entry = new TKNodeFactoryEntry();
    entry->NodeClass = &NodeClass;
    entry->FullName = FullName;
    entry->FullNameKey = AnsiUpperCase(FullName);
    entry->Name = FullName;
    entry->Category = info.Category;
    entry->CategoryKey = AnsiUpperCase(info.Category);
    entry->FileName = FileName;
    entry->Parameter = Parameter;
    AddEntry(entry);
}

void TKNodeFactory::Rescan() {
    for (std::int32_t i = Entries.Count() - 1; i >= 0; --i) {
        TKNodeFactoryEntry* entry = GetEntry(i);
        if (!entry->NodeClass->AcceptsFile("IsFileWrapper", "")) continue;
        Entries.RemoveAt(i);
        delete entry;
    }
    Names.Clear();
    for (std::int32_t i = 0; i < Entries.Count(); ++i) Names.Add(GetEntry(i)->Name);
    for (int c = Categories.Count() - 1; c >= 0; --c)
        if (CountInCategory(Categories.Get(c)) == 0) Categories.Delete(c);
}

// ---------------------------------------------------------------------------
// Lookup

TKNodeFactoryEntry* TKNodeFactory::FindEntryByKey(const std::string& Key) const {
    for (std::int32_t i = 0; i < Entries.Count(); ++i)
        if (GetEntry(i)->FullNameKey == Key) return GetEntry(i);
    return nullptr;
}

bool TKNodeFactory::CanCreate(const std::string& Name) {
    if (TrimBlanks(Name).empty()) return false;
    const std::string key = AnsiUpperCase(Name);
    if (key.find(".ZNP") != std::string::npos) return false;
    if (FindEntryByKey(key)) return true;
    std::string expanded = Name;
    ExpandFileNodeMacros(expanded);
    if (!IsAbsolutePath(expanded)) return false;
    std::string fileName;
    std::string parameter;
    SplitUserName(expanded, fileName, parameter);
    fileName = ResolveFileCase(fileName);
    if (!FileOrFolderExists(fileName)) return false;
    for (const TKNodeClass* wrapper : FileWrappers)
        if (wrapper->AcceptsFile(fileName, parameter)) return true;
    return false;
}

const TKNodeClass* TKNodeFactory::FindNodeClass(const std::string& Name) {
    if (TKNodeFactoryEntry* entry = FindEntryByKey(AnsiUpperCase(Name))) return entry->NodeClass;
    std::string fileName;
    std::string parameter;
    SplitUserName(Name, fileName, parameter);
    fileName = ResolveFileCase(fileName);
    if (!FileOrFolderExists(fileName)) return nullptr;
    for (const TKNodeClass* wrapper : FileWrappers)
        if (wrapper->AcceptsFile(fileName, parameter)) return wrapper;
    return nullptr;
}

std::int32_t TKNodeFactory::GetSingletonId(const std::string& Name) {
    TKNodeFactoryEntry* entry = FindEntryByKey(AnsiUpperCase(Name));
    if (!entry || !entry->NodeClass->IsSingleton()) return -1;
    if (entry->SingletonId == 0) entry->SingletonId = NextSingletonId--;
    return entry->SingletonId;
}

void TKNodeFactory::GetFileName(const std::string& Name, std::string& Text) const {
    TKNodeFactoryEntry* entry = FindEntryByKey(AnsiUpperCase(Name));
    if (!entry) return;
    Text = entry->FileName;
    if (!entry->Parameter.empty()) Text += "|" + entry->Parameter;
}

bool TKNodeFactory::HasName(const std::string& Name) const {
    for (std::int32_t i = 0; i < Entries.Count(); ++i)
        if (AnsiSameText(GetEntry(i)->Name, Name)) return true;
    return false;
}

std::int32_t TKNodeFactory::CountInCategory(const std::string& Category) const {
    const std::string key = AnsiUpperCase(Category);
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < Entries.Count(); ++i)
        if (GetEntry(i)->CategoryKey == key) ++count;
    return count;
}

void TKNodeFactory::GetNameInCategory(const std::string& Category, std::int32_t Index,
                                      std::string& Name) const {
    Name.clear();
    const std::string key = AnsiUpperCase(Category);
    std::int32_t seen = 0;
    for (std::int32_t i = 0; i < Entries.Count(); ++i) {
        if (GetEntry(i)->CategoryKey != key) continue;
        if (seen++ == Index) {
            Name = GetEntry(i)->Name;
            return;
        }
    }
}

void TKNodeFactory::SplitUserName(const std::string& Text, std::string& Name, std::string& Parameter) {
    Name.clear();
    Parameter.clear();
    const std::size_t bar = Text.find('|');
    // A file whose own name holds "|" is that file, without a parameter.
    if (bar == std::string::npos || bar == 0 || FileOrFolderExists(Text)) {
        Name = Text;
        return;
    }
    Name = Text.substr(0, bar);
    Parameter = Text.substr(bar + 1);
}

void TKNodeFactory::ExpandFileNodeMacros(std::string& FileName) {
    const std::string programFolder = AddTrailingBackslash(ExtractFilePath(ExecutablePath()));
    const bool plugin = FileName.find(":FREEFRAME:") != std::string::npos;
    ReplaceAll(FileName, ":EFFECTS:", programFolder + "effects");
    ReplaceAll(FileName, ":FREEFRAME:", programFolder + "freeframe");
    ReplaceAll(FileName, ":MODULES:", programFolder + "modules");
    const std::size_t bar = FileName.find('|');
    std::string file = ToNativePath(FileName.substr(0, bar));
    // Plug-ins are shared objects here: a stored "x.dll" is x.so.
    if (plugin && file.size() > 4 && AnsiUpperCase(file.substr(file.size() - 4)) == ".DLL")
        file.replace(file.size() - 4, 4, ".so");
    FileName = file + (bar == std::string::npos ? "" : FileName.substr(bar));
}

// ---------------------------------------------------------------------------
// Creation and release

TKNode* TKNodeFactory::NewNodeOfClass(const TKNodeClass& NodeClass, TKNode* ParentPatch,
                                      std::int32_t NodeId) {
    TKBasicNode* created = NodeClass.Create(ParentPatch, NodeId);
    auto* node = dynamic_cast<TKNode*>(created);
    if (!node && created) created->Free();
    ZK_ASSERT(node != nullptr, "node class " + NodeClass.ClassName() + " creates no TKNode");
    return node;
}

TKNode* TKNodeFactory::CreateNode(const std::string& Name, TKNode* ParentPatch, std::int32_t NodeId,
                                  const std::string& Managers) {
    TKNodeFactoryEntry* entry = FindEntryByKey(AnsiUpperCase(Name));
    if (entry && !entry->FileName.empty())
        return CreateFileNode(entry->FileName, entry->Parameter, ParentPatch, NodeId, Managers);
    if (entry && entry->NodeClass->IsSingleton()) {
        if (!entry->SingletonInstance) {
            ZK_ASSERT(NodeId == entry->SingletonId, "singleton concept doesn't work");
            TKNode* node = NewNodeOfClass(*entry->NodeClass, ParentPatch, NodeId);
            AttachManagersOrFree(node, Managers);
            entry->SingletonInstance = node;
        } else if (entry->SingletonInstance->IsInPatch(ParentPatch)) {
            throw EKError(Format("singleton %s already in patch.", Name));
        } else {
            entry->SingletonInstance->AddParentPatch(ParentPatch);
        }
        ++entry->RefCount;
        return entry->SingletonInstance;
    }
    if (entry) {
        TKNode* node = NewNodeOfClass(*entry->NodeClass, ParentPatch, NodeId);
        AttachManagersOrFree(node, Managers);
        return node;
    }
    std::string fileName;
    std::string parameter;
    SplitUserName(Name, fileName, parameter);
    if (TKNode* node = CreateFileNode(fileName, parameter, ParentPatch, NodeId, Managers)) return node;
    throw EKNodeFactoryError(Format("node %s cannot be in factory or as filename", Name));
}

TKNode* TKNodeFactory::CreateFileNode(const std::string& FileName, const std::string& Parameter,
                                      TKNode* ParentPatch, std::int32_t NodeId, const std::string& Managers) {
    for (const TKNodeClass* wrapper : FileWrappers) {
        std::string expanded = FileName;
        ExpandFileNodeMacros(expanded);
        if (!IsAbsolutePath(expanded))
            throw EKNodeFactoryError(
                Format("UserName %s arrived in GNodeFactory.CanCreate with a relative path!", expanded));
        expanded = ResolveFileCase(expanded);
        if (!wrapper->AcceptsFile(expanded, Parameter)) continue;
        TKNode* node = NewNodeOfClass(*wrapper, ParentPatch, NodeId);
        try {
            void* file = nullptr;
            if (node->Supports(&IKFileNode::IID, file))
                static_cast<IKFileNode*>(file)->LoadFile(expanded, Parameter);
        } catch (...) {
            node->Free();
            throw;
        }
        AttachManagersOrFree(node, Managers);
        return node;
    }
    return nullptr;
}

bool TKNodeFactory::HasBoygroupManager(const std::string& Managers) {
    return ManagersHold(Managers, "BoyGroup");
}

bool TKNodeFactory::HasActorManager(const std::string& Managers) { return ManagersHold(Managers, "Actor"); }

void TKNodeFactory::AttachManagers(TKNode* Node, const std::string& Managers) {
    if (HasBoygroupManager(Managers)) CreateBoygroupManager(Node);
    if (HasActorManager(Managers)) CreateActorManager(Node);
}

// A node whose managers cannot be attached (a second observer) is not handed
// out half made: it is freed and the failure goes on to the caller.
void TKNodeFactory::AttachManagersOrFree(TKNode* Node, const std::string& Managers) {
    try {
        AttachManagers(Node, Managers);
    } catch (...) {
        Node->Free();
        throw;
    }
}

void TKNodeFactory::ReleaseNode(TKNode*& Node) {
    if (!Node) return;
    if (Node->GetClass().IsSingleton()) {
        for (std::int32_t i = 0; i < Entries.Count(); ++i) {
            TKNodeFactoryEntry* entry = GetEntry(i);
            if (entry->NodeClass != &Node->GetClass()) continue;
            if (entry->SingletonInstance == Node) {
                if (--entry->RefCount <= 0) {
                    entry->RefCount = 0;
                    entry->SingletonInstance = nullptr;
                    Node->Free();
                    EnsureLog();
                    GLog->Message("singleton " + entry->FullName + " is being deleted.");
                }
                Node = nullptr;
                return;
            }
            break;
        }
    }
    Node->Free();
    Node = nullptr;
}

// ---------------------------------------------------------------------------

TKNodeFactory* GNodeFactory = nullptr;

void EnsureNodeFactory() {
    if (GNodeFactory) return;
    StartupLogAdd("creating GNodeFactory");
    GNodeFactory = new TKNodeFactory();
}

void DestroyNodeFactory() {
    delete GNodeFactory;
    GNodeFactory = nullptr;
}

}  // namespace zarn
