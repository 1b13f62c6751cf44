// Contracts between the main menu and the windows that edit files of their
// own (the effect code editor; patch views through their patch).
#pragma once

namespace zarn {

// A window whose content can be saved. The main menu's Save and Save As call
// it when such a window is the active one.
class IKSaveable {
public:
    virtual ~IKSaveable() = default;
    virtual void Save() = 0;
    virtual void SaveAs() = 0;
};

// The main menu's keyboard shortcuts. A text editor suspends them while its
// text has the focus (so typed keys reach the text) and resumes them when it
// loses the focus; each suspension is matched by one resumption.
class IKShortcutControl {
public:
    virtual ~IKShortcutControl() = default;
    virtual void SuspendShortcuts() = 0;
    virtual void ResumeShortcuts() = 0;
};

// The main menu registers itself (not owned); none registered: editors have
// nothing to suspend.
namespace detail {
inline IKShortcutControl* GShortcutControl = nullptr;
}  // namespace detail
inline void SetShortcutControl(IKShortcutControl* Control) { detail::GShortcutControl = Control; }
inline IKShortcutControl* GetShortcutControl() { return detail::GShortcutControl; }

}  // namespace zarn
