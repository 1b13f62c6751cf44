// The patch documents' way to the user: questions asked while a patch is
// loaded (and, later, saved or closed). The core shows no window itself; the
// editor registers its implementation at start-up. Headless runs and tests
// register a TKScriptedPatchUIService, or nothing.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace zarn {

class TKPatchClass;

// The answers of the save question asked when a modified patch closes.
// Closing the question without a button is taDismissed, which does what
// Cancel does: nothing happens and the patch stays open, never the most
// consequential answer.
enum TKSaveAnswer : unsigned char { taSave, taSaveAs, taSaveAll, taCancel, taDontSave, taDismissed };

class IKPatchUIService {
public:
    virtual ~IKPatchUIService() = default;
    // A question with the buttons Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& Caption, const std::string& Text) = 0;
    // The save question for FileName, with "Save All" offered when OfferSaveAll.
    // Without an editor there is nobody to ask: taDontSave (the patch closes
    // unsaved, as a headless run expects).
    virtual TKSaveAnswer AskSave(const std::string& /*FileName*/, bool /*OfferSaveAll*/) {
        return taDontSave;
    }
    // Asks for the name to save a file under, starting in Folder with FileName
    // (which takes the answer); false when cancelled. Without an editor there is
    // nobody to pick a name: cancelled.
    virtual bool AskSaveFileName(const std::string& /*Folder*/, std::string& /*FileName*/) { return false; }
    // Brings the patch window of Class to the user; nothing without an editor.
    virtual void ShowPatchClassWindow(TKPatchClass* /*Class*/) {}
    // Class is asked whether it may close: what the user typed for it and
    // left open (a field in one of its windows or boxes, the inspector's row
    // for one of its nodes) is taken, as
    // closing the field would, before the question looks at whether it is
    // modified. Nothing without an editor.
    virtual void TakeOpenFields(TKPatchClass* /*Class*/) {}
    // Saves Class (SaveAs: under a name the user picks); true when it was
    // written. Without an editor: Save writes the class's file, Save As
    // has nobody to pick a name and saves nothing.
    virtual bool SavePatchClass(TKPatchClass* Class, bool SaveAs);
    // Tells the user of a failure (a file that could not be written); the
    // caller logs it as well. Without an editor the log is all there is.
    virtual void ShowError(const std::string& /*Caption*/, const std::string& /*Text*/) {}
};

// The registered service, not owned; nullptr while none is registered.
extern IKPatchUIService* GPatchUIService;
// Registers Service (nullptr unregisters).
void SetPatchUIService(IKPatchUIService* Service);

// Asks through the registered service. With none registered there is nobody to
// ask: the answer is No, and "<caption>: no one to ask, answered no" is logged
// as a message.
bool AskPatchUIYesNo(const std::string& Caption, const std::string& Text);

// Answers from a script, and remembers every question it was asked.
class TKScriptedPatchUIService : public IKPatchUIService {
public:
    struct TKQuestion {
        std::string Caption;
        std::string Text;
    };

    bool AskYesNo(const std::string& Caption, const std::string& Text) override;
    // SaveAnswers in order, then DefaultSaveAnswer; the file name is kept in SaveQuestions.
    TKSaveAnswer AskSave(const std::string& FileName, bool OfferSaveAll) override;
    // FileNames in order (an empty one cancels), then cancelled; the folder and the
    // name offered are kept in FileNameQuestions.
    bool AskSaveFileName(const std::string& Folder, std::string& FileName) override;

    // Answers in order; when they run out, DefaultAnswer.
    std::deque<bool> Answers;
    bool DefaultAnswer = false;
    std::vector<TKQuestion> Questions;
    std::deque<TKSaveAnswer> SaveAnswers;
    TKSaveAnswer DefaultSaveAnswer = taDontSave;
    std::vector<std::string> SaveQuestions;
    std::deque<std::string> FileNames;
    std::vector<TKQuestion> FileNameQuestions;
};

}  // namespace zarn
