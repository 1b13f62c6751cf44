// A file texture node on a manual device, with a folder of test files that
// goes with the test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "Ex9NodeFixture.h"
#include "ImageFileWriters.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/texture/FileTexture.h"

namespace zarn::test {

class FileTextureFixture : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device->Device);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Folder = std::filesystem::temp_directory_path() /
                 ("zarn-" + std::string(info->test_suite_name()) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override {
        Ex9NodeTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    std::string File(const std::string& Name, const TestBytes& Bytes) {
        const std::string path = (Folder / Name).string();
        WriteTestFile(path, Bytes);
        return path;
    }
    // A file texture of FileName on Device, loading as its pin's default says.
    TKex9FileTextureNode* Node(const std::string& FileName) {
        auto* node = Add<TKex9FileTextureNode>();
        node->FilenamePin->SetString(0, FileName);
        node->AddDevice(Device);
        return node;
    }
    TKex9FileTextureNode* Node(const std::string& FileName, bool Background) {
        TKex9FileTextureNode* node = Node(FileName);
        node->LoadInBackgroundPin->SetValue(0, Background ? 1 : 0);
        return node;
    }
    // A new frame (pins evaluate once per frame), then the node's outputs.
    void Pull(TKex9FileTextureNode* Node) {
        Frame();
        Node->UpAndRunningPin->Update(true);
    }
    static TKex9FileDeviceTexture* DeviceTexture(TKex9FileTextureNode* Node, TKex9Device* Device) {
        return dynamic_cast<TKex9FileDeviceTexture*>(Node->GetDeviceResource(0, Device));
    }

    TKex9Device* Device = nullptr;
    std::filesystem::path Folder;
};

}  // namespace zarn::test
