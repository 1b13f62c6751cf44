// The patch factory GPatchFactory: keeps every open patch class, resolves
// patch file names, creates subpatch nodes, opens the root patch and closes
// everything, and registers the patches of the program's modules folder as
// nodes.
//
// The open patches form a tree under an invisible top: the SUPERROOT class
// and its one instance, the SUPERROOT patch (depth -1). Every top-level patch
// (the root patch and any file opened on its own) is a NODE of SUPERROOT's
// description whose "nodename" is its file, so opening and closing top-level
// patches are edit actions on SUPERROOT.
//
// Patch file names follow one rule everywhere (SamePatchFile): compared
// without regard to case, on normalised absolute paths, so "a.znp" and
// "A.ZNP" in one folder are one class and a patch can never contain itself.
// The process's current folder is never changed: candidate folders are tried
// by joining paths.
//
// Start-up: InitPatchFactory (the patch layer's unit, after the core
// singletons) creates GPatchFactory with SUPERROOT and registers the patch
// layer's seams: the main loop's quit target, the globals' root patch
// service, the cluster queries about patches, the edit sink and the
// factory's multipass event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime/Events.h"
#include "core/node/NodeFactory.h"
#include "utils/Errors.h"

namespace zarn {

class TKNode;
class TKNodeSubType;
class TKPatch;
class TKPatchAction;
class TKPatchClass;
class TKPatchDocument;

// The patch factory's errors.
class EKPatchFactoryError : public EKError {
public:
    explicit EKPatchFactoryError(const std::string& Message) : EKError(Message) {}
};

// The node sub-types of patch pins: "-> Patch" (inputs) and "Patch ->" (outputs).
extern TKNodeSubType* GPatchInSubType;
extern TKNodeSubType* GPatchOutSubType;

// --- patch names --------------------------------------------------------------------------
// The name of the root patch of a fresh start, and the suffix of every patch
// that has no file yet.
inline constexpr std::string_view KNewRootPatchName = "root.znp ////";
inline constexpr std::string_view KNoFileSuffix = " ////";
// The cluster layer's client patch.
inline constexpr std::string_view KClientPatchName = "////CLIENT";
inline constexpr std::string_view KSuperRootName = "SUPERROOT";

// Name names a file: its name part (after the last separator) is not empty
// (any characters: those other systems refuse in file names too), and it is
// neither a patch without file (" ////" at the end) nor the client patch.
bool IsPatchFilePath(std::string_view Name);
// Name as the user reads it: a patch without a file loses its " ////"
// ("0.znp ////" reads "0.znp"); any other name stays.
std::string ShownPatchName(std::string_view Name);
// An accepted patch name: upper-cased it ends in ".ZNP", ".ZNP ////" or
// ".XML", or it is "////CLIENT".
bool HasPatchExtension(std::string_view Name);
// ":MODULES:" is the program folder's "modules" folder.
void ExpandModulesMacro(std::string& FileName);
// ":MODULES:" expanded, native separators, absolute (against the current
// folder) and normalised, for a name that names a file; any other name unchanged.
std::string ExpandPatchFileName(std::string_view Name);
// What patch names are compared by: for a file, the path of the file it
// opens (the file of exactly that name, else one whose name differs only in
// case, else the expanded name) with links resolved as far as it exists,
// upper-cased unless its folder holds another file whose name differs only in
// case; any other name upper-cased. Two existing files never share a key.
std::string PatchFileKey(std::string_view Name);
// The one comparison of patch names: equal keys.
bool SamePatchFile(std::string_view A, std::string_view B);

// The deepest subpatch: top-level patches are at depth 0.
inline constexpr std::int32_t KMaxPatchDepth = 200;
// The most nodes all open patch instances hold together (a subpatch counts as
// a node of its parent and its own nodes again). A few files that each hold
// ten instances of the next would otherwise ask for 10^8 nodes and load for ever.
inline constexpr std::int64_t KMaxPatchNodes = 250000;

class TKPatchFactory : public TKClassFactory {
public:
    // The clipboard and the multipass event. The SUPERROOT class and patch
    // are made by CreateSuperRoot (GPatchFactory must be set by then).
    TKPatchFactory();
    // The clipboard, the SUPERROOT patch (and with it every patch), every
    // class left without instance, the multipass event.
    ~TKPatchFactory() override;
    void CreateSuperRoot();

    // --- classes -------------------------------------------------------------------
    TKPatchClass* GetPatchClass(std::int32_t Index) const;  // null outside
    std::int32_t PatchClassCount() const { return Entries.Count(); }
    // The class whose Name is Name by the patch name rule; null when none.
    TKPatchClass* FindPatchClass(const std::string& Name) const;
    std::int32_t IndexOfPatchClass(const std::string& Name) const;  // -1 when none
    // FindPatchClass, or the root patch class for an empty name.
    TKPatchClass* PatchClassOrRoot(const std::string& Name) const;
    void AddPatchClass(TKPatchClass* Class) { Entries.Add(Class); }
    void RemovePatchClass(TKPatchClass* Class) { Entries.Remove(Class); }
    // FindPatchClass, else a new class of that name (which opens its file).
    TKPatchClass* GetOrCreatePatchClass(const std::string& Name);
    // PatchClassOrRoot(Name)'s new PATCH action; null without such a class.
    TKPatchAction* NewPatchAction(const std::string& Name);

