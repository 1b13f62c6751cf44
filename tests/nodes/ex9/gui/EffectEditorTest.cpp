// The effect code editor on Qt's offscreen platform: when typing compiles (the compile
// pause is fired by the test, never waited for), the error list and the line it marks,
// the member list, two editors of one effect, search, caption and saving. On OpenGL
// (Mesa's software renderer) the live edit of a textured grid: a new pixel shader
// typed into the editor shows in the next picture, and a broken one keeps the last.
// With ZARN_PICTURES set to a folder the pictures (and one of the editor) go there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "../DrawFixedFixture.h"
#include "../ImageFileWriters.h"
#include "core/patch/PatchUIService.h"
#include "editor/FunctionList.h"
#include "editor/InfoTip.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/texture/FileTexture.h"
#include "nodes/ex9/window/EffectEditor.h"
#include "utils/Paths.h"

namespace zarn::test {
namespace {

// A compile pause the test fires itself.
class TKManualEditorTimer final : public IKEditorTimer {
public:
    void Start() override { Active = true; }
    void Stop() override { Active = false; }
    bool IsActive() const override { return Active; }
    void Fire() {
        if (Active && OnTimer) OnTimer();
    }
    bool Active = false;
};

// An effect with a parameter, two functions and two techniques, long enough to scroll.
std::string EditorTestEffectCode() {
    std::ostringstream s;
    s << "// Flat: one colour.\n"
         "float4x4 tWVP : WORLDVIEWPROJECTION;\n"
         "float4 Color : COLOR <string UIName = \"Color\";> = {1, 1, 1, 1};\n";
    for (int i = 0; i < 30; ++i) s << "// filler " << i << "\n";
    s << "float4 VS(float4 Pos : POSITION) : POSITION\n"
         "{\n"
         "    return mul(Pos, tWVP);\n"
         "}\n"
         "float4 PS() : COLOR\n"
         "{\n"
         "    return Color;\n"
         "}\n";
    for (int i = 0; i < 40; ++i) s << "// more filler " << i << "\n";
    s << "technique TFlat\n"
         "{\n"
         "    pass P0\n"
         "    {\n"
         "        VertexShader = compile vs_2_0 VS();\n"
         "        PixelShader = compile ps_2_0 PS();\n"
         "    }\n"
         "}\n"
         "technique TSecond\n"
         "{\n"
         "    pass P0\n"
         "    {\n"
         "        VertexShader = compile vs_2_0 VS();\n"
         "        PixelShader = compile ps_2_0 PS();\n"
         "    }\n"
         "}\n";
    return s.str();
}

std::string ReadEditorTestFile(const std::filesystem::path& File) {
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteEditorTestText(const std::filesystem::path& File, const std::string& Text) {
    std::ofstream(File, std::ios::binary) << Text;
}

class EffectEditorTestBase : public DrawFixedTestBase {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zarn_nodes_ex9_gui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        DrawFixedTestBase::SetUp();
        RegisterEx9EffectEditor();
        Folder =
            std::filesystem::temp_directory_path() / ("zarn-effect-editor-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        UnregisterEx9EffectEditor();
        FreeRightClickFunctionList();
        DrawFixedTestBase::TearDown();
        App.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    // An effect node of File with its editor open, the compile pause in the test's hands.
    TKex9EffectEditor* OpenEditor(const std::string& File, TKex9EffectNode** Node = nullptr) {
        auto* node = Add<TKex9EffectNode>();
        node->LoadFile(File, "");
        node->RequestComponentMode(cmInAWindow);
        auto* editor = dynamic_cast<TKex9EffectEditor*>(node->Component);
        EXPECT_NE(editor, nullptr);
        if (!editor) return nullptr;
        auto timer = std::make_unique<TKManualEditorTimer>();
        Timers[editor] = timer.get();
        editor->SetCompileTimer(std::move(timer));
        if (Node) *Node = node;
        return editor;
    }
    TKManualEditorTimer* TimerOf(TKex9EffectEditor* Editor) { return Timers[Editor]; }
    // Types Text at the end of the line (0-based) as keys.
    static void TypeAtLine(TKex9EffectEditor* Editor, int Line, const QString& Text) {
        QTextCursor c(Editor->SynEditor->document()->findBlockByNumber(Line));
        c.movePosition(QTextCursor::EndOfBlock);
        Editor->SynEditor->setTextCursor(c);
        QTest::keyClicks(Editor->SynEditor, Text);
    }
    // Replaces the first occurrence of What in the editor's text, as an edit of the user.
    static void ReplaceText(TKex9EffectEditor* Editor, const QString& What, const QString& With) {
        QTextCursor c = Editor->SynEditor->document()->find(What);
        ASSERT_FALSE(c.isNull()) << What.toStdString();
        c.insertText(With);
    }
    static std::vector<std::string> Entries(QListWidget* List) {
        std::vector<std::string> texts;
        for (int i = 0; i < List->count(); ++i) texts.push_back(List->item(i)->text().toStdString());
        return texts;
    }
    static void SavePicture(QWidget* Widget, const char* Name) {
        if (const char* folder = std::getenv("ZARN_PICTURES")) {
            Widget->show();
            QApplication::processEvents();
            Widget->grab().save(QString::fromUtf8(folder) + "/" + Name + ".png");
        }
    }
    std::unique_ptr<QApplication> App;
    std::filesystem::path Folder;
    std::map<TKex9EffectEditor*, TKManualEditorTimer*> Timers;
};

class EffectEditorTest : public EffectEditorTestBase {
protected:
    void SetUp() override {
        EffectEditorTestBase::SetUp();
        File = (Folder / "Flat.fx").string();
        WriteEditorTestText(File, EditorTestEffectCode());
    }
    std::string File;
};

TEST_F(EffectEditorTest, TypingCompilesOnlyWhenThePauseRunsOutWithAutoCompileDown) {
    const struct {
        const char* Name;
        bool AutoCompile;
    } cases[] = {{"AutoCompile down", true}, {"AutoCompile up", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKex9EffectEditor* editor = OpenEditor(File);
        ASSERT_TRUE(editor);
        TKManualEditorTimer* timer = TimerOf(editor);
        editor->SetAutoCompile(c.AutoCompile);
        EXPECT_EQ(editor->AutoCompile->text().toStdString(), c.AutoCompile ? "AutoCompile" : "Compile");
        TypeAtLine(editor, 0, " and more");
        EXPECT_EQ(editor->CompileCount, 0) << "no compile while typing";
        EXPECT_EQ(timer->IsActive(), c.AutoCompile);
        EXPECT_NE(editor->Effect->GetCode(), editor->Text());
        timer->Fire();
        if (c.AutoCompile) {
            EXPECT_EQ(editor->CompileCount, 1);
            EXPECT_FALSE(timer->IsActive());
            EXPECT_EQ(editor->Effect->GetCode(), editor->Text());
        } else {
            EXPECT_EQ(editor->CompileCount, 0);
            // Pressing the switch down compiles once.
            editor->AutoCompile->click();
            EXPECT_TRUE(editor->AutoCompileDown());
            EXPECT_EQ(editor->CompileCount, 1);
            EXPECT_EQ(editor->Effect->GetCode(), editor->Text());
        }
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
    }
}

TEST_F(EffectEditorTest, ASyntaxErrorFillsTheErrorListWhoseEntriesMarkTheirLine) {
    TKex9EffectNode* node = nullptr;
    TKex9EffectEditor* editor = OpenEditor(File, &node);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->ErrorList->count(), 0);
    EXPECT_EQ(editor->ErrorList->palette().color(QPalette::Base), QColor(0xE6, 0xE6, 0xE6));
    // Line 36 (1-based) is the vertex shader's body: "return mul(Pos, tWVP);".
    ASSERT_EQ(editor->SynEditor->document()->findBlockByNumber(35).text().trimmed().toStdString(),
              "return mul(Pos, tWVP);");
    TypeAtLine(editor, 35, " )(");
    TimerOf(editor)->Fire();
    ASSERT_FALSE(editor->Effect->IsCompiled());
    ASSERT_GE(editor->ErrorList->count(), 1);
    EXPECT_EQ(editor->ErrorList->palette().color(QPalette::Base), QColor(0x80, 0x00, 0x00));
    EXPECT_EQ(editor->ErrorList->currentRow(), 0);
    const std::string entry = editor->ErrorList->item(0)->text().toStdString();
    EXPECT_NE(entry.find("memory(36)"), std::string::npos) << entry;
    EXPECT_EQ(editor->ErrorLine, 36);

    // Clicking an entry marks its line, white on dark red, and brings it into view.
    editor->show();
    editor->resize(478, 300);
    QApplication::processEvents();
    editor->SynEditor->SetTopLine(0);
    ASSERT_LT(editor->SynEditor->VisibleLines(), 30);
    editor->ErrorLine = -1;
    QListWidgetItem* item = editor->ErrorList->item(0);
    QTest::mouseClick(editor->ErrorList->viewport(), Qt::LeftButton, {},
                      editor->ErrorList->visualItemRect(item).center());
    EXPECT_EQ(editor->ErrorLine, 36);
    const QList<QTextEdit::ExtraSelection> marks = editor->SynEditor->extraSelections();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].cursor.blockNumber(), 35);
    EXPECT_EQ(marks[0].format.background().color(), QColor(0x80, 0x00, 0x00));
    EXPECT_EQ(marks[0].format.foreground().color(), QColor(Qt::white));
    const int top = editor->SynEditor->TopLine(), shown = editor->SynEditor->VisibleLines();
    EXPECT_TRUE(top <= 35 && 35 < top + shown) << top << " + " << shown;
    EXPECT_GT(top, 0);

    // Moving through the entries with the keys marks their lines too.
    editor->ErrorList->insertItem(0, "memory(3): error: an earlier one");
    editor->ErrorList->setCurrentRow(0);
    EXPECT_EQ(editor->ErrorLine, 3);
    QTest::keyClick(editor->ErrorList, Qt::Key_Down);
    EXPECT_EQ(editor->ErrorLine, 36);

    // Line and column, or no bracket: no line is marked.
    for (const char* other :
         {"C:\\fx\\Flat.fx(12,5): error X3000: syntax error", "inc.fxh line 3: error: x"}) {
        editor->ErrorList->addItem(other);
        editor->ErrorLine = -1;
        editor->SelectError(editor->ErrorList->count() - 1, true);
        EXPECT_EQ(editor->ErrorLine, -1) << other;
    }

    // The fix empties the list and refills the members, with the new parameter too.
    editor->SetText(EditorTestEffectCode() + "float Extra = 1;\n");
    TypeAtLine(editor, 0, " ");
    TimerOf(editor)->Fire();
    EXPECT_TRUE(editor->Effect->IsCompiled()) << editor->Effect->GetErrorText();
    EXPECT_EQ(editor->ErrorList->count(), 0);
    EXPECT_EQ(editor->ErrorList->palette().color(QPalette::Base), QColor(0xE6, 0xE6, 0xE6));
    EXPECT_TRUE(editor->SynEditor->extraSelections().isEmpty());
    EXPECT_EQ(Entries(editor->MemberList),
              (std::vector<std::string>{"__Parameters", "tWVP", "Color", "Extra", "__Functions", "VS", "PS",
                                        "__Techniques", "TFlat", "TSecond"}));
    EXPECT_NE(node->GetPinByName("Extra"), nullptr);
}

TEST_F(EffectEditorTest, MembersScrollToTheirDeclarationAndATechniqueIsChosen) {
    TKex9EffectNode* node = nullptr;
    TKex9EffectEditor* editor = OpenEditor(File, &node);
    ASSERT_TRUE(editor);
    editor->show();
    auto click = [&](const char* Name) {
        const QList<QListWidgetItem*> items = editor->MemberList->findItems(Name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << Name;
        QTest::mouseClick(editor->MemberList->viewport(), Qt::LeftButton, {},
                          editor->MemberList->visualItemRect(items[0]).center());
    };
    const struct {
        const char* Member;
        int TopLine;  // 0-based: the declaration's line
    } cases[] = {{"PS", 37}, {"Color", 2}, {"VS", 33}};
    for (const auto& c : cases) {
        click(c.Member);
        EXPECT_EQ(editor->SynEditor->TopLine(), c.TopLine) << c.Member;
    }
    EXPECT_EQ(node->TechniquePin->GetOrd(0), 0);
    click("TSecond");
    EXPECT_EQ(node->TechniquePin->GetOrd(0), 1);
    EXPECT_EQ(editor->MemberDelegate->SelectedMember, "TSecond");
}

TEST_F(EffectEditorTest, AnUnvalidatedTechniqueIsDrawnRed) {
    TKex9EffectEditor* editor = OpenEditor(File);
    ASSERT_TRUE(editor);
    editor->show();
    TKex9EffectDescription* desc = editor->Effect->GetDeviceEffectAt(0)->Description.get();
    ASSERT_EQ(desc->TechniqueList.size(), 2u);
    desc->TechniqueList[1].Valid = false;
    editor->FillMemberList();
    SavePicture(editor, "effect-editor");
    auto redPixels = [&](const char* Name) {
        const QList<QListWidgetItem*> items = editor->MemberList->findItems(Name, Qt::MatchExactly);
        EXPECT_EQ(items.size(), 1);
        if (items.empty()) return 0;
        const QImage image =
            editor->MemberList->viewport()->grab(editor->MemberList->visualItemRect(items[0])).toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p.red() > 200 && p.green() < 80 && p.blue() < 80) ++red;
            }
        return red;
    };
    EXPECT_GT(redPixels("TSecond"), 0);
    EXPECT_EQ(redPixels("TFlat"), 0);
    EXPECT_EQ(redPixels("__Techniques"), 0);
}

TEST_F(EffectEditorTest, CompilingInOneEditorReloadsTheOtherEditorOfTheEffect) {
    TKex9EffectEditor* first = OpenEditor(File);
    TKex9EffectEditor* second = OpenEditor(File);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->Effect, second->Effect);
    TypeAtLine(first, 0, " edited");
    EXPECT_NE(second->Text(), first->Text()) << "typing alone changes nothing elsewhere";
    TimerOf(first)->Fire();
    EXPECT_EQ(second->Text(), first->Text());
    EXPECT_EQ(second->Effect->GetCode(), first->Text());
    // The reload is no typing: the second editor does not compile it back.
    EXPECT_FALSE(TimerOf(second)->IsActive());
    EXPECT_EQ(second->CompileCount, 0);
    EXPECT_TRUE(second->Modified) << "the effect differs from its file";
}

