// TKIOStringComponent: the editor of string spreads. Typing goes into a memo
// laid over a cell; file and folder kinds open dialogs (names stored relative
// to the patch); files dropped from the desktop fill slices; strings with
// line breaks open the multi-line window. Edits leave through OnChange.
//
// A secret (a sub-type with sfSecret: passwords, logins) never shows in the
// clear: a cell holding one shows "***" whatever its length, and typing goes
// into a password line edit that starts empty, so the stored secret never
// reaches a widget. Typing a new text and Enter replaces the secret; an empty
// entry, Escape or leaving the edit without typing keeps it. Alt with a right
// click still resets it to its default. Dialogs and the multi-line window,
// which would show the text, are not offered for a secret.
//
// TKMultilineWindow: the modal window for one slice of a line-break string,
// with a slice box to walk through the slices.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "editor/inplace/IOValueComponent.h"

namespace zarn {

class TKStringSubType;


// The string kinds that are paths (file name, directory and the further
// path kinds): drawn with the middle of a long path left out.
inline constexpr std::uint16_t StringPathKinds = 0x0100 | 0x0200 | 0x0400 | 0x0800 | 0x1000;

// Texts: the texts applied from the hit slice on (null: nothing changed);
// SliceIndex: the hit slice's spread index (-1 with null).
using TKStringChangeEvent = std::function<void(const std::vector<std::string>* Texts, std::int32_t SliceIndex)>;

class TKMultilineWindow : public QDialog {
public:
    explicit TKMultilineWindow(QWidget* Owner);
    ~TKMultilineWindow() override;
    // Near Point (screen): 15 px left and 50 px above it; "of: Count"; the
    // slice box shows Index and goes up to Count - 1.
    void ShowAt(const QPoint& Point, std::int32_t Count, std::int32_t Index);
    void SetText(const QString& Text);
    // The slice box repaints once per frame.
    void RedrawSliceBox(void* Sender, const TKVariant& Value);

    QPlainTextEdit* Memo;
    QWidget* Panel1;
    QLabel* Pinfo;
    QLabel* OfLabel;
    QWidget* Panel2;
    QPushButton* SetButton;
    QPushButton* SetAndCloseButton;
    QPushButton* CloseButton;
    TKIOValueComponent* SliceBox;
    std::function<void(std::int32_t SliceIndex)> OnSliceChange;
    std::function<void(const QString& Text)> OnSet;
    std::uint8_t CloseOnSet = 0;
    QString OpeningText;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void SliceBoxChanged(std::int32_t Index, double X);
    void SetButtonClick();
    void SetAndCloseButtonClick();
    void CloseButtonClick();
    void Panel2Resize();
};

class TKIOStringComponent : public TKIOComponent {
public:
    TKIOStringComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent);
    ~TKIOStringComponent() override;

    void SetConnected(bool Value) override;
    void SetSubType(TKSubType* ASubType) override;
    void ResetSliceFlags() override;
    void PaintSlice(std::int32_t I) override;
    QColor GetBackgroundColor() const override;
    void CommitEdit() override;

    // The owner's write: when HitSlice is negative it only sets it to 0;
    // otherwise a differing text is stored and its slice marked dirty.
    void SetSliceText(std::int32_t I, const std::string& Text);
    std::string GetSliceText(std::int32_t I) const;
    void SetCharacterEncoding(TKCharEncoding Encoding) { CharacterEncoding = Encoding; }
    // The folder a relative file name is taken against: the patch's folder
    // when it has been saved, else the program's.
    std::string GetPatchDirectory() const;
    // Files dropped at a point: their full names from the slice there on.
    void DropFiles(const QPoint& Pos, const QStringList& Files);
    // Applies texts from the hit slice on and reports them all.
    void SetValues(const std::vector<std::string>& Values);
    // The sub-type marks the values secret.
    bool IsSecret() const;
    // What visible slice I shows: the mask for a non-empty secret, control
    // characters as codes with ShowCharacters, else the text without NULs.
    QString ShownText(std::int32_t I) const;

    std::vector<std::string> Texts;
    TKStringSubType* SubType = nullptr;
    std::int32_t HitSlice = 0;
    QPlainTextEdit* Memo = nullptr;
    // Where a secret is typed (made on first use, password echo).
    QLineEdit* SecretEdit = nullptr;
    TKCharEncoding CharacterEncoding = cmstANSI;
    std::uint8_t ShowCharacters = 0;
    TKStringChangeEvent OnChange;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void HitTest(int X, int Y);
    void RightPress(QMouseEvent* Event);
    void ChooseFolder();
    void ChooseFiles();
    void OpenMultilineWindow(const QPoint& ScreenPos);
    void EditInPlace();
    // Closes the memo; with Apply a changed text becomes the slice.
    void CommitMemo(bool Apply = true);
    // The memo's text as it opened: a commit of it untouched changes nothing
    // (the memo shows "\r\n" and "\r" as "\n").
    QString MemoOpenedWith;
    // Where the memo or the secret's edit lies: over the hit cell.
    QRect TypingRect() const;
    void EditSecret();
    // Hides the secret's edit; with Apply a non-empty entry becomes the slice.
    void CommitSecret(bool Apply);
    std::string MakeRelative(const QString& FileName) const;
    QString SliceToQString(const std::string& Text) const;
    std::string QStringToSlice(const QString& Text) const;
    bool HasFlag(std::uint16_t Flags) const;
};

}  // namespace zarn
