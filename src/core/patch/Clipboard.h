// Copying nodes of a patch class to the patch factory's clipboard, pasting
// them back as new nodes, and pasting copied pin values onto existing nodes.
// Headless the clipboard is GPatchFactory->Clipboard, a patch document whose
// description holds the copied PATCH.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace zarn {

class TKNode;
class TKPatchAction;
class TKPatchClass;

// The nodes of Class with those ids, whole, and their links by LinkMode (1
// both ends among the ids, 2 either end) replace the clipboard's description.
// Nothing changes when none of the ids is found.
void CopyToClipboard(TKPatchClass* Class, std::span<const std::int32_t> Ids, int LinkMode);
// The clipboard's description performed as an edit of Class: its nodes with
// new ids (links following), every rectangle moved by Class's PasteOffset. An
// empty clipboard performs an action without nodes.
void PasteFromClipboard(TKPatchClass* Class);
// A PATCH action of Class setting the pins of the nodes with those ids from
// Source's NODEs, taken in turn and cyclically (target k gets NODE k mod n);
// WithLinks also copies Source's LINKs with their ends moved to the targets.
// Null when there are no ids or Source has no NODE. Nothing is created.
TKPatchAction* BuildPasteValuesAction(TKPatchClass* Class, TKPatchAction* Source,
                                      std::span<const std::int32_t> Ids, bool WithLinks);
// BuildPasteValuesAction from the clipboard, performed.
void PasteValues(TKPatchClass* Class, std::span<const std::int32_t> Ids, bool WithLinks);

// Replaces the nodes of Class with those ids by copies whose "managers" is
// Managers: the nodes and every link touching them are deleted, then created
// again from the description (pins, rectangles and links included) under new
// ids, with ChangingManagers set meanwhile. Errors are logged: "couldn't
// change mangers. no nodes selected." without ids, "couldn't change mangers;
// nodes not found." when none of the ids is in the description.
void ChangeManagers(TKPatchClass* Class, std::span<const std::int32_t> Ids, const std::string& Managers);

// The nodes Node depends on, for mirroring a selection to cluster clients:
// Node and, walked depth first, its implicit source (a receiver's sender) and
// every node listed on a pin linked to one of its node pins, each added to
// Result once (Visited holds the nodes already seen). A node in a patch of
// another class ends the walk there: it is left out when that patch lies
// elsewhere, and the whole walk answers false when that patch is Class's own
// file or a patch above it (the selection depends on nodes outside its
// patch). True otherwise.
bool CollectDependentNodes(TKPatchClass* Class, TKNode* Node, std::vector<TKNode*>& Result,
                           std::unordered_set<TKNode*>& Visited);

}  // namespace zarn
