// TKPatchClass: one open patch file. Its name (the "nodename" by which PATCH
// actions address it), its full path, its patch document (description and
// history) and its instances: the same file used as a subpatch in several
// places is one class with several TKPatch instances, and every edit goes to
// the class and reaches all of them (the central edit operation, whose steps
// are in EditOperation.cpp).
//
// Classes are made on demand by the patch factory (GetOrCreatePatchClass),
// which keeps them; a class lives while it has instances and is freed by its
// last instance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/runtime/Events.h"
#include "core/runtime/Lists.h"

namespace zarn {

class TKAction;
class TKLinkAction;
class TKPinAction;
class TKXmlNode;
class TKNodeAction;
class TKPatch;
class TKPatchAction;
class TKPatchDocument;
class TKNode;

// A point in twips.
struct TKPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    bool operator==(const TKPoint&) const = default;
};

class TKPatchClass {
public:
    // Joins the patch factory, creates the document, Name := AName, then opens
    // the file Name names (LoadFromFile, mode 0); a missing file leaves the
    // class empty. A file that cannot be read raises (EKActionError_NoPatch,
    // EKXmlError, EKFileError) and the class is not made.
    static TKPatchClass* Create(const std::string& AName);
    // Frees every instance (last first), the document; leaves the factory.
    ~TKPatchClass();
    TKPatchClass(const TKPatchClass&) = delete;
    TKPatchClass& operator=(const TKPatchClass&) = delete;

    // --- names ---------------------------------------------------------------------
    // SetName(Name, false).
    void Rename(const std::string& AName) { SetName(AName, false); }
    // Nothing when AName equals Name exactly. Otherwise Name and FileName
    // follow, the description's "nodename" is set by an action of this class,
    // and every parent patch of every instance gets an action setting that
    // instance's NODE "nodename", so the parents refer to the new file. None
    // of these actions is recorded (PerformUnrecorded): the parents count as
    // changed.
    void SetName(const std::string& AName, bool Modified);
    // Rename(AName), then Write; when Write fails (false), the old name comes
    // back and this class and its parents differ from their files exactly as
    // they did before (a Save As that could not write leaves the patch where
    // it was). Write's result.
    bool RenameForWrite(const std::string& AName, const std::function<bool()>& Write);
    // The expanded full path when the name names a file (IsPatchFilePath);
    // otherwise the name unchanged ("root.znp ////").
    void SetFileName(const std::string& AName);

    // --- loading and saving --------------------------------------------------------
    // Mode 0 opens, 1 reloads (the content is cleared first), 2 loads into a
    // renamed class. With ARename, mode 0 takes the name directly, 1 and 2
    // through SetName. An existing file is loaded, its nodes renumbered and the
    // action performed (validated; in mode 0 with GPatchLoading set, so the
    // description takes the file's pin values). Loading errors raise.
    // A reload (mode 1) moves no window that a parent placed (see
    // WindowsPlacedByParents): the file's window rectangle is left out.
    void LoadFromFile(const std::string& AFileName, std::int32_t Mode, bool Modified, bool ARename);
    // Every instance's window is placed by a node of a patch (a subpatch, a
    // file opened into the root), not by the class's own file: true unless
    // there is no instance or one is the root patch (under the super root).
    bool WindowsPlacedByParents() const;
    // ApplyToInstances for a step performed again (undo, redo): when the
    // parents place the windows, the step's window rectangle is not performed
    // (it stays in the action, for the description). One instance's window
    // step, undone, moved every instance's window to one place.
    void ApplyAgainToInstances(TKPatchAction* Action);
    // The same from XML text (nothing for an empty one), without renumbering
    // and without version check.
    void LoadFromString(const std::string& Text, std::int32_t Mode, bool Modified);
    // File node paths made relative (MakeFileNodePathsRelative), the current
    // state filled in, the document written to FileName. False when nothing
    // was written (the failure is logged as an error): a class without a file
    // name, or a write that failed.
    bool Save();
    // The same into a string (local DTD path).
    std::string SaveToString();
    // The description, with instance 0's current slice counts and values
    // written into its PIN elements.
    TKPatchAction* CurrentPatchAction();
    bool IsModified() const;
    // For every file-wrapping child of instance 0 outside the program's
    // effects, freeframe and modules folders: an action (through the patch
    // factory, so it is recorded) setting its NODE's "nodename" to its path
    // relative to AFileName's folder, written with "\" as stored texts are.
    void MakeFileNodePathsRelative(const std::string& AFileName);

    // A new PATCH action of the document with "nodename" := Name.
    TKPatchAction* NewPatchAction();

    // --- instances -----------------------------------------------------------------
    // A new patch in Parent with Id, Boygrouped when Managers names a boygroup
    // manager or the parent is boygrouped; it then performs (a copy of) the
    // description, which builds its nodes and links.
    TKPatch* CreateInstance(TKNode* Parent, std::int32_t Id, const std::string& Managers);
    // Frees instance Index; nothing outside the list.
    void FreeInstance(std::int32_t Index);
    std::int32_t InstanceCount() const { return Instances.Count(); }
    // The NODE elements of the description: the nodes a new instance makes.
    std::int32_t DescribedNodeCount() const;
    // DescribedNodeCount when the last instance was made (the patch factory
    // counts the open nodes by it).
    std::int32_t NodesPerInstance = 0;
    TKPatch* GetInstance(std::int32_t Index) const;  // null outside
    // Patch's parent patch is of class ParentClass (null for none).
    void AddInstance(TKPatch* Patch, TKPatchClass* ParentClass);
    void RemoveInstance(TKPatch* Patch, TKPatchClass* ParentClass);
    // AFileName is this class's file or the file of an ancestor patch of any
    // instance, by the one rule patch files are compared with (SamePatchFile).
    // The classes are walked, not the instances: a class instanced thousands
    // of times (the lower levels of a diamond of subpatches) answers as fast
    // as one instanced once.
    bool ContainsFile(const std::string& AFileName) const;
    // The files from the class of AFileName down to this one (this class's
    // file last) when ContainsFile(AFileName), else empty: the chain an
    // instance of AFileName here would close into a cycle.
    std::vector<std::string> FileChain(const std::string& AFileName) const;

