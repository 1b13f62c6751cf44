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

TKSaveAnswer TKScriptedPatchUIService::AskSave(const std::string& FileName, bool) {
    SaveQuestions.push_back(FileName);
    if (SaveAnswers.empty()) return DefaultSaveAnswer;
    const TKSaveAnswer answer = SaveAnswers.front();
    SaveAnswers.pop_front();
    return answer;
}

bool TKScriptedPatchUIService::AskSaveFileName(const std::string& Folder, std::string& FileName) {
    FileNameQuestions.push_back({Folder, FileName});
    if (FileNames.empty()) return false;
    std::string answer = FileNames.front();
    FileNames.pop_front();
    if (answer.empty()) return false;
    FileName = answer;
    return true;
}

}  // namespace zarn
