// The console window of Renderer (TTY) on Qt's offscreen platform: its line rules over
// the text control, the line limit, log echo, the cell console while full screen, and
// the picture it hands over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QTextBlock>
#include <QTextLayout>
#include <cstdlib>
#include <memory>

#include "../unit/TtyNodeFixture.h"
#include "core/runtime/Log.h"
#include "nodes/tty/window/TTYConsoleWindow.h"
#include "utils/AnsiText.h"

namespace zarn::test {
namespace {

class TtyConsoleWindowTest : public TtyNodesTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zarn_nodes_tty_gui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        TtyNodesTest::SetUp();
        RegisterTTYRendererWindow();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        UnregisterTTYRendererWindow();
        TtyNodesTest::TearDown();
        App.reset();
    }
    TKConsole* OpenConsole() {
        Renderer = OpenTty();
        return dynamic_cast<TKConsole*>(Renderer->Component);
    }
    static QStringList Lines(TKConsole* C) { return C->Text()->toPlainText().split('\n'); }
    std::unique_ptr<QApplication> App;
    TKTTYRendererNode* Renderer = nullptr;
};

// One console operation of a script: 'W' Write, 'L' AddLine, 'P' WritePage.
struct TtyOp {
    char Kind;
    std::string Text;
};

void RunTtyScript(IKTTYConsole* C, const std::vector<TtyOp>& Ops) {
    for (const TtyOp& op : Ops) {
        if (op.Kind == 'W') C->Write(op.Text);
        else if (op.Kind == 'L') C->AddLine(op.Text);
        else C->WritePage(op.Text);
    }
}

TEST_F(TtyConsoleWindowTest, WrittenTextFollowsTheConsolesLineRules) {
    const struct {
        const char* Name;
        std::vector<TtyOp> Ops;
        QStringList Lines;
    } cases[] = {
        {"writes continue the line", {{'W', "a"}, {'W', "b"}}, {"ab"}},
        {"CR LF breaks", {{'L', "s"}, {'W', "x\r\ny\r\nz"}}, {"sx", "y", "z"}},
        {"lone CR and LF", {{'W', "a\rb\nc"}}, {"a", "b", "c"}},
        {"a trailing break adds no line", {{'W', "p\r\n"}, {'W', "q"}}, {"pq"}},
        {"lines follow lines", {{'L', "one"}, {'L', "two"}}, {"one", "two"}},
        {"an empty page clears", {{'L', "one"}, {'P', ""}}, {""}},
        {"a page replaces the lines", {{'L', "one"}, {'P', "p1\r\np2"}}, {"p1", "p2"}},
        {"a page then a line", {{'P', "page"}, {'L', "line"}}, {"page", "line"}},
        {"an empty page then lines", {{'P', ""}, {'L', "one"}, {'L', "two"}}, {"one", "two"}},
        {"program text is 8-bit", {{'W', "caf\xE9"}}, {QString::fromUtf8("caf\xC3\xA9")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKConsole* console = OpenConsole();
        ASSERT_NE(console, nullptr);
        console->SetLogEcho(false);
        RunTtyScript(console, c.Ops);
        EXPECT_EQ(Lines(console), c.Lines);
        Remove(Renderer);
    }
}

// The rows the text control shows for block B, break marks left out. The block's
// text is taken once: QTextBlock::text makes a copy of the whole line each time,
// and taken for every row it made this helper (not the console) quadratic in the
// line, minutes for 200,000 characters on a loaded machine.
QStringList TtyShownRows(QPlainTextEdit* Edit, const QTextBlock& B) {
    Edit->document()->documentLayout()->blockBoundingRect(B);  // lays the block out
    QStringList rows;
    const QTextLayout* layout = B.layout();
    const QString text = B.text();
    for (int i = 0; i < layout->lineCount(); ++i)
        rows << text.mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()).remove(QChar(0x200B));
    return rows;
}

// The rows the control's wrapping gives Text at Width, laid out on its own.
QStringList TtyPlainRows(QPlainTextEdit* Edit, const QString& Text, qreal Width) {
    QTextLayout layout(Text, Edit->font());
    layout.setTextOption(Edit->document()->defaultTextOption());
    QStringList rows;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(Width);
        rows << Text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return rows;
}

// One 200,000-character word used to cost seconds a frame to wrap (the control walked
// it to its end for every row). However it is written, the line keeps its text and
// wraps into the rows the control gives it on its own: words to the next row, a word
// wider than the view broken where the view ends. The word is 20,000 characters long
// here, five times the length from which the console marks its breaks;
// ZARN_TTY_LONG_WORD sets another (the "long" label runs 200,000).
TEST_F(TtyConsoleWindowTest, AVeryLongLineKeepsItsTextAndWrapsAsTheControlWrapsIt) {
    int length = 20000;
    if (const char* text = std::getenv("ZARN_TTY_LONG_WORD"); text != nullptr && std::atoi(text) > 0)
        length = std::atoi(text);
    std::string word;
    for (int i = 0; i < length; ++i) word += char('a' + i % 26);
    const std::string line = "lead " + word + " then-more words " + word.substr(0, 5000) + " tail";
    const std::size_t split = line.size() * 9 / 20;  // inside the word
    const struct {
        const char* Name;
        std::vector<TtyOp> Ops;
    } cases[] = {
        {"one line", {{'L', "before"}, {'L', line}}},
        {"written in pieces that split the word", {{'L', "before"}, {'L', line.substr(0, split)}, {'W', line.substr(split)}}},
        {"a page", {{'P', "before\r\n" + line + "\r\nafter"}}},
    };
    // Laid out on its own once (the slow way): every case has the same view.
    QStringList plainRows;
    qreal plainWidth = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKConsole* console = OpenConsole();
        console->SetLogEcho(false);
        console->resize(437, 253);
        console->show();
        QApplication::processEvents();
        RunTtyScript(console, c.Ops);
        QApplication::processEvents();
        const QStringList lines = console->PlainText().split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], "before");
        EXPECT_TRUE(lines[1] == QString::fromStdString(line)) << lines[1].size() << " characters";
        const QTextBlock block = console->Text()->document()->firstBlock().next();
        const QStringList shown = TtyShownRows(console->Text(), block);
        ASSERT_GT(shown.size(), 1);
        const qreal width = block.layout()->lineAt(0).width();
        if (width != plainWidth) plainRows = TtyPlainRows(console->Text(), QString::fromStdString(line), plainWidth = width);
        EXPECT_TRUE(shown == plainRows) << shown.size() << " rows, " << plainRows.size() << " on its own";
        // A copy leaves the marks out.
        console->Text()->selectAll();
        console->Text()->copy();
        EXPECT_EQ(QApplication::clipboard()->text().size(), console->PlainText().size());
        Remove(Renderer);
    }
}

