// The function reference popup: what it reads from a reference file, how a
// file out of alphabetical order is cut, what a broken file leaves, and the
// usage text a hovered function shows.
#include <fstream>

#include "ViewFixture.h"
#include "editor/FunctionList.h"

namespace zarn::test {
namespace {

class FunctionListTest : public ViewTest {
protected:
    // A reference file of the named functions, indented as people write it.
    std::string Reference(const std::string& Name, std::initializer_list<const char*> Functions,
                          const std::string& Extra = std::string()) {
        std::string text = "<?xml version=\"1.0\"?>\n<REF>\n  <FUNCTIONREFERENCE>\n";
        for (const char* f : Functions)
            text += std::string("    <F>\n      <N>") + f + "</N>\n      <U>" + f + "(x)</U>\n      <D>About " + f +
                    ".</D>\n    </F>\n";
        text += Extra + "  </FUNCTIONREFERENCE>\n</REF>\n";
        return Write(Name, text);
    }
    std::string Write(const std::string& Name, const std::string& Text) {
        const std::string file = FFolder + "/" + Name;
        std::ofstream(file, std::ios::binary) << Text;
        return file;
    }
    static QRect At(TKScrollingMenu* Menu, const QString& Text) { return Menu->CharacterRect(Text); }
};

TEST_F(FunctionListTest, FunctionsStandUnderTheirLettersUntilTheOrderBreaks) {
    TKRightClickFunctionList sorted(nullptr, Reference("a.hgl", {"abs", "acos", "clip", "ddx"}));
    ASSERT_EQ(sorted.Functions.size(), 4u);
    EXPECT_EQ(sorted.Menu->Sections, (std::vector<QString>{"A", "C", "D"}));
    EXPECT_EQ(sorted.Menu->PlainText(), QStringLiteral("A\nabs    acos    \nC\nclip    \nD\nddx    "));

    TKRightClickFunctionList unsorted(nullptr, Reference("b.hgl", {"abs", "ddx", "clip", "cos"}));
    EXPECT_EQ(unsorted.Menu->Sections, (std::vector<QString>{"A", "D"}));
    EXPECT_FALSE(unsorted.Menu->PlainText().contains(QStringLiteral("clip")));
    EXPECT_FALSE(unsorted.Menu->PlainText().contains(QStringLiteral("cos")));
}

TEST_F(FunctionListTest, HoveringShowsTheUsageAndAClickHandsTheNameOn) {
    TKRightClickFunctionList list(nullptr, Reference("a.hgl", {"abs", "acos", "clip"}));
    EXPECT_EQ(list.GetUsageText("acos"), "usage: acos(x)\r\n\r\nAbout acos.");
    EXPECT_EQ(list.GetUsageText("ACOS"), "");
    QString chosen;
    list.OnChoose = [&](const QString& Text) { chosen = Text; };
    list.PopupAt(QPoint(100, 100));
    EXPECT_TRUE(list.Popped);
    list.Menu->MemoMouseMove(At(list.Menu, QStringLiteral("clip")).center());
    list.Menu->TimerTimer();
    EXPECT_EQ(list.Menu->HelpText, "usage: clip(x)\r\n\r\nAbout clip.");
    list.Menu->MemoMouseDown(Qt::LeftButton);
    EXPECT_EQ(chosen, QStringLiteral("clip"));
    list.ClosePopup();
    EXPECT_FALSE(list.Menu->isVisible());
}

TEST_F(FunctionListTest, ABrokenFileLeavesOutWhatItCannotReadAndTheProgramGoesOn) {
    // An entry of two parts is left out with a warning; comments are no entries.
    const std::string partial =
        Reference("c.hgl", {"abs", "cos"}, "    <!-- a remark -->\n    <F><N>dot</N><U>dot(a, b)</U></F>\n");
    TKRightClickFunctionList list(nullptr, partial);
    ASSERT_EQ(list.Functions.size(), 2u);
    EXPECT_EQ(list.Functions[1].Name, "cos");
    EXPECT_TRUE(LoggedWarning(partial + ": function 3 has no name, usage and description; left out"));

    const std::string broken = Write("d.hgl", "<REF><FUNCTIONREFERENCE><F><N>abs</N>");
    TKRightClickFunctionList none(nullptr, broken);
    EXPECT_TRUE(none.Functions.empty());
    EXPECT_TRUE(none.Menu->Sections.empty());

    const std::string missing = FFolder + "/nothing.hgl";
    TKRightClickFunctionList absent(nullptr, missing);
    EXPECT_TRUE(absent.Functions.empty());
    EXPECT_TRUE(LoggedWarning("File " + missing + " not found"));
    absent.PopupAt(QPoint(10, 10));
    EXPECT_TRUE(absent.Popped);
}

TEST_F(FunctionListTest, TheProgramsOwnReferenceListsEveryFunction) {
    const std::vector<TKhlslMethod> functions = ReadFunctionReference(ZARN_TESTS_DIR "/../effects/hlsl.hgl");
    ASSERT_GT(functions.size(), 50u);
    TKRightClickFunctionList list(nullptr, ZARN_TESTS_DIR "/../effects/hlsl.hgl");
    const QString text = list.Menu->PlainText();
    for (const TKhlslMethod& f : functions)
        EXPECT_TRUE(text.contains(QString::fromStdString(f.Name) + QStringLiteral("    "))) << f.Name;
    for (const TKhlslMethod& f : functions) EXPECT_FALSE(f.Usage.empty() || f.Description.empty()) << f.Name;
    list.PopupAt(QPoint(20, 20));
    list.Menu->MemoMouseMove(At(list.Menu, QStringLiteral("lerp")).center());
    Shot(list.Menu, "function-list");
}

}  // namespace
}  // namespace zarn::test
