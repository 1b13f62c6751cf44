// The one place the editor hears that a node goes. Whatever in the editor
// holds a node (or one of its pins) past the moment it was given it — the
// inspector's rows, the info tip and dot, a typing field of an in-place
// editor — listens here and lets go when told, without writing anything
// into the node: what a field held for a closing patch was taken before its
// close question (TakeOpenFieldsOf), and what is left then is dropped.
//
// A node's view tells it first thing when it goes (a view node for its node,
// a patch view for its patch and so for every node inside), while the node
// is still whole. Before, the inspector heard of it last, from the end of
// the view node's destructor, and its row then committed the text it held:
// the edit went into the closing patch, which made its view anew after its
// nodes were freed (a freed node read from that view's destructor, and the
// next Return in the inspector ended the program).
#pragma once

#include <functional>

namespace zarn {

class TKNode;
class TKPatchClass;

using TKNodeEndListener = std::function<void(TKNode* Ending)>;
// Key's listener (one per key; a second replaces the first) hears of every
// node that goes until StopListeningToNodeEnds(Key).
void ListenToNodeEnds(const void* Key, TKNodeEndListener Listener);
void StopListeningToNodeEnds(const void* Key);
// Tells every listener that Node goes, with every node inside it. A
// listener may stop listening (or others) while it is told.
void TellNodeEnds(TKNode* Node);
// Whether Held is Ending or lies inside it: a node of the patch Ending, or
// of a subpatch of it, at any depth.
bool NodeWithin(const TKNode* Held, const TKNode* Ending);

// What the user typed for Class and left open is taken, as closing each
// field would: the fields of every instance's window and boxes (and of its
// nodes' own windows) and the inspector's rows for its nodes. The close question asks it before it
// looks at whether Class is modified.
void TakeOpenFieldsOf(TKPatchClass* Class);

}  // namespace zarn
