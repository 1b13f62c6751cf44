// The node browser's two menus: what they list and how, what hovering and
// clicking hand on, and where the pop-up goes near a monitor's edges.
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "ViewFixture.h"
#include "core/node/NodeNames.h"
#include "editor/QtText.h"

namespace zarn::test {
namespace {

class TKBrowserAddNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
        TKBasicNode::GetNodeInfo(Self, Info);
        Info.Help = "Adds the inputs.";
    }
    using TKNode::TKNode;
};

// A versioned node.
class TKBlurNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Blur"; }
    static std::string GetCategory(const TKNodeClass&) { return "Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
        TKBasicNode::GetNodeInfo(Self, Info);
        Info.Version = "DX9";
    }
    static std::string GetClassFullName(const TKNodeClass&) { return "Blur (Texture DX9)"; }
    using TKNode::TKNode;
};

// A name that would break a menu written as markup text.
class TKBraceNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "B{r}a\\ce<i>"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    using TKNode::TKNode;
};

class NodeBrowserTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        GNodeFactory->Register<TKBrowserAddNode>();
        GNodeFactory->Register<TKBlurNode>();
        GNodeFactory->Register<TKBraceNode>();
        SavedMonitor = TKFloatingListBox::MonitorRectAt;
        SavedWorkArea = GWorkAreaAt;
        SavedCursor = TKRightClickNodeList::CursorPos;
        TKFloatingListBox::MonitorRectAt = [](const QPoint&) { return QRect(0, 0, 1000, 800); };
        GWorkAreaAt = [](const QPoint&) { return QRect(0, 0, 1000, 760); };
        TKRightClickNodeList::CursorPos = [this] { return Cursor; };
    }
    void TearDown() override {
        TKFloatingListBox::MonitorRectAt = SavedMonitor;
        GWorkAreaAt = SavedWorkArea;
        TKRightClickNodeList::CursorPos = SavedCursor;
        ViewTest::TearDown();
    }
    // The colour of the character at Text's first occurrence.
    static QColor ColourOf(TKScrollingMenu* Menu, const QString& Text) {
        QTextCursor at = Menu->Memo->document()->find(Text);
        if (at.isNull()) return {};
        QTextCursor c(Menu->Memo->document());
        c.setPosition(at.selectionStart() + 1);
        return c.charFormat().foreground().color();
    }
    static QString FamilyOf(TKScrollingMenu* Menu, const QString& Text) {
        QTextCursor at = Menu->Memo->document()->find(Text);
        if (at.isNull()) return {};
        QTextCursor c(Menu->Memo->document());
        c.setPosition(at.selectionStart() + 1);
        return c.charFormat().font().family();
    }
    static void HoverAt(TKScrollingMenu* Menu, const QString& Text) {
        const QRect r = Menu->CharacterRect(Text);
        ASSERT_FALSE(r.isEmpty()) << Text.toStdString();
        Menu->MemoMouseMove(r.center());
    }
    std::function<QRect(const QPoint&)> SavedMonitor;
    std::function<QRect(const QPoint&)> SavedWorkArea;
    std::function<QPoint()> SavedCursor;
    QPoint Cursor;
};

