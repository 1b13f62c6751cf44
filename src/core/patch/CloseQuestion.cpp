#include "core/patch/CloseQuestion.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/node/Globals.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/PatchUIService.h"

namespace zarn {

std::int32_t GClosePassDepth = 0;
std::uint8_t GClosePassMode = 3;
std::uint8_t GSaveAllOffered = 0;
std::uint8_t GDebugSaveWarningPending = 1;

namespace {

bool RunningDebugVersion() {
    if (GGlobals != nullptr) return GGlobals->Version.Debug != 0;
    TKVersion v;
    ParseVersion(GVersionString, v);
    return v.Debug != 0;
}

// No editor: nobody answers, Save writes the file.
class TKNoPatchUI : public IKPatchUIService {
public:
    bool AskYesNo(const std::string& Caption, const std::string& Text) override {
        return AskPatchUIYesNo(Caption, Text);
    }
};

IKPatchUIService& UI() {
    static TKNoPatchUI none;
    return GPatchUIService != nullptr ? *GPatchUIService : none;
}

// What the current close pass knows of each shared thing: the users asked,
// and the answer once the question was asked.
struct TKSharedQuestion {
    std::set<const void*> Asked;
    int Answer = -1;
};
std::map<const void*, TKSharedQuestion>& SharedQuestions() {
    static std::map<const void*, TKSharedQuestion> questions;
    return questions;
}

// The modified patch classes of the subpatches under Class's first
// instance, however deep, each once, nearest first.
std::vector<TKPatchClass*> ModifiedSubpatches(TKPatchClass* Class) {
    std::vector<TKPatchClass*> found, seen{Class};
    std::vector<TKPatch*> pending;
    if (TKPatch* instance = Class->GetInstance(0)) pending.push_back(instance);
    for (std::size_t next = 0; next < pending.size(); ++next)
        for (std::int32_t i = 0; i < pending[next]->ChildCount(); ++i) {
            auto* sub = dynamic_cast<TKPatch*>(pending[next]->GetChild(i));
            if (!sub || !sub->PatchClass || std::find(seen.begin(), seen.end(), sub->PatchClass) != seen.end())
                continue;
            seen.push_back(sub->PatchClass);
            pending.push_back(sub);
            if (sub->PatchClass->IsModified()) found.push_back(sub->PatchClass);
        }
    return found;
}

// A save of Class the user asked for (Ctrl+S, Save As) asks about each of
// its modified subpatches whether it is saved too, and saves those answered
// Yes. (It asked each node whether it might go, as a close does: a modified
// subpatch brought the close question, "Save & Close", and the patch waited
// for its answer.)
void SaveSubpatchesAsked(TKPatchClass* Class) {
    for (TKPatchClass* sub : ModifiedSubpatches(Class)) {
        if (!sub->IsModified()) continue;  // saved with an earlier one
        UI().ShowPatchClassWindow(sub);
        if (UI().AskYesNo("Save the subpatch too?", "\"" + ShownPatchName(sub->FileName) + "\", a subpatch of \"" + ShownPatchName(Class->FileName) +
                                                      "\", has unsaved changes too.\r\n\r\nSave it as well?"))
            UI().SavePatchClass(sub, false);
    }
}

}  // namespace

bool SharedUserMayGo(const void* Shared, const void* User, std::int32_t Users,
                     const std::function<bool()>& Ask) {
    TKClosePass pass;
    TKSharedQuestion& question = SharedQuestions()[Shared];
    if (question.Answer >= 0) return question.Answer != 0;
    question.Asked.insert(User);
    if (static_cast<std::int32_t>(question.Asked.size()) < Users) return true;
    question.Answer = Ask() ? 1 : 0;
    return question.Answer != 0;
}

bool SharedQuestionRefused(const void* User) {
    for (const auto& [shared, question] : SharedQuestions())
        if (question.Answer == 0 && question.Asked.count(User) > 0) return true;
    return false;
}

TKClosePass::TKClosePass() {
    if (GClosePassDepth == 0) {
        GSaveAllOffered = GClosePassMode == 3 ? 1 : 0;
        GDebugSaveWarningPending = 1;
    }
    ++GClosePassDepth;
}

TKClosePass::~TKClosePass() {
    if (--GClosePassDepth > 0) return;
    GClosePassDepth = 0;
    GClosePassMode = 3;
    SharedQuestions().clear();
    if (GPatchFactory != nullptr)
        for (std::int32_t i = 0; i < GPatchFactory->PatchClassCount(); ++i)
            if (TKPatchClass* c = GPatchFactory->GetPatchClass(i)) c->CloseQueryCount = 0;
}

bool PatchClassCloseQuery(TKPatchClass* Class) {
    TKClosePass pass;
    ++Class->CloseQueryCount;
    bool save = false, saveAs = false, result = true;
    const std::uint8_t mode = GClosePassMode;
    if (mode == 0 || mode == 1) {
        // A save closes nothing: no node is asked whether it may go.
        GClosePassMode = 3;
        save = true;
        saveAs = mode == 1;
    } else if (mode == 2) {
        UI().TakeOpenFields(Class);
        save = Class->IsModified();
        result = Class->CanDeleteAllNodes();
    } else if (Class->CloseQueryCount >= Class->InstanceCount()) {
        // The subpatches are asked (and take their own fields) as its nodes.
        UI().TakeOpenFields(Class);
        result = Class->CanDeleteAllNodes();
        if (result && Class->IsModified() && Class->FileName != "root.znp ////") {
            UI().ShowPatchClassWindow(Class);
            switch (UI().AskSave(Class->FileName, GSaveAllOffered != 0)) {
                case taSave:
                    save = true;
                    break;
                case taSaveAs:
                    save = saveAs = true;
                    break;
                case taSaveAll:
                    save = true;
                    GClosePassMode = 2;
                    break;
                case taCancel:
                case taDismissed:  // closed without a button: nothing happens, the patch stays
                    result = false;
                    break;
                case taDontSave:
                    break;
            }
        }
    }
    if (!result || !save) return result;
    if (RunningDebugVersion() && GDebugSaveWarningPending != 0 &&
        !AskPatchUIYesNo(
            "save your patches?",
            "you're running a debug / experimental version of zarn.\r\nversioninfos stored in diff.xml "
            "might be inconsistent with program features.\r\nsave anyway?"))
        result = false;
    GDebugSaveWarningPending = 0;
    if (!result) return false;
    UI().ShowPatchClassWindow(Class);
    if (!UI().SavePatchClass(Class, saveAs)) return false;
    if (mode == 0 || mode == 1) SaveSubpatchesAsked(Class);
    return true;
}

}  // namespace zarn