TEST_F(EffectEditorTest, SearchCountsTheMatchesAndStepsThroughThemInACircle) {
    TKex9EffectEditor* editor = OpenEditor(File);
    ASSERT_TRUE(editor);
    auto label = [&] { return editor->CountLabel->text().toStdString(); };
    auto selected = [&] { return editor->SynEditor->textCursor().selectionStart(); };
    // "PS(": the pixel shader's declaration and its two compiles.
    QTest::keyClicks(editor->FindEdit, "PS(");
    EXPECT_EQ(label(), "1/3");
    const int firstMatch = selected();
    EXPECT_EQ(editor->SynEditor->textCursor().selectedText().toStdString(), "PS(");
    const char* steps[] = {"2/3", "3/3", "1/3"};
    for (const char* step : steps) {
        QTest::mouseClick(editor->Next, Qt::LeftButton);
        EXPECT_EQ(label(), step);
    }
    EXPECT_EQ(selected(), firstMatch);
    QTest::mouseClick(editor->Previous, Qt::LeftButton);
    EXPECT_EQ(label(), "3/3");
    editor->FindEdit->setText("no such word");
    EXPECT_EQ(label(), "0/0");
    EXPECT_EQ(editor->SynEditor->textCursor().position(), 0);
    editor->FindEdit->clear();
    EXPECT_EQ(label(), "0/0");
    QTest::mouseClick(editor->Next, Qt::LeftButton);
    EXPECT_EQ(label(), "0/0");
}

