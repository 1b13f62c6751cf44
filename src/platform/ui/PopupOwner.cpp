#include "platform/ui/PopupOwner.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

namespace zarn {

namespace {

struct TKPopupBinding {
    const void* Popup;
    QPointer<QWidget> Owner;
    std::function<void()> Close;
    bool FollowsActiveWindow;
    std::function<void()> Commit;
    QMetaObject::Connection OwnerGone;
};

std::vector<TKPopupBinding>& Bindings() {
    static std::vector<TKPopupBinding> bindings;
    return bindings;
}

bool Inside(const QWidget* Form, const QWidget* Owner) {
    return Owner == Form || (Form && Owner && Form->isAncestorOf(Owner));
}

// Takes the bindings Match accepts out of the list first, then closes them
// (each commits first when asked to, has a Commit and its owner is whole): a
// Commit or a Close may bind or unbind pop-ups itself, and a commit may free
// another binding's owner.
template <typename TMatch>
void CloseWhere(bool Commit, TMatch Match) {
    std::vector<TKPopupBinding>& all = Bindings();
    std::vector<TKPopupBinding> closing;
    for (auto it = all.begin(); it != all.end();) {
        if (Match(*it)) {
            closing.push_back(std::move(*it));
            it = all.erase(it);
        } else {
            ++it;
        }
    }
    for (TKPopupBinding& binding : closing) {
        QObject::disconnect(binding.OwnerGone);
        if (Commit && binding.Commit && binding.Owner) binding.Commit();
        if (binding.Close) binding.Close();
    }
}

}  // namespace

void BindPopup(const void* Popup, QWidget* Owner, std::function<void()> Close, bool FollowsActiveWindow,
               std::function<void()> Commit) {
    UnbindPopup(Popup);
    TKPopupBinding binding{Popup, Owner, std::move(Close), FollowsActiveWindow, std::move(Commit), {}};
    // An owner freed outside any form's reports (a widget deleted alone).
    if (Owner)
        binding.OwnerGone = QObject::connect(Owner, &QObject::destroyed, [Popup] {
            CloseWhere(false, [Popup](const TKPopupBinding& B) { return B.Popup == Popup; });
        });
    Bindings().push_back(std::move(binding));
}

void UnbindPopup(const void* Popup) {
    std::vector<TKPopupBinding>& all = Bindings();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->Popup != Popup) continue;
        QObject::disconnect(it->OwnerGone);
        all.erase(it);
        return;
    }
}

QWidget* PopupOwner(const void* Popup) {
    for (const TKPopupBinding& binding : Bindings())
        if (binding.Popup == Popup) return binding.Owner.data();
    return nullptr;
}

void ClosePopupsOf(const QWidget* Form) {
    CloseWhere(true, [Form](const TKPopupBinding& B) { return !B.Owner || Inside(Form, B.Owner.data()); });
}

void DropPopupsOf(const QWidget* Form) {
    CloseWhere(false, [Form](const TKPopupBinding& B) { return !B.Owner || Inside(Form, B.Owner.data()); });
}

void CloseAllPopups() {
    CloseWhere(true, [](const TKPopupBinding&) { return true; });
}

void ClosePopupsOutside(const QWidget* Form) {
    CloseWhere(true, [Form](const TKPopupBinding& B) {
        return !B.Owner || (B.FollowsActiveWindow && !Inside(Form, B.Owner.data()));
    });
}

}  // namespace zarn
