// The Ctrl+Tab window list.
#include <QAction>
#include <QKeyEvent>
#include <QTest>
#include <map>

#include "EditorFixture.h"
#include "editor/dialogs/WindowListForm.h"

namespace zarn::test {
namespace {

class TKShowRecorder : public IKEditorHooks {
public:
    bool IsPatchWindow(TKDockForm*) override { return false; }
    bool IsRendererWindow(TKDockForm*) override { return false; }
    bool ShowsPatchClass(TKDockForm*, TKPatchClass*) override { return false; }
    void AttachTempComponents(TKDockForm*) override {}
    void HideInfo() override {}
    void BringApplicationToFront() override {}
    void RestoreDefaultCursor() override {}
    void RunMainMenuAction(std::string_view) override {}
    void QuitExecute() override {}
    void ShowForm(TKDockForm* Form) override { Shown.push_back(Form); }
    void RefreshNodeBrowser() override {}
    std::vector<TKDockForm*> Shown;
};

TEST_F(EditorTest, CtrlTabCyclesPatchWindowsASeparatorAndTheOtherWindows) {
    int storage[5] = {};
    std::map<TKDockForm*, QString> captions;
    const char* names[] = {"a.znp", "b.znp", "c.znp", "Renderer0", "Renderer1"};
    for (int i = 0; i < 5; ++i) {
        auto* form = reinterpret_cast<TKDockForm*>(&storage[i]);
        captions[form] = names[i];
        GGlobals->DockForms.Add(form);
        if (i < 3) GGlobals->PatchWindows.Add(form);
    }
    TKWindowListForm::CaptionOf = [&](TKDockForm* Form) { return captions[Form]; };
    TKShowRecorder hooks;
    SetEditorHooks(&hooks);

    TKWindowListForm list;
    list.SelectNext();
    ASSERT_TRUE(list.isVisible());
    ASSERT_EQ(list.List->count(), 6);
    EXPECT_EQ(list.List->item(3)->text(), "");
    EXPECT_EQ(list.List->item(4)->text(), "Renderer0");
    EXPECT_EQ(list.List->currentRow(), 0);
    EXPECT_EQ(list.height(), 6 * 13);
    EXPECT_GE(list.width(), 100);
    for (int i = 0; i < 3; ++i) list.SelectNext();
    EXPECT_EQ(list.List->currentRow(), 3);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(list.List, &release);
    EXPECT_FALSE(list.isVisible());
    EXPECT_TRUE(hooks.Shown.empty());

    // Upwards from the first row to the last; a release there shows that window.
    list.SelectNext();
    list.SelectPrevious();
    EXPECT_EQ(list.List->currentRow(), 5);
    QApplication::sendEvent(list.List, &release);
    ASSERT_EQ(hooks.Shown.size(), 1u);
    EXPECT_EQ(hooks.Shown[0], reinterpret_cast<TKDockForm*>(&storage[4]));

    SetEditorHooks(nullptr);
    TKWindowListForm::CaptionOf = nullptr;
    GGlobals->DockForms.Clear();
    GGlobals->PatchWindows.Clear();
}

// Holding Ctrl and pressing Tab again did not move the selection and the
// release of Ctrl chose nothing: the keys went to the window under the list
// (where the menu's Ctrl+Tab shortcut is) or to the list's own focus chain.
// Wherever the keys arrive while the list shows, Tab steps and the release
// chooses; the window's shortcut does not step a second time.
TEST_F(EditorTest, CtrlTabKeysStepTheListWhereverTheFocusIs) {
    int storage[3] = {};
    std::map<TKDockForm*, QString> captions;
    for (int i = 0; i < 3; ++i) {
        auto* form = reinterpret_cast<TKDockForm*>(&storage[i]);
        captions[form] = QString("p%1.znp").arg(i);
        GGlobals->DockForms.Add(form);
        GGlobals->PatchWindows.Add(form);
    }
    TKWindowListForm::CaptionOf = [&](TKDockForm* Form) { return captions[Form]; };
    TKShowRecorder hooks;
    SetEditorHooks(&hooks);

    QWidget patchWindow;
    TKWindowListForm list;
    int shortcutSteps = 0;
    auto* tab = new QAction(&patchWindow);
    tab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    tab->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(tab, &QAction::triggered, [&] {
        ++shortcutSteps;
        list.SelectNext();
    });
    patchWindow.addAction(tab);
    patchWindow.show();

    list.SelectNext();  // the first Ctrl+Tab shows the list
    ASSERT_TRUE(list.isVisible());
    for (QWidget* target : {static_cast<QWidget*>(&patchWindow), static_cast<QWidget*>(list.List)}) {
        const int before = list.List->currentRow();
        QTest::keyPress(target, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(list.List->currentRow(), before + 1);
    }
    QTest::keyPress(&patchWindow, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(list.List->currentRow(), 1);
    EXPECT_EQ(shortcutSteps, 0);
    QTest::keyRelease(&patchWindow, Qt::Key_Control);
    EXPECT_FALSE(list.isVisible());
    ASSERT_EQ(hooks.Shown.size(), 1u);
    EXPECT_EQ(hooks.Shown[0], reinterpret_cast<TKDockForm*>(&storage[1]));

    SetEditorHooks(nullptr);
    TKWindowListForm::CaptionOf = nullptr;
    GGlobals->DockForms.Clear();
    GGlobals->PatchWindows.Clear();
}

}  // namespace
}  // namespace zarn::test
