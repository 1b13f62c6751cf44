// The system nodes on a headless core: registered by Start (after a test
// registered its fake services), frames through an enabled main loop.
#pragma once

#include "../../core/NodeFixture.h"
#include "core/runtime/IdleTimer.h"
#include "core/startup/CommandLine.h"
#include "nodes/system/Register.h"

namespace zarn::test {

class SystemNodeTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        EnsureCommandLine();
    }
    void Start() {
        InitSystemNodes();
        SetIdleDriver(&Driver);
        GMainloop->SetEnabled(true);
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        DestroyNodeFactory();
        FinalizeSystemNodes();
        NodeTest::TearDown();
        SetIdleDriver(nullptr);
        DestroyCommandLine();
    }

    TKSteppedIdleDriver Driver{&FCounter};
};

}  // namespace zarn::test
