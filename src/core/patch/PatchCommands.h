// Opening files as nodes of the root patch: what the main window does with the
// "/o" files of the command line, and what the headless tools do with theirs.
// Every file becomes a node through one edit action, so it is undoable, saved
// with the root patch and reported by the central edit operation when it
// cannot be opened.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

class TKNode;

// Opens FileName as a node of the root patch (a new empty root patch first
// when there is none): a PATCH action of the root class with one new NODE
// whose "nodename" is the file (relative to the root's folder when the root
// has a file), its box placed below the previous one, shown in a window. A
// shell link is replaced by its target; a relative FileName is taken from the
// current folder. Returns the node created (GLastCreatedNode), null when the
// file did not become a node (the edit operation has logged why).
TKNode* OpenFileInRootPatch(const std::string& FileName);

// Every argument of the "/o" switches of GCommandLine, in order, through
// OpenFileInRootPatch. Returns how many did not become nodes.
std::int32_t OpenCommandLineFiles();

// Counts the nodes placed in the root patch without a drop point (each one
// 25 pixels below the previous one).
extern std::int32_t GRootCascadeCounter;

}  // namespace zarn