TEST_F(TtyConsoleWindowTest, TheConsoleKeepsTheNewest5000Lines) {
    TKConsole* console = OpenConsole();
    console->SetLogEcho(false);
    for (int i = 0; i <= 5000; ++i) console->AddLine(std::to_string(i));
    EXPECT_EQ(console->Text()->document()->blockCount(), 5000);
    EXPECT_EQ(console->Text()->document()->firstBlock().text(), "1");
    EXPECT_EQ(console->Text()->document()->lastBlock().text(), "5000");
}

TEST_F(TtyConsoleWindowTest, LogEntriesAreEchoedAsLinesInTheLogsFormatWhileLogMessagesIsOn) {
    TKConsole* console = OpenConsole();
    Frame();
    ASSERT_TRUE(console->LogEcho());
    console->WritePage("");
    GLog->Warning("disk \xE9 full");
    // The log's own line: time, severity marker and text.
    const TKLogEntry entry("disk \xE9 full", cmlWarning, 0, 0);
    const std::string expected = AnsiToUtf8(" " + entry.GetSeverityMarker() + " : disk \xE9 full");
    const std::string last = console->Text()->document()->lastBlock().text().toStdString();
    EXPECT_EQ(last.substr(last.size() - std::min(last.size(), expected.size())), expected);
    EXPECT_EQ(last.size() - expected.size(), entry.GetTimeText().size());
    Renderer->LogMessagesPin->SetValuesText("0");
    Frame();
    const int before = console->Text()->document()->blockCount();
    GLog->Warning("not shown");
    EXPECT_EQ(console->Text()->document()->blockCount(), before);
}

TEST_F(TtyConsoleWindowTest, FullScreenWritesToTheCellConsoleUntilItLeavesFullScreen) {
    TKConsole* console = OpenConsole();
    console->SetLogEcho(false);
    console->AddLine("kept");
    Renderer->RequestComponentMode(cmFullScreen);
    ASSERT_NE(console->SystemConsole(), nullptr);
    EXPECT_FALSE(console->isVisible());
    EXPECT_FALSE(console->SystemConsole()->CursorVisible);
    CellConsole* cells = console->SystemConsole();
    console->AddLine("one\atwo");
    console->Write("x");
    EXPECT_EQ(cells->Row(0), "one two");
    EXPECT_EQ(cells->Row(1), "x");
    if (const char* dir = std::getenv("ZARN_PICTURES")) {
        console->SystemConsoleWindow()->resize(640, 400);
        console->SystemConsoleWindow()->grab().save(QString::fromStdString(std::string(dir) + "/tty-cells.png"));
    }
    // A page clears the cell console, not the control.
    console->WritePage("");
    EXPECT_EQ(cells->Row(0), "");
    EXPECT_EQ(Lines(console), (QStringList{"kept", "one\atwox"}));
    // Alt+Enter in the cell console queues a buffer-size record; the next frame closes it.
    QKeyEvent altEnter(QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier);
    QApplication::sendEvent(console->SystemConsoleWindow(), &altEnter);
    EXPECT_NE(console->SystemConsole(), nullptr);
    Frame();
    EXPECT_EQ(console->SystemConsole(), nullptr);
    EXPECT_FALSE(console->FullScreenOn());
}