TEST_F(NodeBrowserTest, TheCategoryMenuShowsSymbolsVersionsInGreyAndNamesAsTheyAre) {
    TKRightClickNodeList* browser = GRightClickNodeList();
    TKScrollingMenu* menu = browser->CategoryMenu;
    // One section per category, in the factory's order.
    std::vector<QString> categories;
    for (std::int32_t i = 0; i < GNodeFactory->Categories.Count(); ++i)
        categories.push_back(AnsiToQString(GNodeFactory->Categories.Get(i)));
    EXPECT_EQ(menu->Sections, categories);
    const QString text = menu->PlainText();
    // Every node once: "+" under Value, Blur with its version only.
    EXPECT_TRUE(text.contains(QStringLiteral("\n+   ")));
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("(^|\\s)Add(\\s|$)"))));
    EXPECT_EQ(text.count(QStringLiteral("Blur")), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Blur (DX9)")));
    EXPECT_EQ(FamilyOf(menu, QStringLiteral("+")), QStringLiteral("Verdana"));
    EXPECT_EQ(ColourOf(menu, QStringLiteral("(DX9)")), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(ColourOf(menu, QStringLiteral("Blur")), QColor(Qt::black));
    // Braces, backslashes and angle brackets stay text.
    EXPECT_TRUE(text.contains(QStringLiteral("B{r}a\\ce<i>")));
    for (const auto& [name, category] : {std::pair{"Value", "+"}, std::pair{"Texture", "Blur"}}) {
        const int heading = text.indexOf(QString::fromLatin1(name) + QLatin1Char('\n'));
        ASSERT_GE(heading, 0) << name;
        EXPECT_GT(text.indexOf(QString::fromLatin1(category), heading), heading);
    }

    // The alphabetic menu: operators under "...", the rest by letter with the whole bracket grey.
    TKScrollingMenu* alpha = browser->AlphabeticMenu;
    EXPECT_EQ(alpha->Sections.front(), QStringLiteral("..."));
    EXPECT_EQ(alpha->Sections.size(), 27u);
    const QString letters = alpha->PlainText();
    EXPECT_TRUE(letters.startsWith(QStringLiteral("...\n+ (Value)")));
    EXPECT_EQ(ColourOf(alpha, QStringLiteral("(Texture DX9)")), QColor(0x80, 0x80, 0x80));
    EXPECT_GT(letters.indexOf(QStringLiteral("Blur (Texture DX9)")), letters.indexOf(QStringLiteral("B\n")));
}

TEST_F(NodeBrowserTest, HoveringNamesTheFullNodeAndAClickHandsItOn) {
    TKRightClickNodeList* browser = GRightClickNodeList();
    TKScrollingMenu* menu = browser->CategoryMenu;
    std::vector<QString> chosen;
    browser->OnChoose = [&](const QString& Text) { chosen.push_back(Text); };
    menu->PopupAt(QPoint(100, 100));
    HoverAt(menu, QStringLiteral("+"));
    EXPECT_EQ(menu->HoverWord, QStringLiteral("+"));
    EXPECT_EQ(menu->ChosenText, QStringLiteral("+ (Value)"));
    EXPECT_TRUE(menu->Memo->textCursor().hasSelection());
    // The help text after the rest.
    menu->TimerTimer();
    EXPECT_EQ(menu->HelpText, "Adds the inputs.");
    // A heading is no entry: nothing changes.
    HoverAt(menu, QStringLiteral("Texture"));
    EXPECT_EQ(menu->ChosenText, QStringLiteral("+ (Value)"));
    // A versioned entry gets its category back in the bracket.
    HoverAt(menu, QStringLiteral("Blur"));
    EXPECT_EQ(menu->ChosenText, QStringLiteral("Blur (Texture DX9)"));
    EXPECT_TRUE(menu->HelpText.empty());
    menu->MemoMouseDown(Qt::LeftButton);
    menu->MemoMouseDown(Qt::RightButton);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], QStringLiteral("Blur (Texture DX9)"));
    EXPECT_EQ(chosen[1], QString());
    // The choice names a creatable node once the symbol is translated.
    EXPECT_TRUE(GNodeFactory->CanCreate("Add (Value)"));
    EXPECT_EQ(SymbolToOperatorName("+"), "Add");

    TKScrollingMenu* alpha = browser->AlphabeticMenu;
    alpha->PopupAt(QPoint(400, 100));
    HoverAt(alpha, QStringLiteral("Blur"));
    EXPECT_EQ(alpha->ChosenText, QStringLiteral("Blur (Texture DX9)"));
    Shot(menu, "node-browser-category");
    Shot(alpha, "node-browser-alphabetic");
}

TEST_F(NodeBrowserTest, ThePopupKeepsTheMenusOnTheMonitorAndAboveTheTaskBar) {
    TKRightClickNodeList* browser = GRightClickNodeList();
    const int w = browser->AlphabeticMenu->width(), h = browser->AlphabeticMenu->height();
    Cursor = QPoint(990, 790);
    browser->PopupAt(Cursor);
    EXPECT_TRUE(browser->Popped);
    EXPECT_EQ(browser->AnchorX, 1000 - w - 2);
    EXPECT_EQ(browser->AnchorY, 800 - 40 - h / 2);
    // The cursor right of the anchor: the alphabetic menu, right of it.
    browser->SwitchMenus();
    EXPECT_FALSE(browser->ShowingCategory);
    EXPECT_TRUE(browser->AlphabeticMenu->isVisible());
    EXPECT_EQ(browser->AlphabeticMenu->x(), browser->AnchorX + 2);
    // Left of it: the category menu, its right edge 2 pixels left of the anchor.
    Cursor = QPoint(browser->AnchorX - 1, 500);
    browser->SwitchMenus();
    EXPECT_TRUE(browser->ShowingCategory);
    EXPECT_FALSE(browser->AlphabeticMenu->isVisible());
    EXPECT_EQ(browser->CategoryMenu->x() + browser->CategoryMenu->width(), browser->AnchorX - 2);
    // Near the top left: the anchor moves inside.
    browser->PopupAt(QPoint(5, 5));
    EXPECT_EQ(browser->AnchorX, w + 2);
    EXPECT_EQ(browser->AnchorY, h / 2);
    browser->ClosePopup();
    EXPECT_FALSE(browser->Popped);
    EXPECT_FALSE(browser->CategoryMenu->isVisible());
}

}  // namespace
}  // namespace zarn::test
