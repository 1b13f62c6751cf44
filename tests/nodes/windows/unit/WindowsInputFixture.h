// The input nodes' fixture: the GDI tests' unit with the input objects and an
// input source of the tests' own that records what the nodes send the desktop.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../gdi/unit/GdiNodeFixture.h"
#include "core/input/GlobalInput.h"
#include "core/input/InputObjects.h"
#include "core/input/KeyboardUtils.h"
#include "core/node/Globals.h"
#include "nodes/windows/Register.h"
#include "utils/Format.h"
#include "utils/WinUtils.h"

namespace zarn::test {

// Records keys ("A down"), buttons ("button 0 up") and cursor moves ("move 1,2");
// keeps a display counter and a desktop of monitors.
struct TKWindowsRecordingSource : IKGlobalInputSource {
    std::vector<std::string> Sent;
    std::int32_t CursorCount = 0;
    std::int32_t CursorX = 0;
    std::int32_t CursorY = 0;
    std::vector<TKVirtualDesktop> Monitors{{0, 0, 1024, 768}};

    bool Open(std::string&) override { return true; }
    void HookKeyboard(TKGlobalKeyboard*) override {}
    void UnhookKeyboard() override {}
    void HookMouse(TKGlobalMouse*) override {}
    void UnhookMouse() override {}
    void SetCursorPos(std::int32_t X, std::int32_t Y) override {
        CursorX = X, CursorY = Y;
        Sent.push_back("move " + std::to_string(X) + "," + std::to_string(Y));
    }
    TKVirtualDesktop VirtualDesktop() override { return Monitors.front(); }
    bool SendKey(std::uint16_t VirtualKey, bool Down) override {
        Sent.push_back(VirtualKeyToName(VirtualKey) + (Down ? " down" : " up"));
        return true;
    }
    bool SendMouseButton(std::uint8_t Button, bool Down) override {
        Sent.push_back("button " + std::to_string(Button) + (Down ? " down" : " up"));
        return true;
    }
    std::int32_t ShowCursor(bool Show) override { return CursorCount += Show ? 1 : -1; }
    bool GetCursorPos(std::int32_t& X, std::int32_t& Y) override {
        X = CursorX, Y = CursorY;
        return true;
    }
    TKVirtualDesktop MonitorAt(std::int32_t X, std::int32_t Y) override {
        for (const TKVirtualDesktop& m : Monitors)
            if (X >= m.Left && X < m.Left + m.Width && Y >= m.Top && Y < m.Top + m.Height) return m;
        return Monitors.front();
    }
    std::vector<std::string> Take() { return std::exchange(Sent, {}); }
};

class WindowsInputTest : public GdiNodesTest {
protected:
    void SetUp() override {
        GdiNodesTest::SetUp();
        CreateInputObjects(*GGlobals);
        SetGlobalInputSource(&Source);
        InitWindowsNodes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeWindowsNodes();
        SetGlobalInputSource(nullptr);
        FreeInputObjects(*GGlobals);
        GdiNodesTest::TearDown();
    }
    TKWindowsRecordingSource Source;
};

}  // namespace zarn::test
