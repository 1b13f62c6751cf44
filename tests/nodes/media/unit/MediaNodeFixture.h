// A fresh core with the media node unit started on a fake device provider
// (no devices) and GStreamer's test registry. Nodes made with Add are freed
// before the unit goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../../../core/NodeFixture.h"
#include "../../../platform/media/unit/MediaTestEnvironment.h"
#include "nodes/media/Register.h"
#include "platform/media/Devices.h"

namespace zarn::test {

class MediaNodeTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        ASSERT_TRUE(media::testing::StartMediaForTests());
        FDevices = std::make_unique<media::TKFakeDeviceProvider>();
        media::SetDeviceProvider(FDevices.get());
        InitDirectShowNodes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeDirectShowNodes();
        media::SetDeviceProvider(nullptr);
        NodeTest::TearDown();
    }

private:
    std::unique_ptr<media::TKFakeDeviceProvider> FDevices;
};

}  // namespace zarn::test