TEST_F(EffectEditorTest, TheCaptionShowsModificationsUntilTheFileIsSaved) {
    TKex9EffectEditor* editor = OpenEditor(File);
    ASSERT_TRUE(editor);
    const std::string folder = ExtractFilePath(File);
    auto tab = [&] {
        std::string text;
        editor->GetTabCaption(text);
        return text;
    };
    EXPECT_EQ(editor->BaseCaption, "Flat.fx    " + folder);
    EXPECT_EQ(tab(), "Flat");
    EXPECT_FALSE(editor->Modified);

    TypeAtLine(editor, 0, " saved");
    EXPECT_EQ(editor->BaseCaption, "Flat.fx *  " + folder);
    EXPECT_EQ(tab(), "Flat *");
    TimerOf(editor)->Fire();
    editor->show();
    editor->activateWindow();
    QApplication::setActiveWindow(editor);
    editor->SynEditor->setFocus();
    QTest::keyClick(editor->SynEditor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(editor->Modified);
    EXPECT_EQ(editor->BaseCaption, "Flat.fx    " + folder);
    EXPECT_EQ(tab(), "Flat");
    EXPECT_EQ(ReadEditorTestFile(File), editor->Text());
    EXPECT_NE(ReadEditorTestFile(File).find("// Flat: one colour. saved\n"), std::string::npos);

    // With AutoCompile up the text on screen is compiled and saved, not the older code.
    editor->SetAutoCompile(false);
    TypeAtLine(editor, 0, " again");
    editor->Save();
    EXPECT_FALSE(editor->Modified);
    EXPECT_EQ(editor->Effect->GetCode(), editor->Text());
    EXPECT_NE(ReadEditorTestFile(File).find("saved again\n"), std::string::npos);

    // Closing asks about text typed with AutoCompile up, too.
    struct TKEditorTestAskSave final : IKPatchUIService {
        bool AskYesNo(const std::string&, const std::string&) override { return false; }
        TKSaveAnswer AskSave(const std::string& FileName, bool) override {
            Asked.push_back(FileName);
            return taCancel;
        }
        std::vector<std::string> Asked;
    } ask;
    TypeAtLine(editor, 0, " unasked");
    SetPatchUIService(&ask);
    EXPECT_FALSE(editor->EffectNode->CanDelete());
    SetPatchUIService(nullptr);
    EXPECT_EQ(ask.Asked, std::vector<std::string>{File});
    editor->Save();

    // A write-protected file stays as it was, and so does the mark.
    ASSERT_EQ(::chmod(File.c_str(), 0444), 0);
    TypeAtLine(editor, 0, " protected");
    editor->Save();
    EXPECT_TRUE(editor->Modified);
    EXPECT_EQ(tab(), "Flat *");
    EXPECT_EQ(ReadEditorTestFile(File).find("protected"), std::string::npos);
    bool logged = false;
    for (const auto& e : FLog->Entries) logged |= e.second.find("seems write protected") != std::string::npos;
    EXPECT_TRUE(logged);
    ::chmod(File.c_str(), 0644);

    // Save As moves the editor to the new file, names beyond ASCII included.
    struct TKEditorTestSaveAs final : IKPatchUIService {
        bool AskYesNo(const std::string&, const std::string&) override { return false; }
        bool AskSaveFileName(const std::string& Folder, std::string& FileName) override {
            FileName = Folder + "Fl\xE4t copy.fx";  // names in memory use the single-byte code page
            return true;
        }
    } ui;
    SetPatchUIService(&ui);
    editor->SaveAs();
    SetPatchUIService(nullptr);
    EXPECT_FALSE(editor->Modified);
    EXPECT_EQ(editor->BaseCaption, "Fl\xE4t copy.fx    " + folder);
    EXPECT_EQ(editor->windowTitle().toStdString(), "Fl\xC3\xA4t copy.fx    " + folder);
    EXPECT_EQ(tab(), "Fl\xE4t copy");
    EXPECT_EQ(ReadEditorTestFile(Folder / "Fl\xC3\xA4t copy.fx"), editor->Text());
}

TEST_F(EffectEditorTest, TextsInEitherEncodingKeepTheirBytesThroughAnEdit) {
    const struct {
        const char* Name;
        const char* Comment;  // "// Gr" + a-umlaut + "n" in the file's encoding
    } cases[] = {{"UTF-8", "// Gr\xC3\xBCn\n"}, {"single-byte code page", "// Gr\xFCn\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteEditorTestText(File, c.Comment + EditorTestEffectCode());
        TKex9EffectEditor* editor = OpenEditor(File);
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->SynEditor->document()->firstBlock().text(), QString::fromUtf8("// Gr\xC3\xBCn"));
        TypeAtLine(editor, 1, " edited");
        TimerOf(editor)->Fire();
        editor->Save();
        EXPECT_EQ(ReadEditorTestFile(File),
                  c.Comment + std::string("// Flat: one colour. edited") +
                      EditorTestEffectCode().substr(EditorTestEffectCode().find('\n')));
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
    }
}

// A file written with "\r\n" line breaks never read back as itself from the
// editor (Qt keeps "\n" alone): closing the untouched editor compiled the
// effect again, marked it modified and asked to save it, at every quit.
TEST_F(EffectEditorTest, AnUntouchedFileOfAnyLineBreaksIsNoChangeWhenItsEditorCloses) {
    struct TKCountingAskSave final : IKPatchUIService {
        bool AskYesNo(const std::string&, const std::string&) override { return false; }
        TKSaveAnswer AskSave(const std::string&, bool) override {
            ++Asked;
            return taCancel;
        }
        int Asked = 0;
    };
    const struct {
        const char* Name;
        const char* Break;
    } cases[] = {{"\\n", "\n"}, {"\\r\\n", "\r\n"}, {"\\r", "\r"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string code;
        for (const char ch : EditorTestEffectCode()) code += ch == '\n' ? std::string(c.Break) : std::string(1, ch);
        WriteEditorTestText(File, code);
        TKex9EffectNode* node = nullptr;
        TKex9EffectEditor* editor = OpenEditor(File, &node);
        ASSERT_TRUE(editor);
        TKCountingAskSave ask;
        SetPatchUIService(&ask);
        EXPECT_TRUE(node->CanDelete());
        EXPECT_EQ(ask.Asked, 0);
        EXPECT_FALSE(editor->Effect->IsModified());
        EXPECT_FALSE(editor->Modified);
        // A typed change is still one.
        TypeAtLine(editor, 0, " typed");
        EXPECT_FALSE(node->CanDelete());
        EXPECT_EQ(ask.Asked, 1);
        SetPatchUIService(nullptr);
        EXPECT_EQ(ReadEditorTestFile(File), code);
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
    }
}

// Counts what the editor asks of the main menu's shortcuts.
class TKEditorTestShortcuts final : public IKShortcutControl {
public:
    void SuspendShortcuts() override { ++Suspended; }
    void ResumeShortcuts() override { ++Resumed; }
    int Suspended = 0, Resumed = 0;
};

TEST_F(EffectEditorTest, TheMenuShortcutsRestWhileTheCodeHasTheFocus) {
    TKEditorTestShortcuts shortcuts;
    SetShortcutControl(&shortcuts);
    {
        TKex9EffectEditor* editor = OpenEditor(File);
        ASSERT_TRUE(editor);
        editor->show();
        QApplication::setActiveWindow(editor);
        editor->SynEditor->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(shortcuts.Suspended, 1);
        EXPECT_EQ(shortcuts.Resumed, 0);
        editor->FindEdit->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(shortcuts.Resumed, 1);
        editor->SynEditor->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(shortcuts.Suspended, 2);
        // The editor goes while the code has the focus: resumed all the same.
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
    }
    EXPECT_EQ(shortcuts.Resumed, 2);
    SetShortcutControl(nullptr);
}

TEST_F(EffectEditorTest, ClicksShowUsageSearchTheWordAndInsertBuiltInFunctions) {
    TKex9EffectEditor* editor = OpenEditor(File);
    ASSERT_TRUE(editor);
    editor->show();
    QApplication::processEvents();
    // Line 36 (1-based): "    return mul(Pos, tWVP);"; a point inside "mul".
    auto pointIn = [&](int Line, int Column) {
        QTextCursor c(editor->SynEditor->document()->findBlockByNumber(Line));
        c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, Column);
        return editor->SynEditor->cursorRect(c).center() + QPoint(2, 0);
    };
    editor->SynEditor->SetTopLine(30);
    QTest::mouseClick(editor->SynEditor->viewport(), Qt::LeftButton, {}, pointIn(35, 11));
    EXPECT_TRUE(editor->FloatingInfo->isVisible());
    EXPECT_EQ(editor->FloatingInfo->Text.rfind("usage: mul(", 0), 0u) << editor->FloatingInfo->Text;
    QTest::mouseMove(editor->SynEditor->viewport(), pointIn(35, 11) + QPoint(0, 30));
    EXPECT_FALSE(editor->FloatingInfo->isVisible());

    // Ctrl + click: the word under the caret is searched.
    QTest::mouseClick(editor->SynEditor->viewport(), Qt::LeftButton, Qt::ControlModifier, pointIn(35, 21));
    EXPECT_EQ(editor->FindEdit->text().toStdString(), "tWVP");
    EXPECT_EQ(editor->CountLabel->text().toStdString(), "1/2");

    // A right click opens the function list; a choice goes in at the caret.
    TKRightClickFunctionList* list = GRightClickFunctionList();
    QTest::mouseClick(editor->SynEditor->viewport(), Qt::RightButton, {}, pointIn(35, 4));
    EXPECT_TRUE(list->Popped);
    list->FunctionChosen("saturate");
    EXPECT_EQ(editor->SynEditor->document()->findBlockByNumber(35).text().toStdString(),
              "    saturatereturn mul(Pos, tWVP);");
    list->ClosePopup();
    // The release that follows a choice opens no new list.
    QTest::mouseRelease(editor->SynEditor->viewport(), Qt::RightButton, {}, pointIn(35, 4));
    EXPECT_FALSE(list->Popped);
}

// --- the live edit on OpenGL ---------------------------------------------------------------------

class EffectEditorGlTest : public EffectEditorTestBase {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;
        EffectEditorTestBase::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
    // The middle of the grid's four quarters (it spans the middle half of the view).
    static std::array<ex9::DWORD, 4> GridQuarters(const et::Image& Picture) {
        auto at = [&](ex9::UINT X, ex9::UINT Y) { return Picture.Pixel(X, Y) & 0xFFFFFFu; };
        return {at(120, 90), at(200, 90), at(120, 150), at(200, 150)};
    }
};

TEST_F(EffectEditorGlTest, APixelShaderTypedIntoTheEditorShowsInTheNextPicture) {
    // Renderer <- a copy of the shipped Texture effect <- Grid, a picture on its texture.
    const std::filesystem::path effectFile = Folder / "Texture.fx";
    std::filesystem::copy_file(std::string(ZARN_TEST_DATA) + "/../../effects/Texture.fx", effectFile);
    const std::string picture = (Folder / "quadrants.png").string();
    WriteTestFile(picture, PngFile(QuadrantPicture(300, 200)));
    Renderer = Add<TKex9RendererNode>();
    SetColor(Renderer, "0,0,0,1");
    TKex9EffectNode* effect = nullptr;
    TKex9EffectEditor* editor = OpenEditor(effectFile.string(), &effect);
    ASSERT_TRUE(editor);
    auto* grid = Add<TKex9GridXNode>();
    ASSERT_TRUE(grid->MeshOut->SetLink(effect->MeshPin, nullptr, true));
    ASSERT_TRUE(effect->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
    auto* texture = Add<TKex9FileTextureNode>();
    texture->FilenamePin->SetString(0, picture);
    ASSERT_TRUE(texture->TextureOutPin->SetLink(effect->GetPinByName("Texture"), nullptr, true));
    Renderer->RequestComponentMode(cmInAWindow);
    EXPECT_EQ(GridQuarters(Shoot("live-edit-texture")),
              (std::array<ex9::DWORD, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));

    ReplaceText(editor, "return tex2D(Samp, In.TexCd);", "return float4(1, 0, 0, 1);");
    EXPECT_EQ(GridQuarters(Shoot("live-edit-typed")),
              (std::array<ex9::DWORD, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}))
        << "nothing compiles before the pause runs out";
    TimerOf(editor)->Fire();
    ASSERT_TRUE(effect->Effect->IsCompiled()) << effect->Effect->GetErrorText();
    EXPECT_EQ(GridQuarters(Shoot("live-edit-red")),
              (std::array<ex9::DWORD, 4>{0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}));
    EXPECT_EQ(WindowOf(Renderer)->Target.Last().Pixel(10, 10) & 0xFFFFFFu, 0u)
        << "the background around the grid";

    // A broken edit: the red effect keeps drawing, the errors are listed.
    ReplaceText(editor, "return float4(1, 0, 0, 1);", "return float4(0, 1, 0, 1)");
    TimerOf(editor)->Fire();
    EXPECT_FALSE(effect->Effect->IsCompiled());
    EXPECT_GE(editor->ErrorList->count(), 1);
    EXPECT_EQ(GridQuarters(Shoot("live-edit-broken")),
              (std::array<ex9::DWORD, 4>{0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}));
    SavePicture(editor, "live-edit-editor");
    // Nothing was saved behind the user's back.
    EXPECT_NE(ReadEditorTestFile(effectFile).find("tex2D(Samp, In.TexCd)"), std::string::npos);
}

}  // namespace
}  // namespace zarn::test
