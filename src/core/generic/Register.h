// The units of the core's generic nodes, called from the program's unit table
// in this order: enumeration nodes on strings (CreateEnum, NULL, and the
// "AllowDuplicates" enumeration), on values (Enum2Ord, Ord2Enum), and the
// node-reference nodes (Switch, GetSlice), the IO boxes, and the send and
// receive channels.
#pragma once

namespace zarn {

void InitStringEnumNodes();
void FinalizeStringEnumNodes();
void InitValueEnumNodes();
void InitNodeNodes();
// The IO boxes' enumerations ("SliceCountMode" and the editors' styles, kept
// out of "All Enums") and the five boxes: value, string, enumeration, colour, node.
void InitIONodes();
void FinalizeIONodes();
// Per kind (value, colour, string, node) the channels "<Category>SendChannels",
// registered unlocked in "All Enums", and the S and R classes.
void InitSendReceiveNodes();
void FinalizeSendReceiveNodes();

}  // namespace zarn
