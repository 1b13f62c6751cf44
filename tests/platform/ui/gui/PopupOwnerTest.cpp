// Pop-ups bound to the widget they serve, on Qt's offscreen platform: which
// moments write what a pop-up holds (its Commit) before it closes, and which
// only close it, so that nothing is written into a window that goes.
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "QtTestApp.h"
#include "platform/ui/PopupOwner.h"

namespace zarn::test {
namespace {

class PopupOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtTestApp();
        Form = std::make_unique<QWidget>();
        Inside = new QWidget(Form.get());
        Other = std::make_unique<QWidget>();
    }
    void TearDown() override {
        for (const void* key : {&FInForm, &FInOther}) UnbindPopup(key);
    }
    // Binds a pop-up (a key of the fixture's) to Owner; what runs is logged.
    void Bind(const void* Key, QWidget* Owner, const std::string& Name, bool Follows = true) {
        BindPopup(
            Key, Owner, [this, Name] { Log += Name + " closes;"; }, Follows,
            [this, Name] { Log += Name + " commits;"; });
    }

public:
    // A window with a widget in it, and another window.
    std::unique_ptr<QWidget> Form;
    QWidget* Inside = nullptr;
    std::unique_ptr<QWidget> Other;
    std::string Log;
    int FInForm = 0, FInOther = 0;
};

TEST_F(PopupOwnerTest, TheUsersMomentsCommitFirstAndTheOthersOnlyClose) {
    struct TKMoment {
        const char* Name;
        std::function<void(PopupOwnerTest&)> Act;
        const char* Expected;
    };
    const TKMoment moments[] = {
        {"the user closes, hides or changes the mode of its window",
         [](PopupOwnerTest& T) { ClosePopupsOf(T.Form.get()); }, "form commits;form closes;"},
        {"its window goes in the middle of something else", [](PopupOwnerTest& T) { DropPopupsOf(T.Form.get()); },
         "form closes;"},
        {"another window becomes active", [](PopupOwnerTest& T) { ClosePopupsOutside(T.Other.get()); },
         "form commits;form closes;"},
        {"its own window becomes active", [](PopupOwnerTest& T) { ClosePopupsOutside(T.Form.get()); }, ""},
        {"the program quits", [](PopupOwnerTest&) { CloseAllPopups(); },
         "form commits;form closes;other commits;other closes;"},
    };
    for (const TKMoment& moment : moments) {
        SCOPED_TRACE(moment.Name);
        Log.clear();
        Bind(&FInForm, Inside, "form");
        Bind(&FInOther, Other.get(), "other", false);
        moment.Act(*this);
        EXPECT_EQ(Log, moment.Expected);
        UnbindPopup(&FInForm);
        UnbindPopup(&FInOther);
    }
}

TEST_F(PopupOwnerTest, AnOwnerFreedOnlyClosesAndIsNoLongerAskedToCommit) {
    Bind(&FInForm, Inside, "form");
    delete Inside;
    EXPECT_EQ(Log, "form closes;");
    Log.clear();
    ClosePopupsOf(Form.get());
    CloseAllPopups();
    EXPECT_EQ(Log, "");
    EXPECT_EQ(PopupOwner(&FInForm), nullptr);
}

TEST_F(PopupOwnerTest, ACommitThatEndsThePopUpItselfClosesItOnce) {
    // Typing ends itself when it is written (the text edit hides and unbinds).
    BindPopup(
        &FInForm, Inside, [this] { Log += "closes;"; }, false,
        [this] {
            Log += "commits;";
            UnbindPopup(&FInForm);
        });
    ClosePopupsOf(Form.get());
    ClosePopupsOf(Form.get());
    EXPECT_EQ(Log, "commits;closes;");
}

}  // namespace
}  // namespace zarn::test
