// The node factory GNodeFactory: the one registry of everything that can be
// placed in a patch. Node classes register once at start-up (from the ordered
// unit table, never from static initializers); file providers (module patches,
// effects, plug-ins) register their files whenever the program rescans. A
// patch names each node by its full name and the factory creates it; the node
// browser lists the factory's names by category. Singleton classes have one
// shared instance, reference-counted across the patches that hold it.
//
// Registering and creating:
//
//     EnsureCoreSingletons();
//     GNodeFactory->Register<TKMyNode>();               // once, at start-up
//     TKNode* node = GNodeFactory->CreateNode("My (Value)", patch, id, "");
//     ...
//     GNodeFactory->ReleaseNode(node);                  // frees it (singletons: one reference)
//
// Names are matched without regard to case ("my (value)" finds it too).
// Singleton classes are created with the fixed id GetSingletonId(name)
// answers (-2, -3, ... in order of first request).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/node/BasicNode.h"
#include "core/runtime/Events.h"
#include "core/runtime/Lists.h"
#include "core/node/Node.h"
#include "utils/Errors.h"
#include "utils/StringLists.h"

namespace zarn {

// The node factory's errors.
class EKNodeFactoryError : public EKError {
public:
    explicit EKNodeFactoryError(const std::string& Message) : EKError(Message) {}
};

// Base of the node factory and the patch factory: a registration event and a
// plain list of entries. Destroying it frees neither the entries nor what
// they describe; the derived factory owns its entries.
class TKClassFactory {
public:
    TKClassFactory() = default;
    virtual ~TKClassFactory() = default;
    TKClassFactory(const TKClassFactory&) = delete;
    TKClassFactory& operator=(const TKClassFactory&) = delete;

    std::int32_t Count() const { return Entries.Count(); }

    // Fires once per registered class: sender the class (a const TKNodeClass*),
    // value its browser name.
    TKEvent OnRegister;
    TFastList Entries;
};

// One creatable node kind: a node class, or a file handled by a file wrapper class.
class TKNodeFactoryEntry {
public:
    // For a file node, the text after "|" in its name (empty otherwise).
    std::string Parameter;
    // Patches holding the singleton instance.
    std::int32_t RefCount = 0;
    TKNode* SingletonInstance = nullptr;
    // The fixed node id of a singleton class; 0 until GetSingletonId assigns one.
    std::int32_t SingletonId = 0;
    // A class: "Name (Category Version)" / "Name (Category)"; a file node: the
    // name it was registered with.
    std::string FullName;
    // FullName in upper case: the key of every lookup.
    std::string FullNameKey;
    // What the node browser shows: a class's full name with an operator word
    // replaced by its symbol; a file node's registered name.
    std::string Name;
    std::string Category;
    std::string CategoryKey;
    const TKNodeClass* NodeClass = nullptr;
    // The file of a file node; empty for classes.
    std::string FileName;
};

class TKNodeFactory : public TKClassFactory {
public:
    TKNodeFactory();
    // Frees the entries and the singleton instances still alive.
    ~TKNodeFactory() override;

    // --- registration --------------------------------------------------------------
    // A file wrapper class (AcceptsFile("IsFileWrapper", "")) only joins
    // FileWrappers. Any other class is added under its full name; a browser
    // name that is already creatable raises "node %s can not be registered -
    // name is already taken". Then OnRegister fires.
    void Register(const TKNodeClass& NodeClass);
    template <typename T>
    void Register() {
        static_assert(std::is_base_of_v<TKNode, T>, "node classes derive from TKNode");
        Register(NodeClassOf<T>());
    }
    // A new entry for the class, through AddEntry.
    void AddClass(const TKNodeClass& NodeClass);
    // Takes ownership. An entry whose Name exists already (ignoring case) is
    // dropped with the warning "Duplicate NodeName. Ignoring: '%s'"; otherwise
    // "adding: <Name>" goes to the start-up log.
    void AddEntry(TKNodeFactoryEntry* Entry);
    // A file node handled by NodeClass: only when FullName reads back with a
    // category ("Blur (EX9.Texture)").
    void RegisterFile(const TKNodeClass& NodeClass, const std::string& FullName, const std::string& FileName,
                      const std::string& Parameter);
    // Drops every file node, rebuilds Names and deletes categories left empty.
    // The application's rescan then fires OnRescan, on which providers
    // register their files again.
    void Rescan();

