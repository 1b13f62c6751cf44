// The string editor: dialogs through a scripted chooser, relative names,
// dropped files, typing, the multi-line window and how cells are drawn.
#include <QApplication>
#include <QClipboard>
#include <QTimer>

#include "EditorFixture.h"
#include "editor/inplace/FileChooser.h"
#include "editor/inplace/IOStringComponent.h"
#include "utils/AnsiText.h"

namespace zarn::test {
namespace {

// Answers the dialogs with what the case prepared, and records what they were asked.
class TKScriptedChooser : public IKFileChooser {
public:
    bool ChooseFolder(QWidget*, const QString& Start, QString& Folder) override {
        ++FolderCalls;
        AskedStart = Start;
        if (Answer.isEmpty()) return false;
        Folder = Answer.first();
        return true;
    }
    bool ChooseFiles(QWidget*, const QString& Folder, const QString& FileName, const QString& Filter,
                     QStringList& Files) override {
        ++FileCalls;
        AskedFolder = Folder;
        AskedFileName = FileName;
        AskedFilter = Filter;
        if (Answer.isEmpty()) return false;
        Files = Answer;
        return true;
    }
    QStringList Answer;
    int FolderCalls = 0;
    int FileCalls = 0;
    QString AskedStart, AskedFolder, AskedFileName, AskedFilter;
};

struct TKReport {
    std::vector<std::string> Texts;
    std::int32_t Slice;
    bool Changed;
};

class StringEditorTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        SetFileChooser(&Chooser);
    }
    void TearDown() override {
        SetFileChooser(nullptr);
        EditorTest::TearDown();
    }
    TKIOStringComponent* MakeEditor(TKStringSubType* SubType, int Slices = 1, int W = 200, int H = 20) {
        auto* editor = new TKIOStringComponent(false, nullptr, Host.get());
        editor->SetSubType(SubType);
        editor->SetBoxBounds({10, 10, W, H * Slices});
        editor->SetRows(Slices);
        editor->SetSliceCount(Slices);
        editor->SetComponentMode(cmInABox);
        editor->OnChange = [this](const std::vector<std::string>* Texts, std::int32_t Slice) {
            Reports.push_back({Texts ? *Texts : std::vector<std::string>(), Slice, Texts != nullptr});
        };
        return editor;
    }
    TKScriptedChooser Chooser;
    std::vector<TKReport> Reports;
};

TEST_F(StringEditorTest, AChosenFileIsStoredRelativeToTheSavedPatch) {
    TKPatch* patch = MakePatch("p/a.znp");
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Filename);
    editor->Patch = patch;
    EXPECT_EQ(editor->GetPatchDirectory(), Folder + "/p/");
    Chooser.Answer = {QString::fromStdString(Folder + "/p/media/x.avi")};
    RightClick(editor, QPoint(20, 10));
    EXPECT_EQ(Chooser.FileCalls, 1);
    EXPECT_TRUE(Chooser.AskedFilter.endsWith("All Files (*.*)|*.*"));
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Texts, std::vector<std::string>{"media/x.avi"});
    EXPECT_EQ(Reports[0].Slice, 0);
    EXPECT_EQ(editor->GetSliceText(0), "media/x.avi");

    // The next dialog opens in that file's folder, with its name.
    RightClick(editor, QPoint(20, 10));
    EXPECT_EQ(Chooser.AskedFolder.toStdString(), Folder + "/p/media/");
    EXPECT_EQ(Chooser.AskedFileName.toStdString(), "x.avi");
    // Cancel applies the current text: no change is reported.
    editor->Redraw();
    Chooser.Answer.clear();
    RightClick(editor, QPoint(20, 10));
    EXPECT_FALSE(Reports.back().Changed);
    EXPECT_EQ(editor->GetSliceText(0), "media/x.avi");
}

