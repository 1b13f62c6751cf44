// The rendering core's unit on a fresh core: the ex9 layer on a chosen backend and
// adapter table, the Direct3D texts, the loader, Gex9Base and the Device and Memory
// node classes. Nodes made with Add are freed before the unit goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/AsyncResources.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Register.h"
#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Testing.h"

namespace zarn::test {

namespace et = ex9::testing;

// Two standard adapters, driving monitors 0 and 1.
inline std::shared_ptr<ex9::FixedAdapterProvider> TwoMonitors() {
    return std::make_shared<ex9::FixedAdapterProvider>(
        std::vector<ex9::AdapterInfo>{ex9::StandardAdapter(0), ex9::StandardAdapter(1, 1280, 1024)});
}

class Ex9NodeTest : public NodeTest {
protected:
    // The backend and adapters the unit starts on (before SetUp).
    ex9::Backend Backend = ex9::Backend::Fake;
    std::shared_ptr<ex9::AdapterProvider> Adapters = TwoMonitors();

    void SetUp() override {
        NodeTest::SetUp();
        ex9::SetBackend(Backend);
        ex9::SetAdapterProvider(Adapters);
        InitEx9Utils();
        InitEx9Nodes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeEx9Nodes();
        FinalizeEx9Utils();
        ex9::SetAdapterProvider(nullptr);
        ex9::SetBackend(ex9::Backend::Default);
        NodeTest::TearDown();
    }

    ex9::IDirect3D9* Root() const { return Gex9Base->Direct3D.Get(); }
    // Warnings (or another severity) logged with exactly Text.
    int CountLogged(TKLogSeverity Severity, const std::string& Text) const {
        int n = 0;
        for (const auto& e : FLog->Entries)
            if (e.first == Severity && e.second == Text) ++n;
        return n;
    }
};

}  // namespace zarn::test