    // --- the central edit operation (EditOperation.cpp) -----------------------------
    // Veto, validation (when Validate), Modified, save ("saveme"), every
    // instance, merge, fill, history, OnActionPerformed. Refused or malformed
    // children are deleted from the action with a warning; the rest goes on.
    // The action belongs to the class from then on (one made in another
    // document is copied into this one and freed). An escaping exception
    // (a broken attribute) leaves it neither merged nor recorded.
    void PerformAction(TKPatchAction* Action, bool Modified, bool Validate);
    // Action performed on every instance and merged into the description, but
    // no step of the history (a rename). With Modified the document differs
    // from its file until the next save, which no undo reaches. The action is
    // freed.
    void PerformUnrecorded(TKPatchAction* Action, bool Modified);
    // NODE children marked "deleteme" (and not "deletemedontask") whose nodes
    // refuse, or that have no id, are deleted from the action.
    void VetoNodeDeletions(TKPatchAction* Action);
    // A NODE carrying "deleteme" is deleted; one with "nodename" gets
    // "createme" and a new id (a singleton's fixed id, else NextNodeId, which
    // counts up); one without is deleted with a warning. NodeAction becomes
    // null when deleted. Returns the id given (0 when none).
    std::int32_t AssignNewNodeId(TKPatchAction* Action, TKNodeAction*& NodeAction);
    // New ids for every NODE (from the last to the first), and the LINK ends
    // follow them; FileNodeIds remembers the ids they replaced.
    void RenumberNodes(TKPatchAction* Action);
    // The id a node had in its file (or clipboard text) before RenumberNodes gave it
    // Id, so messages name the node as the file does; Id itself when not renumbered.
    std::int32_t FileNodeId(std::int32_t Id) const;
    // Every instance's node with that id agrees to go (instances without it
    // do not count); true without instances.
    bool CanDeleteNode(std::int32_t Id) const;
    // CanDeleteNode for every NODE with an id in the description, stopping at
    // the first refusal.
    bool CanDeleteAllNodes() const;
    // The action performed on every instance, in order.
    void ApplyToInstances(TKPatchAction* Action);
    // A new PATCH action deleting every node and link of the description;
    // null when the description is empty.
    TKPatchAction* ClearNodesAndLinksAction();

    // Whether the class may go away (its patch node being deleted): here,
    // whether every node agrees to be deleted.
    bool CloseQuery();

    // --- fields --------------------------------------------------------------------
    // The name the class was created with: the "nodename" PATCH actions address.
    std::string Name;
    TFastListOf<TKPatch> Instances;
    // For every class whose patches hold instances of this one, how many.
    std::unordered_map<TKPatchClass*, std::int32_t> ParentClasses;
    TKPatchDocument* Document = nullptr;
    std::int32_t NextNodeId = 0;
    // New id to the id it replaced, for every node RenumberNodes renumbered.
    std::unordered_map<std::int32_t, std::int32_t> FileNodeIds;
    // The full path, or the name itself when it is no file name.
    std::string FileName;
    // Name and FileName as patch names are compared (PatchFileKey), kept
    // with them.
    std::string NameKey;
    std::string FileNameKey;
    // Fired after every performed action: sender this class, value the action
    // (ObjectVariant).
    TKEvent OnActionPerformed;
    // Grouped undo and redo.
    std::uint8_t StepState = 0;
    double NextStepTime = 0;
    // Close questions asked of this class in the current close pass.
    std::int32_t CloseQueryCount = 0;
    TKPoint PasteOffset;
    TKPoint LastPasteOffset;
    TKPoint WindowOffset;
    std::uint8_t ChangingManagers = 0;
    // 1 when the last save this class tried (Save, an action with "saveme")
    // wrote nothing; the save commands report it.
    std::uint8_t SaveFailed = 0;
    // Why the last save this class tried wrote nothing ("" after a success).
    std::string SaveFailure;

private:
    // Joins the factory with its document and name; Create opens the file.
    // The factory's SUPERROOT class is made without one.
    friend class TKPatchFactory;
    explicit TKPatchClass(const std::string& AName);
    void PerformLoaded(TKPatchAction* Action, std::int32_t Mode, bool Modified);
    void ValidateNodes(TKPatchAction* Action);
    void ValidateLinks(TKPatchAction* Action);
    TKPatchAction* AdoptAction(TKPatchAction* Action);
    void AdoptViewState(TKNodeAction* NodeAction);
    void KeepValuesOfRefusedLinks(TKPatchAction* Action,
                                  const std::vector<std::pair<TKLinkAction*, TKPinAction*>>& Losing);
    // The inputs ValidateLinks marked "valueslost", with the links that marked them.
    std::vector<std::pair<TKLinkAction*, TKPinAction*>> FLosingValues;
    void DropRefusedLinks(TKPatch* Instance, TKPatchAction* Performed,
                          const std::vector<std::pair<TKXmlNode*, TKAction*>>& Links);
    friend class TKPatch;

    bool FDestroying = false;
};

}  // namespace zarn
