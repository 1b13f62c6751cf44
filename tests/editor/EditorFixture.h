// The editor tests' ground: a QApplication on Qt's offscreen platform, a fresh
// core (stepped clock, main loop, globals with their input objects), a
// top-level host window the editors sit in, and helpers that send mouse and
// key events with the positions and keys a case needs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/input/InputObjects.h"
#include "core/node/Globals.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/MainLoop.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/SubType.h"
#include "core/types/ValueSubType.h"
#include "editor/inplace/IOComponent.h"

namespace zarn::test {

// A canvas stand-in: flow units are twips at 15 per pixel, shifted by Offset.
class TKFakeCanvas : public QWidget, public IKInPlaceCanvas {
public:
    explicit TKFakeCanvas(QWidget* Parent) : QWidget(Parent) {}
    int FlowToPixelX(int X) const override { return X / 15 + Offset.x(); }
    int FlowToPixelY(int Y) const override { return Y / 15 + Offset.y(); }
    QColor FlowBackgroundColor() const override { return QColor(0xFF, 0xFF, 0xEE); }
    QPoint Offset;
};

// Records the mouse events a widget receives (a parent the editors post to).
class TKEventRecorder : public QWidget {
public:
    // Tracks the mouse as a canvas does (moves without a button arrive).
    explicit TKEventRecorder(QWidget* Parent = nullptr) : QWidget(Parent) { setMouseTracking(true); }
    struct Entry {
        QEvent::Type Type;
        QPoint Pos;
        Qt::MouseButton Button;
    };
    std::vector<Entry> Entries;

protected:
    bool event(QEvent* Event) override {
        switch (Event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(Event);
                Entries.push_back({Event->type(), mouse->position().toPoint(), mouse->button()});
                return true;
            }
            default: return QWidget::event(Event);
        }
    }
};

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zarn_editor_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        DestroyCoreSingletons();
        CreateGClock(&Counter);
        EnsureCoreSingletons();
        CreateInputObjects(*GGlobals);
        InitValueTypes();
        InitBasicEnums();
        Host = std::make_unique<TKEventRecorder>();
        Host->resize(640, 480);
        Host->show();
    }
    void TearDown() override {
        Host.reset();
        QApplication::processEvents();
        if (GPatchFactory) {
            FinalizePatchFactory();
            DestroyNodeFactory();
        }
        FreeInputObjects(*GGlobals);
        FinalizeSystemEnums();
        FinalizeBasicEnums();
        FreeStringTypeLib();
        FreeAllStringSubtypes();
        FinalizeValueTypes();
        FreeAllEnums();
        FinalizeNodeTypes();
        DestroyCoreSingletons();
        FreeAllValueSubtypes();
        if (!Folder.empty()) std::filesystem::remove_all(Folder);
        App.reset();
    }

    // A patch whose file is <test folder>/<Name> (not written): its folder
    // is what relative file names are taken against.
    TKPatch* MakePatch(const std::string& Name) {
        if (!GPatchFactory) {
            InitPatchFactory();
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            Folder = (std::filesystem::temp_directory_path() /
                      ("zarn-editor-" + std::to_string(::getpid()) + "-" + info->name()))
                         .string();
            std::filesystem::create_directories(Folder + "/program");
            GPatchFactory->ProgramFolder = Folder + "/program/";
        }
        TKPatchClass* patchClass = TKPatchClass::Create(Folder + "/" + Name);
        return patchClass->CreateInstance(nullptr, 0, "");
    }

    // One frame of the main loop.
    void Frame() {
        Counter.Advance(0.01);
        GMainloop->Tick();
    }

    static void Mouse(QWidget* Target, QEvent::Type Type, QPoint Local, Qt::MouseButton Button,
                      Qt::MouseButtons Buttons, Qt::KeyboardModifiers Keys = Qt::NoModifier,
                      QPoint Global = QPoint(-1, -1)) {
        if (Global == QPoint(-1, -1)) Global = Target->mapToGlobal(Local);
        QMouseEvent event(Type, QPointF(Local), QPointF(Local), QPointF(Global), Button, Buttons, Keys);
        QApplication::sendEvent(Target, &event);
    }
    static void RightPress(QWidget* Target, QPoint Local, Qt::KeyboardModifiers Keys = Qt::NoModifier,
                           QPoint Global = QPoint(-1, -1)) {
        Mouse(Target, QEvent::MouseButtonPress, Local, Qt::RightButton, Qt::RightButton, Keys, Global);
    }
    static void RightMove(QWidget* Target, QPoint Local, Qt::KeyboardModifiers Keys = Qt::NoModifier,
                          QPoint Global = QPoint(-1, -1)) {
        Mouse(Target, QEvent::MouseMove, Local, Qt::NoButton, Qt::RightButton, Keys, Global);
    }
    static void RightRelease(QWidget* Target, QPoint Local, QPoint Global = QPoint(-1, -1)) {
        Mouse(Target, QEvent::MouseButtonRelease, Local, Qt::RightButton, Qt::NoButton, Qt::NoModifier, Global);
    }
    static void RightClick(QWidget* Target, QPoint Local, Qt::KeyboardModifiers Keys = Qt::NoModifier) {
        RightPress(Target, Local, Keys);
        RightRelease(Target, Local);
    }
    static void LeftDoubleClick(QWidget* Target, QPoint Local) {
        Mouse(Target, QEvent::MouseButtonDblClick, Local, Qt::LeftButton, Qt::LeftButton);
    }
    static void Key(QWidget* Target, int Key, const QString& Text = QString()) {
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
        QApplication::sendEvent(Target, &press);
    }
    static void Wheel(QWidget* Target, QPoint Local, int Delta) {
        QWheelEvent event(QPointF(Local), QPointF(Target->mapToGlobal(Local)), QPoint(), QPoint(0, Delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Target, &event);
    }

    // Saves Widget's picture as <Name>.png under $ZARN_SHOT_DIR, when set (for a look).
    static void Shot(QWidget* Widget, const std::string& Name) {
        const char* folder = std::getenv("ZARN_SHOT_DIR");
        if (!folder) return;
        std::filesystem::create_directories(folder);
        Widget->grab().save(QString::fromStdString(std::string(folder) + "/" + Name + ".png"));
    }

    TKSteppedCounter Counter;
    std::string Folder;
    std::unique_ptr<QApplication> App;
    std::unique_ptr<TKEventRecorder> Host;
};

}  // namespace zarn::test
