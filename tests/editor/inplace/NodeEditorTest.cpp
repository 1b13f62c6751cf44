// The node box editor and the four shared in-place editors.
#include "EditorFixture.h"
#include "core/node/Globals.h"
#include "editor/inplace/FileChooser.h"
#include "editor/inplace/IONodeComponent.h"
#include "editor/inplace/TempComponents.h"
#include "utils/Errors.h"

#include <map>

namespace zarn::test {
namespace {

using NodeEditorTest = EditorTest;

TEST_F(NodeEditorTest, OnlyVisibleSlicesTakeTextsAndShortTextsReplaceLongOnes) {
    auto* editor = new TKIONodeComponent(false, nullptr, Host.get());
    editor->SetBoxBounds({10, 10, 150, 20});
    editor->SetComponentMode(cmInABox);
    editor->SetSliceCount(3);
    EXPECT_EQ(editor->VisibleCount, 1);
    editor->SetSliceText(1, "beyond");
    EXPECT_EQ(editor->GetSliceText(1), "");
    editor->SetSliceText(0, "Renderer (EX9) & Group with a long name");
    editor->Redraw();
    editor->SetSliceText(0, "A & B");
    editor->Redraw();
    EXPECT_EQ(editor->LastPaintedCells, 1);
    // The cell holds only the short text: the same picture as a fresh editor's.
    auto* fresh = new TKIONodeComponent(false, nullptr, Host.get());
    fresh->SetBoxBounds({10, 40, 150, 20});
    fresh->SetComponentMode(cmInABox);
    fresh->SetSliceText(0, "A & B");
    fresh->Redraw();
    EXPECT_EQ(editor->BackBuffer, fresh->BackBuffer);
    Shot(Host.get(), "node-box");
}

TEST_F(NodeEditorTest, ClicksChangeNothingAndOnlyTheLeftPressReachesTheView) {
    auto* editor = new TKIONodeComponent(false, nullptr, Host.get());
    editor->SetBoxBounds({10, 10, 150, 20});
    editor->SetComponentMode(cmInABox);
    editor->SetSliceText(0, "x");
    RightClick(editor, QPoint(5, 5));
    LeftDoubleClick(editor, QPoint(5, 5));
    Wheel(editor, QPoint(5, 5), 120);
    Mouse(editor, QEvent::MouseButtonPress, QPoint(5, 6), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::processEvents();
    std::vector<QEvent::Type> presses;
    for (const auto& entry : Host->Entries)
        if (entry.Type != QEvent::MouseMove) presses.push_back(entry.Type);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(Host->Entries.back().Pos, QPoint(15, 16));
    EXPECT_EQ(editor->GetSliceText(0), "x");
    EXPECT_EQ(editor->SliceOffset, 0);
}

TEST_F(NodeEditorTest, ANodeEditorTakesNodeSubTypesOnly) {
    TKIONodeComponent editor(false, nullptr, nullptr);
    EXPECT_THROW(editor.SetSubType(GValueReal), EKError);
    editor.SetSubType(nullptr);
    EXPECT_EQ(editor.SubType, nullptr);
    editor.SetConnected(true);
    EXPECT_EQ(editor.NodeTextColor, clWhite);
    EXPECT_EQ(editor.FrameColor, clSilver);
}

// Patch windows and other windows as the globals see them, each with its canvas.
class TKFakeEditorHooks : public IKEditorHooks {
public:
    struct Window {
        QWidget* Canvas;
        TKPatch* Patch;
    };
    std::map<TKDockForm*, Window> Windows;
    bool IsPatchWindow(TKDockForm* Form) override { return Windows.count(Form) && Windows[Form].Canvas; }
    bool IsRendererWindow(TKDockForm* Form) override { return !IsPatchWindow(Form); }
    bool ShowsPatchClass(TKDockForm*, TKPatchClass*) override { return false; }
    void AttachTempComponents(TKDockForm* Form) override {
        if (Form && IsPatchWindow(Form)) {
            zarn::AttachTempComponents(Windows[Form].Canvas, Windows[Form].Patch);
        } else {
            zarn::AttachTempComponents(nullptr, nullptr);
        }
    }
    void HideInfo() override {}
    void BringApplicationToFront() override {}
    void RestoreDefaultCursor() override {}
    void RunMainMenuAction(std::string_view) override {}
    void QuitExecute() override {}
    void ShowForm(TKDockForm*) override {}
    void RefreshNodeBrowser() override {}
};

class TKOneFileChooser : public IKFileChooser {
public:
    bool ChooseFolder(QWidget*, const QString&, QString&) override { return false; }
    bool ChooseFiles(QWidget*, const QString&, const QString&, const QString&, QStringList& Files) override {
        Files = {File};
        return true;
    }
    QString File;
};

TEST_F(NodeEditorTest, TheSharedEditorsFollowTheActivePatchWindow) {
    CreateTempComponents();
    TKIOComponent* editors[] = {GTempValueComponent(), GTempStringComponent(), GTempColorComponent(),
                                GTempEnumComponent()};
    for (TKIOComponent* editor : editors) {
        EXPECT_EQ(editor->parentWidget(), nullptr);
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(editor->IsInPlaceEditor, 1);
        EXPECT_EQ(editor->InFlowUnits, 1);
        EXPECT_EQ(editor->BoxBounds, TempComponentParking);
    }
    TKPatch* patchA = MakePatch("a/a.znp");
    TKPatch* patchB = MakePatch("b/b.znp");
    auto* canvasA = new TKFakeCanvas(Host.get());
    auto* canvasB = new TKFakeCanvas(Host.get());
    for (auto* canvas : {canvasA, canvasB}) {
        canvas->setGeometry(0, 0, 600, 400);
        canvas->show();
    }
    int a = 0, b = 0, renderer = 0;
    auto* formA = reinterpret_cast<TKDockForm*>(&a);
    auto* formB = reinterpret_cast<TKDockForm*>(&b);
    auto* formRenderer = reinterpret_cast<TKDockForm*>(&renderer);
    TKFakeEditorHooks hooks;
    hooks.Windows[formA] = {canvasA, patchA};
    hooks.Windows[formB] = {canvasB, patchB};
    hooks.Windows[formRenderer] = {nullptr, nullptr};
    SetEditorHooks(&hooks);

    GGlobals->SetActiveDockForm(formA);
    for (TKIOComponent* editor : editors) {
        EXPECT_EQ(editor->parentWidget(), canvasA);
        EXPECT_TRUE(editor->isVisible());
        // Parked left of the visible area.
        EXPECT_LT(editor->geometry().right(), 0);
    }
    GGlobals->SetActiveDockForm(formRenderer);
    for (TKIOComponent* editor : editors) EXPECT_EQ(editor->parentWidget(), nullptr);
    GGlobals->SetActiveDockForm(formB);
    for (TKIOComponent* editor : editors) EXPECT_EQ(editor->parentWidget(), canvasB);
    EXPECT_EQ(GTempStringComponent()->Patch, patchB);

    // A file chosen in the in-place string editor is relative to B's patch.
    TKOneFileChooser chooser;
    chooser.File = QString::fromStdString(Folder + "/b/media/x.avi");
    SetFileChooser(&chooser);
    TKIOStringComponent* strings = GTempStringComponent();
    strings->SetSubType(StringTypeLib()->Filename);
    strings->SetBoxBounds({1500, 1500, 3000, 18 * 15});
    std::vector<std::string> reported;
    strings->OnChange = [&](const std::vector<std::string>* Texts, std::int32_t) {
        if (Texts) reported = *Texts;
    };
    RightPress(strings, QPoint(0, 5));
    EXPECT_EQ(reported, std::vector<std::string>{"media/x.avi"});
    SetFileChooser(nullptr);
    strings->OnChange = nullptr;
    ParkTempComponent(strings);
    EXPECT_EQ(strings->BoxBounds, TempComponentParking);

    // A canvas that goes away with the editors on it: they are made again.
    delete canvasB;
    EXPECT_NE(GTempValueComponent(), nullptr);
    EXPECT_EQ(GTempValueComponent()->parentWidget(), nullptr);
    SetEditorHooks(nullptr);
    GGlobals->ActiveDockForm = nullptr;
    GGlobals->ActivePatchWindow = nullptr;
    FreeTempComponents();
}

}  // namespace
}  // namespace zarn::test
