// TKWindowListForm: the list of open editor windows that Ctrl+Tab cycles
// through: the patch windows, an empty separator row, then every other
// window. Releasing Ctrl (or a click) brings the selected window to the user.
#pragma once

#include <QListWidget>
#include <QWidget>
#include <functional>

namespace zarn {

class TKDockForm;

class TKWindowListForm : public QWidget {
public:
    explicit TKWindowListForm(QWidget* Parent = nullptr);

    // Rebuilt from GGlobals' windows each time; the first row selected.
    void ShowList();
    // Ctrl+Tab: shows the list, or moves the selection down (after the last
    // row to the first).
    void SelectNext();
    // Ctrl+Shift+Tab: the same upwards.
    void SelectPrevious();
    // The selected row's window to the user (the separator: nothing); the list hides.
    void ChooseSelected();
    TKDockForm* FormAt(int Row) const;

    // A window's caption, as the dock forms layer gives it (a seam; unset:
    // no caption).
    static std::function<QString(TKDockForm*)> CaptionOf;

    QListWidget* List;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void AddRow(const QString& Caption, TKDockForm* Form);
};

}  // namespace zarn