// A patch in a folder named "Größe 日本": the folder's name in memory
// (Windows-1252, references for what the code page lacks) was read as UTF-8,
// so the folder did not look like its own: a file chosen beside the patch was
// stored as "../Größe 日本/media/x.avi", out of the folder and back in.
TEST_F(StringEditorTest, AChosenFileBesideAPatchInANonAsciiFolderIsStoredRelative) {
    const std::string folder = "Gr\xC3\xB6\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC";  // Größe 日本, UTF-8
    TKPatch* patch = MakePatch(Utf8ToAnsi(folder + "/a.znp"));
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Filename);
    editor->Patch = patch;
    Chooser.Answer = {QString::fromUtf8((Folder + "/" + folder + "/media/x.avi").c_str())};
    RightClick(editor, QPoint(20, 10));
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Texts, std::vector<std::string>{"media/x.avi"});
}

TEST_F(StringEditorTest, AnUnsavedPatchResolvesAgainstTheProgramFolder) {
    TKPatch* patch = MakePatch("p/a.znp");
    patch->PatchClass->FileName = "untitled.znp";
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Filename);
    editor->Patch = patch;
    EXPECT_EQ(editor->GetPatchDirectory(), Folder + "/program/");
}

TEST_F(StringEditorTest, ThreeChosenFilesOnSliceOneFillTheVisibleSlicesAndAllAreReported) {
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Filename, 3);
    editor->SliceOffset = 4;
    const std::string base = editor->GetPatchDirectory();
    Chooser.Answer = {QString::fromStdString(base + "a.wav"), QString::fromStdString(base + "b.wav"),
                      QString::fromStdString(base + "c.wav")};
    RightClick(editor, QPoint(20, 30));  // slice 1
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Texts, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(Reports[0].Slice, 1 + 4);
    EXPECT_EQ(editor->GetSliceText(0), "");
    EXPECT_EQ(editor->GetSliceText(1), "a.wav");
    EXPECT_EQ(editor->GetSliceText(2), "b.wav");
}

TEST_F(StringEditorTest, ModifiersAndKindsPickTheDialog) {
    TKIOStringComponent* plain = MakeEditor(StringTypeLib()->SingleLine);
    RightClick(plain, QPoint(20, 10), Qt::ShiftModifier);
    EXPECT_EQ(Chooser.FolderCalls, 1);
    RightClick(plain, QPoint(20, 10), Qt::ControlModifier);
    EXPECT_EQ(Chooser.FileCalls, 1);
    EXPECT_EQ(Chooser.AskedFilter.toStdString(), "All Files (*.*)|*.*");
    TKIOStringComponent* folder = MakeEditor(StringTypeLib()->Directory);
    RightClick(folder, QPoint(20, 10), Qt::ControlModifier);
    EXPECT_EQ(Chooser.FolderCalls, 2);
    // A plain right click types.
    RightClick(plain, QPoint(20, 10));
    EXPECT_TRUE(plain->Memo->isVisible());
    EXPECT_EQ(plain->PaintingEnabled, 0);
}

TEST_F(StringEditorTest, DroppedFilesFillSlicesWithTheirFullPaths) {
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->SingleLine, 3);
    EXPECT_TRUE(editor->acceptDrops());
    editor->DropFiles(QPoint(20, 10), {"/data/clips/one.avi", "/data/clips/two.avi"});
    EXPECT_EQ(editor->GetSliceText(0), "/data/clips/one.avi");
    EXPECT_EQ(editor->GetSliceText(1), "/data/clips/two.avi");
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Slice, 0);
    // A connected editor takes no drops.
    editor->SetConnected(true);
    EXPECT_FALSE(editor->acceptDrops());
    editor->DropFiles(QPoint(20, 10), {"/x"});
    EXPECT_EQ(editor->GetSliceText(0), "/data/clips/one.avi");
}

