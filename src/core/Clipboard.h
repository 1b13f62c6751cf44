// Copying nodes of a patch class to the patch factory's clipboard, pasting
// them back as new nodes, and pasting copied pin values onto existing nodes.
// Headless the clipboard is GPatchFactory->Clipboard, a patch document whose
// description holds the copied PATCH.
#pragma once

#include <cstdint>
#include <span>

namespace zarn {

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

}  // namespace zarn
