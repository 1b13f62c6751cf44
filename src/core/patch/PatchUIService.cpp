#include "core/patch/PatchUIService.h"

#include "core/runtime/Log.h"
#include "core/patch/PatchClass.h"

namespace zarn {

IKPatchUIService* GPatchUIService = nullptr;

void SetPatchUIService(IKPatchUIService* Service) { GPatchUIService = Service; }

bool AskPatchUIYesNo(const std::string& Caption, const std::string& Text) {
    if (GPatchUIService != nullptr) return GPatchUIService->AskYesNo(Caption, Text);
    EnsureLog();
    GLog->Message(Caption + ": no one to ask, answered no");
    return false;
}

bool IKPatchUIService::SavePatchClass(TKPatchClass* Class, bool SaveAs) { return !SaveAs && Class->Save(); }

bool TKScriptedPatchUIService::AskYesNo(const std::string& Caption, const std::string& Text) {
    Questions.push_back({Caption, Text});
    if (Answers.empty()) return DefaultAnswer;
    bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

}  // namespace zarn