TEST_F(TtyConsoleWindowTest, TheTextControlsMouseReachesTheRenderersOutputs) {
    TKConsole* console = OpenConsole();
    console->resize(200, 100);
    console->show();
    QApplication::processEvents();
    QWidget* view = console->Text()->viewport();
    const QPointF at = view->mapFrom(console, QPointF(150, 25));
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    EXPECT_TRUE(Renderer->LeftButtonPin->GetBoolean(0));
    EXPECT_NEAR(Renderer->XPin->GetValue(0), 0.5, 0.02);  // -1 .. 1 across the window
    EXPECT_NEAR(Renderer->YPin->GetValue(0), 0.5, 0.03);  // y up
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    EXPECT_FALSE(Renderer->LeftButtonPin->GetBoolean(0));
}

TEST_F(TtyConsoleWindowTest, GdiOutHandsOverThePictureTheTextControlShows) {
    TKConsole* console = OpenConsole();
    console->SetLogEcho(false);
    console->resize(120, 60);
    console->show();
    for (const char* line : {"one", "two", "three"}) console->AddLine(line);
    QApplication::processEvents();
    const QImage shown = console->GrabText().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shown.isNull());
    // Some text pixels in silver on black.
    int lit = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) lit += qGray(shown.pixel(x, y)) > 100;
    EXPECT_GT(lit, 20);
    TKex9Device* device = Gex9Base->AddManualDevice();
    ASSERT_TRUE(device && device->Device);
    auto texture = GdiManagedTexture(device, 64, 32, ex9::D3DFMT_X8R8G8B8);
    Renderer->RenderToTexture(texture->GetDeviceTexture(device));
    const std::vector<ex9::D3DCOLOR> texels = GdiTexels(texture->GetDeviceTexture(device));
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) wrong += (texels[std::size_t(y) * 64 + x] & 0xFFFFFF) != (shown.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0);
}

TEST_F(TtyConsoleWindowTest, ThreeLinesOnAFreshPageMatchTheCommittedPicture) {
    // The patch of tests/data/pictures/tty.znp, which patch-shot --renderer draws the same.
    TKConsole* console = OpenConsole();
    console->resize(437, 253);
    Renderer->LogMessagesPin->SetValuesText("0");
    auto* group = Add<TKTTYGroupNode>();
    ASSERT_TRUE(group->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
    auto* page = TtyLayer<TKTTYWritePageNode>("");
    auto* lines = TtyLayer<TKTTYWriteLnNode>("one,two,three");
    ASSERT_TRUE(page->LayerPin->SetLink(group->LayerPins->GetPin(0), nullptr, true));
    ASSERT_TRUE(lines->LayerPin->SetLink(group->LayerPins->GetPin(1), nullptr, true));
    for (int i = 0; i < 2; ++i) {
        QApplication::processEvents();
        Frame();
    }
    QApplication::processEvents();
    EXPECT_EQ(Lines(console), (QStringList{"one", "two", "three"}));
    // Drawn in DejaVu Sans Mono (fonts-dejavu-core) without Lucida Console,
    // whatever "monospace" names on the machine (Noto Sans Mono with
    // fonts-noto-mono).
    const std::string family = QFontInfo(console->Text()->font()).family().toStdString();
    EXPECT_TRUE(QFontInfo(console->Text()->font()).fixedPitch()) << family;
    EXPECT_TRUE(family == "Lucida Console" || family == "DejaVu Sans Mono") << "drawn in " << family;
    const QImage shot = console->GrabText().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("ZARN_PICTURES")) shot.save(QString::fromStdString(std::string(dir) + "/tty.png"));
    const QImage golden =
        QImage(QString::fromStdString(std::string(ZARN_TEST_DATA) + "/pictures/tty.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    // The caret may or may not be drawn; glyph rasters may differ by a few pixels
    // between FreeType versions. The three words cover some 150 pixels.
    int differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) differing += (shot.pixel(x, y) ^ golden.pixel(x, y)) & 0xFFFFFF ? 1 : 0;
    EXPECT_LT(differing, 60) << differing << " pixels differ in font " << family
                             << " (ZARN_PICTURES=<folder> writes the picture there)";
}

}  // namespace
}  // namespace zarn::test
