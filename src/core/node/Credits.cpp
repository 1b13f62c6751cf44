#include "core/node/Credits.h"

#include "core/node/BasicNode.h"
#include "core/node/NodeFactory.h"

namespace zarn {

TKCreditsList::TKCreditsList() {
    SetSorted(true);
    SetDuplicates(dupIgnore);
}

void TKCreditsList::ClassRegistered(void* Sender, const TKVariant&) {
    const auto* nodeClass = static_cast<const TKNodeClass*>(Sender);
    if (!nodeClass) return;
    const std::string credits = nodeClass->GetNodeInfo().Credits;
    if (!credits.empty()) Add(credits);
}

TKStringList* GAuthors = nullptr;
TKStringList* GCoauthors = nullptr;
TKCreditsList* GCredits = nullptr;

void InitCredits() {
    if (GCredits) return;
    GAuthors = new TKStringList();
    GAuthors->Add("The zarn developers");
    GCoauthors = new TKStringList();
    GCoauthors->Add("Everyone who sent a patch, a bug report or an idea");
    GCredits = new TKCreditsList();
    // The components the program is built on.
    for (const char* credit :
         {"pugixml: XML parsing of patch files and edit actions", "Qt: application, windows and widgets",
          "fontconfig: the installed font families"})
        GCredits->Add(credit);
    EnsureNodeFactory();
    GNodeFactory->OnRegister.Subscribe(ZK_METHOD(GCredits, TKCreditsList, ClassRegistered));
}

void FinalizeCredits() {
    if (GCredits && GNodeFactory)
        GNodeFactory->OnRegister.Unsubscribe(ZK_METHOD(GCredits, TKCreditsList, ClassRegistered));
    delete GCredits;
    GCredits = nullptr;
    delete GCoauthors;
    GCoauthors = nullptr;
    delete GAuthors;
    GAuthors = nullptr;
}

}  // namespace zarn
