// TKScrollingMenu: a borderless pop-up list of entries under headings, in a
// read-only text control inside a scroll box: the node browser's two lists
// and the function reference list. The owner builds the document (headings,
// fonts, grey version texts) with AddHeading/AddEntry; the menu reports the
// entry under the mouse after a short rest (OnHover, for a help text) and a
// click (OnChoose; a right click chooses nothing).
//
// The document is built with text cursors and character formats, never as
// markup text, so names holding "{", "\" or "<" are shown as they are.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace zarn {

class TKFloatingInfo;

// Where a pop-up may go around a screen point: the monitor's rectangle and
// the height of the task bar at its bottom (the monitor less its work area).
struct TKScreenArea {
    QRect Monitor;
    int TaskBar = 0;
};
TKScreenArea ScreenAreaAt(const QPoint& Point);
// The work area of the monitor at a point (a seam for tests).
extern std::function<QRect(const QPoint&)> GWorkAreaAt;

// Non-breaking space: keeps a name and its bracket part one entry.
inline constexpr char16_t KNbsp = 0x00A0;

class TKScrollingMenu : public QWidget {
public:
    // Text runs of an entry: plain, in the operator font, or grey.
    enum TKRunStyle : std::uint8_t { rsPlain, rsSymbol, rsGrey };

    explicit TKScrollingMenu(QWidget* Owner);
    ~TKScrollingMenu() override;

    // --- building the document ------------------------------------------------------------
    void Clear();
    // A bold heading line; it becomes a section.
    void AddHeading(const QString& Name);
    // Appends a run to the current paragraph of entries.
    void AddRun(const QString& Text, TKRunStyle Style = rsPlain);
    // Ends building (the document is laid out once, here): the memo takes its height.
    void FinishDocument();
    void AddSection(const QString& Name) { Sections.push_back(Name); }

    // --- showing ---------------------------------------------------------------------------
    void PopupAt(const QPoint& Point);
    void ShowHelpText(const std::string& Text);
    void HideHelpText();
    void Relayout();
    void ToggleScrollBar();

    // --- the mouse and keys (the memo's events) --------------------------------------------
    // Pos: in the memo's viewport.
    void MemoMouseMove(const QPoint& Pos);
    void MemoMouseDown(Qt::MouseButton Button);
    void MemoMouseWheel(int Delta);
    void MemoKeyDown(int Key);
    void TimerTimer();
    // The screen rectangle of the first character of Text's first occurrence
    // in the memo (empty when absent): where tests and help texts point.
    QRect CharacterRect(const QString& Text) const;
    QString PlainText() const;

    QFrame* Panel1;
    QScrollArea* ScrollBox;
    QTextEdit* Memo;
    QFrame* Panel2;
    QTimer Timer;
    // The help text box (owned).
    TKFloatingInfo* Info = nullptr;
    QString HoverWord;
    std::vector<QString> Sections;
    std::function<void(const QString& Text)> OnChoose;
    std::function<void(const QString& Text, TKScrollingMenu* Menu)> OnHover;
    bool IsCategoryMenu = false;
    int CaretTop = 0;
    int SelStartOfEntry = 0;
    QString ChosenText;
    bool ScrollBarShown = false;
    bool ScrollBarForced = false;
    QPoint LastMouse{-1, -1};
    // The help text last shown (empty when hidden).
    std::string HelpText;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    // The heading a category entry sits under.
    QString HeadingAbove(int Position) const;
    const QTextCharFormat& RunFormat(TKRunStyle Style) const;
    static QTextCharFormat MakeRunFormat(TKRunStyle Style);
    QTextCursor& BuildCursor();
    void EndBuild();
    bool FInEntries = false;
    bool FBuilding = false;
    QTextCursor FBuild;
    QTextCharFormat FFormats[3];
};

// The look of the main menu's pop-up windows.
class TKMenuForm : public QWidget {
public:
    explicit TKMenuForm(QWidget* Owner = nullptr);
};

// One item row: name and shortcut, grey under the mouse.
class TKMenuItemFrame : public QFrame {
public:
    TKMenuItemFrame(const QString& Name, const QString& Shortcut, QWidget* Parent);
    QFrame* Panel1;
    QLabel* Name;
    QLabel* Shortcut;

protected:
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    void SetHighlighted(bool On);
};

// A separator row between groups of items.
class TKSeperatorFrame : public QFrame {
public:
    explicit TKSeperatorFrame(QWidget* Parent);
};

}  // namespace zarn