TEST_F(StringEditorTest, EnterCommitsAPlainStringAndAddsALineToALineBreakString) {
    TKIOStringComponent* plain = MakeEditor(StringTypeLib()->SingleLine);
    LeftDoubleClick(plain, QPoint(20, 10));
    ASSERT_TRUE(plain->Memo->isVisible());
    plain->Memo->setPlainText(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
    Key(plain->Memo, Qt::Key_Return);
    EXPECT_FALSE(plain->Memo->isVisible());
    // Stored in the ANSI code page.
    EXPECT_EQ(plain->GetSliceText(0), "Gr\xFC\xDF" "e");
    ASSERT_EQ(Reports.size(), 1u);

    TKIOStringComponent* lines = MakeEditor(StringTypeLib()->Multiline);
    lines->HitSlice = 0;
    LeftDoubleClick(lines, QPoint(20, 10));
    ASSERT_TRUE(lines->Memo->isVisible());
    Key(lines->Memo, Qt::Key_Return, "\r");
    EXPECT_TRUE(lines->Memo->isVisible());
    lines->CommitEdit();
    EXPECT_FALSE(lines->Memo->isVisible());
}

// Tab in a single-line field (a node's Descriptive Name in the inspector)
// went into the text; it sets the text and moves on. A line-break string
// keeps its tabs.
TEST_F(StringEditorTest, TabMovesOnFromAPlainStringAndGoesIntoALineBreakString) {
    const struct {
        TKStringSubType* Kind;
        Qt::Key Key;
        bool StaysOpen;
        const char* Text;
    } cases[] = {
        {StringTypeLib()->SingleLine, Qt::Key_Tab, false, "name"},
        {StringTypeLib()->SingleLine, Qt::Key_Backtab, false, "name"},
        {StringTypeLib()->Multiline, Qt::Key_Tab, true, "name\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        Reports.clear();
        TKIOStringComponent* editor = MakeEditor(c.Kind);
        LeftDoubleClick(editor, QPoint(20, 10));
        ASSERT_TRUE(editor->Memo->isVisible());
        editor->Memo->setPlainText("name");
        editor->Memo->moveCursor(QTextCursor::End);
        Key(editor->Memo, c.Key, c.Key == Qt::Key_Tab ? "\t" : "");
        EXPECT_EQ(editor->Memo->isVisible(), c.StaysOpen);
        if (c.StaysOpen) editor->CommitEdit();
        EXPECT_EQ(editor->GetSliceText(0), c.Text);
        EXPECT_FALSE(editor->Memo->hasFocus());
    }
}

// Escape left the memo open over the cell, wholly selected as it opened; a
// double click into it then selected one word, which the next key replaced.
// Escape closes the field, the slice keeps its text, and the next double
// click opens it with all of it selected.
TEST_F(StringEditorTest, EscapeClosesTheFieldAndTheNextOpenSelectsAll) {
    for (TKStringSubType* kind : {StringTypeLib()->SingleLine, StringTypeLib()->Multiline}) {
        Reports.clear();
        TKIOStringComponent* editor = MakeEditor(kind);
        editor->SetSliceText(0, "hello world foo");
        LeftDoubleClick(editor, QPoint(20, 10));
        ASSERT_TRUE(editor->Memo->isVisible());
        editor->Memo->setPlainText("typed");
        Key(editor->Memo, Qt::Key_Escape);
        EXPECT_FALSE(editor->Memo->isVisible());
        EXPECT_EQ(editor->PaintingEnabled, 1);
        EXPECT_EQ(editor->GetSliceText(0), "hello world foo");
        ASSERT_EQ(Reports.size(), 1u);
        EXPECT_FALSE(Reports[0].Changed);
        LeftDoubleClick(editor, QPoint(20, 10));
        ASSERT_TRUE(editor->Memo->isVisible());
        EXPECT_EQ(editor->Memo->textCursor().selectedText(), QStringLiteral("hello world foo"));
        editor->CommitEdit();
    }
}

TEST_F(StringEditorTest, AnUntouchedEditKeepsTheSlicesLineBreaks) {
    // The memo shows "\r\n" and "\r" as "\n"; committed untouched, every
    // line break of the slice was rewritten and the patch took it for an edit.
    for (const char* text : {"one\r\ntwo", "one\rtwo\r\n", "one\ntwo"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        Reports.clear();
        TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Multiline);
        editor->SetSliceText(0, text);
        LeftDoubleClick(editor, QPoint(20, 10));
        ASSERT_TRUE(editor->Memo->isVisible());
        editor->CommitEdit();
        EXPECT_FALSE(editor->Memo->isVisible());
        EXPECT_EQ(editor->GetSliceText(0), text);
        ASSERT_EQ(Reports.size(), 1u);  // the end of the edit, without a change
        EXPECT_FALSE(Reports[0].Changed);
    }
}

// A text whose lines break with CR LF, edited (a word added) or pasted into
// a field: every break came back as "\n", and the comment was saved one
// character short per line. The field gives the breaks back as the text it
// was given or the paste had them.
TEST_F(StringEditorTest, AnEditOrAPasteKeepsCrLfLineBreaks) {
    const struct {
        const char* Name;
        const char* Slice;
        const char* Pasted;  // null: " more" typed at the end
        const char* Result;
    } cases[] = {
        {"edited", "one\r\ntwo", nullptr, "one\r\ntwo more"},
        {"editedLf", "one\ntwo", nullptr, "one\ntwo more"},
        {"pasted", "x", "line one\r\nline two", "line one\r\nline two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Multiline);
        editor->SetSliceText(0, c.Slice);
        LeftDoubleClick(editor, QPoint(20, 10));
        ASSERT_TRUE(editor->Memo->isVisible());
        if (c.Pasted) {
            QApplication::clipboard()->setText(QString::fromLatin1(c.Pasted));
            editor->Memo->selectAll();
            editor->Memo->paste();
        } else {
            editor->Memo->moveCursor(QTextCursor::End);
            editor->Memo->insertPlainText(QStringLiteral(" more"));
        }
        editor->CommitEdit();
        EXPECT_EQ(editor->GetSliceText(0), c.Result);
    }
}

TEST_F(StringEditorTest, AUtf8EditorDecodesAndEncodesItsSlices) {
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->SingleLine);
    editor->SetCharacterEncoding(cmstUTF8);
    editor->SetSliceText(0, "\xE2\x82\xAC 5");
    LeftDoubleClick(editor, QPoint(20, 10));
    EXPECT_EQ(editor->Memo->toPlainText(), QString::fromUtf8("\xE2\x82\xAC 5"));
    editor->Memo->setPlainText(QString::fromUtf8("\xE4\xB8\xAD"));
    editor->CommitEdit();
    EXPECT_EQ(editor->GetSliceText(0), "\xE4\xB8\xAD");
}

TEST_F(StringEditorTest, TheMultilineWindowOfAnInPlaceEditorClosesOnSetAndPutsBackOnClose) {
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Multiline, 2, 200, 20);
    editor->IsInPlaceEditor = 1;
    editor->SetSliceText(0, "first");
    editor->SetSliceText(1, "second");
    // Set: the window applies its text and closes.
    RightClick(editor, QPoint(20, 10));
    {
        auto* window = dynamic_cast<TKMultilineWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->Memo->toPlainText().toStdString(), "first");
        EXPECT_EQ(window->OfLabel->text().toStdString(), "of: 2");
        window->Memo->setPlainText("one\ntwo");
        window->SetButton->click();
        EXPECT_FALSE(window->isVisible());
    }
    EXPECT_EQ(editor->GetSliceText(0), "one\ntwo");
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.back().Slice, 0);

    // Close puts the opening text back (no change).
    editor->Redraw();
    Reports.clear();
    RightClick(editor, QPoint(20, 10));
    {
        auto* window = dynamic_cast<TKMultilineWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        window->Memo->setPlainText("discarded");
        window->CloseButton->click();
    }
    EXPECT_EQ(editor->GetSliceText(0), "one\ntwo");
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_FALSE(Reports[0].Changed);
}

