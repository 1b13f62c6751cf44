// The slots from which the reverse of a recorded step is assembled (undo).
//
// Only the plain parts are in place: restoring an attribute, and the walk that
// asks each element for its attributes and children. The search that gathers
// earlier values from older history entries is not written yet, so a reverse
// built now is complete at once and carries nothing beyond its skeleton.
#include "core/Actions.h"

namespace zarn {

bool TKAction::BuildReverse(TKAction* Earlier, TKAction* Later, int Parts) {
    if (Complete == 0) {
        AttributesComplete =
            (AttributesComplete != 0 || (Parts & 1) == 0 || ReverseAttributes(Earlier, Later)) ? 1 : 0;
        ChildrenComplete =
            (ChildrenComplete != 0 || (Parts & 2) == 0 || ReverseChildren(Earlier, Later, Parts)) ? 1 : 0;
        Complete = (AttributesComplete != 0 && ChildrenComplete != 0) ? 1 : 0;
    }
    return Complete != 0;
}

bool TKAction::ReverseAttributes(TKAction*, TKAction*) { return true; }

bool TKAction::ReverseChildren(TKAction*, TKAction*, int) { return true; }

void TKAction::RestoreAttribute(const std::string& Name, const std::string& StoredValue) {
    SetRawAttribute(Name, StoredValue);
}

void TKAction::CopyReverseSkeleton(TKAction*) {}

bool TKPinAction::ReverseAttributes(TKAction* Earlier, TKAction* Later) {
    return TKAction::ReverseAttributes(Earlier, Later);
}

void TKPinAction::RestoreAttribute(const std::string& Name, const std::string& StoredValue) {
    TKAction::RestoreAttribute(Name, StoredValue);
}

void TKPinAction::CopyReverseSkeleton(TKAction* Later) { TKAction::CopyReverseSkeleton(Later); }

void TKLinkAction::CopyReverseSkeleton(TKAction*) {}

bool TKLinkAction::ReverseChildren(TKAction*, TKAction*, int) { return true; }

}  // namespace zarn
