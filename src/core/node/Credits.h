// The credits lists the About node and the editor's about box show: the
// program's authors, its co-authors, and one credit text per third-party
// component the program uses plus the credits text of every registered node
// class (collected as the node factory announces each registration).
#pragma once

#include "core/runtime/Events.h"
#include "utils/StringLists.h"

namespace zarn {

// A sorted string list that ignores duplicates and adds the credits text of
// each node class the node factory registers.
class TKCreditsList : public TKStringList {
public:
    TKCreditsList();
    // The node factory's OnRegister subscriber (sender: the const TKNodeClass*).
    void ClassRegistered(void* Sender, const TKVariant& Value);
};

extern TKStringList* GAuthors;
extern TKStringList* GCoauthors;
extern TKCreditsList* GCredits;

// The Credits unit: creates the three lists (nothing when they exist) and
// subscribes GCredits to the node factory's registrations; it runs before
// the node units register their classes. Finalization frees them.
void InitCredits();
void FinalizeCredits();

}  // namespace zarn