TEST_F(StringEditorTest, AnIOBoxWindowStaysOpenOnSetAndWalksThroughTheSlices) {
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Multiline, 2, 200, 20);
    editor->SetSliceText(0, "first");
    editor->SetSliceText(1, "second");
    RightClick(editor, QPoint(20, 10));
    {
        auto* window = dynamic_cast<TKMultilineWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        window->SetButton->click();
        EXPECT_TRUE(window->isVisible());
        window->OnSliceChange(1);
        EXPECT_EQ(editor->HitSlice, 1);
        EXPECT_EQ(window->Memo->toPlainText().toStdString(), "second");
        window->Memo->setPlainText("2nd");
        window->SetAndCloseButton->click();
    }
    EXPECT_EQ(editor->GetSliceText(1), "2nd");
    EXPECT_EQ(Reports.back().Slice, 1);
}

TEST_F(StringEditorTest, CellsShowControlCharactersAsCodesAndLongPathsWithoutTheirMiddle) {
    TKIOStringComponent* chars = MakeEditor(StringTypeLib()->SingleLine, 1, 200, 20);
    chars->ShowCharacters = 1;
    chars->ShowGrid = 1;
    chars->SetSliceText(0, "a\tb\nc");
    TKIOStringComponent* path = MakeEditor(StringTypeLib()->Filename, 1, 150, 20);
    path->SetBoxBounds({10, 40, 150, 20});
    path->SetSliceText(0, "/home/someone/projects/very/deep/folder/structure/clip.avi");
    TKIOStringComponent* plain = MakeEditor(StringTypeLib()->SingleLine, 2, 150, 20);
    plain->SetBoxBounds({10, 70, 150, 40});
    plain->ShowSliceIndex = 1;
    plain->SetSliceText(0, "Gr\xFC\xDF" "e");
    plain->SetSliceText(1, "a long text that does not fit into its cell at all");
    for (auto* editor : {chars, path, plain}) editor->Redraw();
    QImage expected(200, 20, QImage::Format_RGB32);
    expected.fill(clSilver);
    {
        QPainter painter(&expected);
        painter.setFont(chars->Font);
        painter.setPen(clBlack);
        DrawCellText(painter, QRect(3, 0, 200 - 3 - 2, 20), "a#9b#10c", ctEndEllipsis | ctWordBreak | ctExpandTabs);
        painter.setPen(clGray);
        painter.drawRect(0, 0, 199, 19);
    }
    EXPECT_EQ(chars->BackBuffer, expected);
    const QString shown = PathEllipsis("/home/someone/projects/very/deep/folder/structure/clip.avi",
                                       QFontMetrics(path->Font), 150 - 5);
    EXPECT_TRUE(shown.contains("...")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/clip.avi")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/home")) << shown.toStdString();
    Shot(Host.get(), "strings");
}

