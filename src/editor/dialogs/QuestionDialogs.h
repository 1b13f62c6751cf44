// The editor's three question dialogs: what to do after the last window was
// closed, how to treat unsaved changes when a patch goes away, and what to do
// after a patch was saved into another folder. Each is a stay-on-top tool
// window with a row of 100-pixel buttons; a button stores its Choice and
// closes the dialog (closing it any other way leaves Choice at 0); the dialog
// shows in the middle of the monitor under the mouse.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <vector>

namespace zarn {

class TKQuestionDialog : public QDialog {
public:
    // Centred on the monitor under the mouse, shown modally. Always the
    // cancel result: callers read Choice.
    int Execute();

    int Choice = 0;
    // A button answered (Choice is meaningful); false when the dialog was
    // closed any other way, which callers take as Cancel.
    bool Answered = false;
    QWidget* ButtonPanel;

protected:
    explicit TKQuestionDialog(QWidget* Parent);
    // A 100-pixel button of the bottom row that answers Value.
    QPushButton* AddButton(const QString& Caption, int Value);
    // Lays the buttons out left to right (hidden ones take no room) and
    // returns the panel's width.
    int LayoutButtons();
    void keyPressEvent(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

    QPushButton* DefaultButton = nullptr;
    QPushButton* EscapeButton = nullptr;
    std::vector<QPushButton*> Buttons;
};

class TKQuitOptionsDialog : public TKQuestionDialog {
public:
    enum { Quit = 0, ShowRoot = 1, NewRoot = 2 };
    explicit TKQuitOptionsDialog(QWidget* Parent = nullptr);
    int Execute(const QString& RootName, bool ShowNewRoot);
    void SetNewRootVisible(bool Show);

    QLabel* Question;
    QLabel* RootName;
    QPushButton* QuitButton;
    QPushButton* ShowRootButton;
    QPushButton* NewRootButton;
};

class TKSaveOptionsDialog : public TKQuestionDialog {
public:
    enum { Save = 0, SaveAs = 1, SaveAll = 2, DontSave = 3, Cancel = 4 };
    explicit TKSaveOptionsDialog(QWidget* Parent = nullptr);
    int Execute(const QString& FileName, bool Closing);
    void SetClosing(bool Closing);
    void SetSaveAllDisabled(bool Disabled);

    QLabel* Filename;
    QPushButton* SaveAllButton;
    QPushButton* SaveButton;
    QPushButton* SaveAsButton;
    QPushButton* DontSaveButton;
    QPushButton* CancelButton;
};

class TKSaveAsReloadOptionsDialog : public TKQuestionDialog {
public:
    enum { Reload = 0, SaveIt = 1, CopyAllMedia = 2, Cancel = 3 };
    explicit TKSaveAsReloadOptionsDialog(QWidget* Parent = nullptr);

    QPlainTextEdit* Memo;
    QPushButton* ReloadButton;
    QPushButton* KeepitButton;
    QPushButton* CopyAllMediaButton;
    QPushButton* CancelButton;
};

}  // namespace zarn
