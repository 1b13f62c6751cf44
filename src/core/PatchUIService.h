// The patch documents' way to the user: questions asked while a patch is
// loaded (and, later, saved or closed). The core shows no window itself; the
// editor registers its implementation at start-up. Headless runs and tests
// register a TKScriptedPatchUIService, or nothing.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace zarn {

class IKPatchUIService {
public:
    virtual ~IKPatchUIService() = default;
    // A question with the buttons Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& Caption, const std::string& Text) = 0;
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

    // Answers in order; when they run out, DefaultAnswer.
    std::deque<bool> Answers;
    bool DefaultAnswer = false;
    std::vector<TKQuestion> Questions;
};

}  // namespace zarn
