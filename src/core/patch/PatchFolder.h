// Where a node's patch lives on disk.
#pragma once

#include <string>

namespace zarn {

class TKNode;

// The folder (with its trailing separator) of the file of the patch that
// holds Node: where confined writes may go, what "CurrentPatch" names. Empty
// when the node sits in no patch or its patch was never saved.
std::string PatchFileFolder(const TKNode* Node);

}  // namespace zarn