    // --- lookup --------------------------------------------------------------------
    // False for a blank name or one containing ".znp" in any case (patch files
    // are the patch factory's). True for an entry's full name in any case, or
    // for an absolute file name (macros expanded, "|parameter" split off) that
    // exists and that a file wrapper accepts.
    bool CanCreate(const std::string& Name);
    // The entry's class, else the first file wrapper accepting the existing
    // file the name names; null otherwise. No macro expansion.
    const TKNodeClass* FindNodeClass(const std::string& Name);
    // A singleton class's fixed id, assigned on first request (-2, -3, ...);
    // -1 for any other class and for unknown names.
    std::int32_t GetSingletonId(const std::string& Name);
    // The entry's FileName, with "|" and its Parameter when it has one; Text is
    // left alone when there is no such entry.
    void GetFileName(const std::string& Name, std::string& Text) const;
    // Some entry's Name equals Name ignoring case.
    bool HasName(const std::string& Name) const;
    TKNodeFactoryEntry* GetEntry(std::int32_t Index) const {
        return static_cast<TKNodeFactoryEntry*>(Entries.Get(Index));
    }
    const std::string& GetEntryKey(std::int32_t Index) const { return GetEntry(Index)->FullNameKey; }
    const std::string& GetEntryName(std::int32_t Index) const { return GetEntry(Index)->Name; }
    const TKNodeClass* GetNodeClass(std::int32_t Index) const { return GetEntry(Index)->NodeClass; }
    // The Index-th of the sorted browser names.
    const std::string& GetSortedName(std::int32_t Index) const { return Names.Get(Index); }
    std::int32_t CountInCategory(const std::string& Category) const;
    // The Name of the Index-th entry of that category, in entry order; "" when none.
    void GetNameInCategory(const std::string& Category, std::int32_t Index, std::string& Name) const;

    // At the first "|": the name before it and the parameter after it. No "|",
    // "|" as the first character, or Text the name of an existing file: all
    // of Text is the name.
    static void SplitUserName(const std::string& Text, std::string& Name, std::string& Parameter);
    // ":EFFECTS:", ":FREEFRAME:" and ":MODULES:" (case-sensitive) become the program
    // folder followed by "effects" / "freeframe" / "modules", and the file name (the
    // text before a "|") becomes native: entries keep the stored form
    // (":EFFECTS:\\sub\\a.fx"), and the files they name are found from the expanded
    // form, in any case (ResolveFileCase) where the exact name does not exist.
    // A ":FREEFRAME:" name ending in ".dll" names the plug-in's ".so".
    static void ExpandFileNodeMacros(std::string& FileName);

    // --- creation and release -------------------------------------------------------
    // Creates the node named Name in ParentPatch with NodeId and attaches the
    // managers. A singleton's first instance must be created with its fixed id
    // (assertion "singleton concept doesn't work"); later patches share it
    // ("singleton %s already in patch." when asked twice for one patch). Names
    // that are neither entries nor acceptable files raise "node %s cannot be in
    // factory or as filename".
    TKNode* CreateNode(const std::string& Name, TKNode* ParentPatch, std::int32_t NodeId,
                       const std::string& Managers);
    // The first file wrapper accepting the file creates the node and loads the
    // file (IKFileNode); null when none accepts. A relative file name raises
    // "UserName %s arrived in GNodeFactory.CanCreate with a relative path!".
    TKNode* CreateFileNode(const std::string& FileName, const std::string& Parameter, TKNode* ParentPatch,
                           std::int32_t NodeId, const std::string& Managers);
    // Managers is a comma text; "BoyGroup" attaches a boygroup manager,
    // "Actor" an actor manager (ignoring case). A node holds at most one.
    void AttachManagers(TKNode* Node, const std::string& Managers);
    static bool HasBoygroupManager(const std::string& Managers);
    static bool HasActorManager(const std::string& Managers);
    // A singleton gives up one reference (the last frees it and logs
    // "singleton <full name> is being deleted."); any other node is freed.
    // Node becomes null.
    void ReleaseNode(TKNode*& Node);

    // --- fields ---------------------------------------------------------------------
    std::int32_t NextSingletonId = -2;
    TKStringList Categories;  // sorted, duplicates ignored, ignoring case
    std::vector<const TKNodeClass*> FileWrappers;
    TKStringList Names;  // the entries' Name, sorted, ignoring case
    // Fired by the application's rescan (no sender, empty value).
    TKEvent OnRescan;

private:
    TKNodeFactoryEntry* FindEntryByKey(const std::string& Key) const;
    TKNode* NewNodeOfClass(const TKNodeClass& NodeClass, TKNode* ParentPatch, std::int32_t NodeId);
    void AttachManagersOrFree(TKNode* Node, const std::string& Managers);
};

// The one node factory. EnsureNodeFactory creates it ("creating GNodeFactory"
// in the start-up log); DestroyNodeFactory frees it (unit finalization, tests).
extern TKNodeFactory* GNodeFactory;
void EnsureNodeFactory();
void DestroyNodeFactory();

}  // namespace zarn
