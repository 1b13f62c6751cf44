// The Ctrl+Tab window list.
#include <QKeyEvent>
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

}  // namespace
}  // namespace zarn::test