    // --- the central edit operation ------------------------------------------------
    // Nothing for null. The class: the one "nodename" names (opened when no
    // class has it), the root patch class without "nodename"; then
    // TKPatchClass::PerformAction(Action, true, true). Without a class the
    // action is freed.
    void PerformAction(TKPatchAction* Action);

    // --- subpatches ------------------------------------------------------------------
    // Whether FileName may become a subpatch of ParentClass. A name that names
    // a file is first resolved: ":MODULES:" expanded; a relative name is
    // looked for in the modules folder and its sub-folders, then in the
    // folder of ParentClass's file (the first folder where it exists wins,
    // letter case ignored); not found, it is taken relative to ParentClass's
    // folder (the program folder when that has none). Resolved receives the
    // result. Then: an accepted patch name (HasPatchExtension), and
    // ParentClass exists and contains no such file (ContainsFile): a patch
    // never contains itself, directly or through its ancestors.
    bool CanInsertPatch(const std::string& FileName, TKPatchClass* ParentClass, std::string& Resolved);
    bool CanInsertPatch(const std::string& FileName, TKPatchClass* ParentClass);
    // The class of the resolved file (opened when new) makes an instance in
    // Parent with Id. Refused: EKPatchFactoryError "inserting Patch %s into %s
    // would lead to anarchie." (FileName, Parent's class full name).
    // Refused as well, EKPatchFactoryError naming the file: an instance that
    // would make the open patches hold more than NodeLimit nodes.
    TKPatch* CreatePatchNode(const std::string& FileName, TKNode* Parent, std::int32_t Id,
                             const std::string& Managers);
    // The nodes the instances of every patch class hold (each class counted
    // by its description when it last made an instance).
    std::int64_t OpenNodeCount() const;
    // The nodes an instance of the resolved file Resolved would make with all
    // its subpatches, as its parent of class ParentClass (null: none) would
    // open them: a subpatch counts as a node and its nodes again, a file that
    // would include itself or an ancestor counts as its one node. Open classes
    // are counted by their descriptions, other files read (never built). The
    // count stops once it passes Most (the result is then Most + 1 or more).
    // Counted before a subpatch is built, so that a few small files that
    // each hold the next twice are refused at once rather than built to the
    // limit; each file is counted once while one subpatch opens.
    std::int64_t ExpandedNodeCount(const std::string& Resolved, TKPatchClass* ParentClass, std::int64_t Most);
    // KMaxPatchNodes; tests set a smaller one.
    std::int64_t NodeLimit = KMaxPatchNodes;

    // --- top-level patches ------------------------------------------------------------
    // Closes every patch, then opens FileName (relative names against the
    // program folder; empty: a new "root.znp ////") as a NODE of SUPERROOT:
    // RootPatchClass and RootPatch follow (null when it could not be opened).
    // GGlobals.LoadingRoot is 1 meanwhile. False when closing was refused.
    bool OpenRootPatch(const std::string& FileName);
    // Performs SUPERROOT's ClearNodesAndLinksAction; each top-level patch may
    // refuse (its class's CloseQuery). True when the root patch is gone.
    bool CloseAllPatches();

    // --- modules -----------------------------------------------------------------------
    // The program folder's "modules" folder (no trailing separator).
    std::string ModulesFolder() const;
    // Every "*.znp" under the modules folder, in reverse listing order, except
    // those in a "legacy" sub-folder and help patches (" help.znp"): a file
    // node of class TKPatch, full name its file name, file ":MODULES:" and its
    // path below the modules folder. Subscribed to the node factory's OnRescan.
    void RegisterModulePatches(void* Sender = nullptr, const TKVariant& Value = TKVariant());

    // --- fields ----------------------------------------------------------------------
    TKPatchClass* RootPatchClass = nullptr;
    TKPatch* RootPatch = nullptr;
    TKPatchDocument* Clipboard = nullptr;
    TKMultiPassSortedEvent MultiPassEvent;
    TKPatch* SuperRoot = nullptr;
    TKPatchClass* SuperRootClass = nullptr;
    // The executable's folder with its separator: the base of ":MODULES:",
    // of the module patches and of relative root patch names. Tests point it
    // at a folder of their own.
    std::string ProgramFolder;

private:
    // What the opening of one subpatch (and, nested, of its own subpatches)
    // has counted: see PatchFactory.cpp.
    struct TKExpansion;
    TKExpansion* FExpansion = nullptr;
    // FileName resolved as CanInsertPatch describes, for a parent whose file
    // is ParentFile (empty: none).
    std::string ResolvePatchName(const std::string& FileName, const std::string& ParentFile);
    std::string UnmemoisedResolvePatchName(const std::string& FileName, const std::string& ParentFile);
    std::int64_t CountExpansion(const std::string& Resolved, std::int64_t Most, bool& Cut);
};

// The one patch factory. EnsurePatchFactory creates it with SUPERROOT
// ("creating GPatchFactory" in the start-up log); DestroyPatchFactory frees
// it (the main loop's quit, unit finalization, tests).
extern TKPatchFactory* GPatchFactory;
void EnsurePatchFactory();
void DestroyPatchFactory();

// The patch layer's unit: the core singletons, the interface name "Patch",
// the patch pin sub-types, GPatchFactory, the module rescan subscription and
// the seams named above. Finalization undoes it in reverse. Both may run again.
void InitPatchFactory();
void FinalizePatchFactory();

}  // namespace zarn
