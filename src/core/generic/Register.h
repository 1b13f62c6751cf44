// The units of the core's generic nodes, called from the program's unit table
// in this order: enumeration nodes on strings (CreateEnum, NULL, and the
// "AllowDuplicates" enumeration), on values (Enum2Ord, Ord2Enum), and the
// node-reference nodes (Switch, GetSlice).
#pragma once

namespace zarn {

void InitStringEnumNodes();
void FinalizeStringEnumNodes();
void InitValueEnumNodes();
void InitNodeNodes();

}  // namespace zarn
