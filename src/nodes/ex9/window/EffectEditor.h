// TKex9EffectEditor: the window of an effect node, the code editor of its .fx file.
// Top: the AutoCompile switch, the search field with "<<", the match count and ">>";
// left the member list (parameters, functions, techniques of the last code that
// compiled), right the code with line numbers and shader colouring, below the
// compiler's errors.
//
// Typing restarts the compile pause (1000 ms) while AutoCompile is down; when it runs
// out the text goes to the effect, which every node of the file shares, so all of them
// follow. Another editor of the same file that compiled reloads this one's text. A
// code that does not compile fills the error list (maroon) and the nodes keep drawing
// the last one that did; an entry naming "(line)" of the edited file marks that line.
//
// Ctrl+S / Ctrl+Shift+S save (what the editor shows is compiled first, so the file
// holds the text on screen); F1 opens the effect's help patch; Alt+Enter, Alt+1, Alt+2,
// Alt+3 switch the window mode, Alt+F4 quits. The main menu's shortcuts are suspended
// while the code has the focus. A left click shows the usage of the function under the
// caret, Ctrl+click searches the word under the caret, a right click opens the list
// of built-in functions and inserts the one chosen.
#pragma once

#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QSyntaxHighlighter>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/runtime/Events.h"
#include "editor/Component.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QSplitter;
class QTimer;
class QToolButton;

namespace zarn {

class TKex9Effect;
class TKex9EffectNode;
class TKFloatingInfo;

// The pause after the last keystroke: a single shot that tests replace to fire it
// themselves.
class IKEditorTimer {
public:
    virtual ~IKEditorTimer() = default;
    // (Re)starts the pause.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    std::function<void()> OnTimer;
};

// The program's: a QTimer of 1000 ms.
class TKQtEditorTimer final : public IKEditorTimer {
public:
    TKQtEditorTimer();
    ~TKQtEditorTimer() override;
    void Start() override;
    void Stop() override;
    bool IsActive() const override;

private:
    std::unique_ptr<QTimer> FTimer;
};

// Shader colouring of the code, line by line (block comments carry over).
class TKHlslHighlighter final : public QSyntaxHighlighter {
public:
    TKHlslHighlighter(QTextDocument* Document, std::set<std::u16string> AFunctions);

protected:
    void highlightBlock(const QString& Text) override;

private:
    std::set<std::u16string> FFunctions;
};

// The code: line numbers in a gutter, auto indent, tabs typed as spaces, trailing blanks
// trimmed from the line Enter leaves.
class TKEffectCodeEdit final : public QPlainTextEdit {
public:
    explicit TKEffectCodeEdit(QWidget* Parent);
    std::int32_t GutterWidth() const;
    void PaintGutter(QPaintEvent* Event);
    // The first line (0-based) shown at the top, and the number of whole lines shown.
    std::int32_t TopLine() const;
    std::int32_t VisibleLines() const;
    void SetTopLine(std::int32_t Line);

    static constexpr int KTabWidth = 4;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void UpdateGutter(const QRect& Rect, int Dy);
    QWidget* FGutter;
};

// Member list entries: headers plain, techniques red while not validated; the selected
// entry and the chosen technique on light grey, the rest on silver.
class TKMemberListDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;
    std::string SelectedMember;
};

class TKex9EffectEditor : public TKEditor {
public:
    TKex9EffectEditor(TKex9EffectNode* ANode, QWidget* Parent);
    ~TKex9EffectEditor() override;

    // IKSaveable
    void Save() override;
    void SaveAs() override;
    void GetTabCaption(std::string& Text) override;
    QWidget* GetFocusControl() override;

    // Sends the text to the effect (every node of the file follows) and shows the result.
    void Compile();
    // The pause ran out.
    void CompileTimerFired();
    void SetAutoCompile(bool Down);
    bool AutoCompileDown() const;
    void SetCompileTimer(std::unique_ptr<IKEditorTimer> Timer);
    IKEditorTimer* GetCompileTimer() const { return FCompileTimer.get(); }

    // The member list from the effect's current description.
    void FillMemberList();
    void MemberClicked(QListWidgetItem* Item);
    // Scrolls the line the member Name is declared on to the top.
    void GotoMember(const std::string& Name);
    // The error entry Row was chosen: its line is marked; Scroll centres it when it lies
    // outside the view.
    void SelectError(std::int32_t Row, bool Scroll);
    void SearchChanged();
    void NextMatch();
    void PreviousMatch();
    void RefreshCaption();
    // The text the editor would compile.
    std::string Text() const;
    void SetText(const std::string& Text);

    TKex9EffectNode* const EffectNode;
    TKex9Effect* Effect;
    bool Modified = false;
    // The marked line (1-based), -1 none.
    std::int32_t ErrorLine = -1;
    bool Compiling = false;
    std::int32_t CompileCount = 0;
    std::int32_t MatchIndex = -1;
    std::int32_t MatchCount = 0;

    QWidget* TopPanel;
    QToolButton* AutoCompile;
    QLineEdit* FindEdit;
    QToolButton* Previous;
    QLabel* CountLabel;
    QToolButton* Next;
    QSplitter* Bars;
    QSplitter* Side;
    QListWidget* MemberList;
    TKMemberListDelegate* MemberDelegate;
    TKEffectCodeEdit* SynEditor;
    TKHlslHighlighter* Highlighter;
    QListWidget* ErrorList;
    TKFloatingInfo* FloatingInfo;

protected:
    void LayoutClient() override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ReloadText(void* Sender, const TKVariant& Value);
    void EffectFreed(void* Sender, const TKVariant& Value);
    void FileNameChanged(void* Sender, const TKVariant& Value);
    // A node of the effect may go: what was typed is compiled, so it is not lost unasked.
    void CloseQuery(void* Sender, const TKVariant& Value);
    // The effect's compile beside the frame was taken in.
    void CompileEnded(void* Sender, const TKVariant& Value);
    void Subscribe(bool On);
    void TextChanged();
    void ShowCompileResult();
    void MarkErrorLine();
    void SelectMatch(std::int32_t Index);
    void AddShortcuts();
    void OpenHelp();
    void SetModeByUser(TKComponentMode Mode);
    void InsertFunction(const QString& Name);
    // Compiles the text on screen when the effect holds another.
    void CompilePending();

    std::unique_ptr<IKEditorTimer> FCompileTimer;
    bool FLoading = false;
    // The effect's text is no UTF-8: it is shown and given back in the single-byte code page.
    bool FAnsiText = false;
    bool FFunctionInserted = false;
    // This editor is the function list's target.
    bool FChooseSet = false;
    QPoint FMouseDown;
};

// The component factory of the effect nodes: registered by the program and the tools
// that show node windows; unregistered before the units finalize.
void RegisterEx9EffectEditor();
void UnregisterEx9EffectEditor();

}  // namespace zarn