// The dialogs' type column: a description without its leading marks (the
// patch type's "|||| ZARN Patch" showed as "||||...atch").
TEST(FileDialogTypeNames, DropTheMarksBeforeTheFirstLetterOrDigit) {
    const std::pair<const char*, const char*> cases[] = {
        {"|||| ZARN Patch", "ZARN Patch"}, {"PNG image", "PNG image"}, {"  ** 3D model", "3D model"},
        {"||||", "||||"},                  {"", ""},                   {"Größe", "Größe"},
    };
    for (const auto& [description, shown] : cases)
        EXPECT_EQ(FileTypeName(QString::fromUtf8(description)), QString::fromUtf8(shown)) << description;
}

// The save dialog's type read "ZARN Patch (*.znp) (*.znp)": descriptions
// that name their patterns had them appended once more.
TEST(FileDialogTypeNames, NameEachFiltersPatternsOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"ZARN Patch (*.znp)|*.znp", "ZARN Patch (*.znp)"},
        {"Valid Files (*.dll, *.fx, *.znp)|*.dll;*.fx;*.znp", "Valid Files (*.dll *.fx *.znp)"},
        {"Pictures|*.png;*.jpg", "Pictures (*.png *.jpg)"},
        {"Patch (old version)|*.xml", "Patch (old version) (*.xml)"},
    };
    for (const auto& [filter, shown] : cases)
        EXPECT_EQ(FilterToNameFilters(QString::fromUtf8(filter)), QStringList{QString::fromUtf8(shown)}) << filter;
}

}  // namespace
}  // namespace zarn::test
