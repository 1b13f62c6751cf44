// The close question: whether a patch class may go away, asking the user to
// save it where it is modified, and the close pass that nested questions share.
#pragma once

#include <cstdint>
#include <functional>

namespace zarn {

class TKPatchClass;

// A close pass is every nest of close questions that starts at depth 0
// (closing all patches, quitting, closing one window); "Save All" holds until
// it ends.
extern std::int32_t GClosePassDepth;
// 3 ask (initial); 2 save every modified class without asking ("Save All");
// 0 save the next class once without asking; 1 the same through Save As.
extern std::uint8_t GClosePassMode;
extern std::uint8_t GSaveAllOffered;
extern std::uint8_t GDebugSaveWarningPending;

// One level of a close pass while it lives: entering at depth 0 starts a pass
// ("Save All" offered while the mode is 3; the debug-version warning pending);
// leaving depth 1 ends it (mode 3 again, every class's CloseQueryCount 0).
// Closing all patches or quitting holds one around the whole close, so that
// the questions of every top-level patch share the pass.
class TKClosePass {
public:
    TKClosePass();
    ~TKClosePass();
    TKClosePass(const TKClosePass&) = delete;
    TKClosePass& operator=(const TKClosePass&) = delete;
};

// Whether Class may go away: every node agrees to be deleted, and when its
// last instance closes in this pass and it is modified, the user answered the
// save question (through the patch-UI service) with anything but Cancel and
// a chosen save succeeded. TKPatchClass::CloseQuery answers with it. In mode
// 0 and 1 (a save the user asked for) nothing closes and no node is asked:
// the class is saved, then each of its modified subpatches is offered to be
// saved too (a Yes-No question, "Save the subpatch too?"); the result is
// whether the class was saved.
bool PatchClassCloseQuery(TKPatchClass* Class);

// The close question of something several nodes share that has an editor of
// its own (an effect's code): it belongs to the last of its users to go,
// however many go together. Within one close pass (a Delete of a selection,
// a quit, a patch closed) each user asked whether it may go is counted; once
// all Users users of Shared have been asked, Ask runs, once, and its answer
// holds for the rest of the pass. A user asked before that may go: the
// others still hold the shared thing, or the last one's question covers it.
// (Each node asked on its own saw the others still there, and two nodes
// deleted or closed together went without a question.) Outside a pass
// every question is a pass of its own.
bool SharedUserMayGo(const void* Shared, const void* User, std::int32_t Users,
                     const std::function<bool()>& Ask);
// Whether User was counted in the current close pass for a shared thing whose
// question was then refused (Cancel): a step that deletes several users
// keeps them all, not only the last one asked.
bool SharedQuestionRefused(const void* User);

}  // namespace zarn
