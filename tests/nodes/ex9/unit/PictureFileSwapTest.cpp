// Picture files whose name a FIFO takes in turns with the file: every read
// opens the name once, without waiting, and reads that one descriptor. The
// header was read from a second open of the name, which waited for a writer
// for good (a frame, or the loader thread, stopped), and a size asked of the
// name refused a file that was there ("the file cannot be read").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../support/FifoSwap.h"
#include "../FileTextureFixture.h"
#include "nodes/ex9/AsyncResources.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

using PictureFileSwapTest = FileTextureFixture;

TEST_F(PictureFileSwapTest, APictureSwappedWithAFifoIsReadWholeOrRefusedAsAFifo) {
    const TestBytes png = PngFile(QuadrantPicture(16, 16));
    const std::string path = File("swapped.png", png);
    TKFifoSwap swap(path, (Folder / "spare.png").string(), "BAIT, no picture");
    ASSERT_TRUE(swap.Made());
    // A refusal says what the name was, or that the file changed (a rename
    // changes the file's change time): never what a FIFO gave.
    const auto refusal = [](const std::string& Reason) {
        return Reason == "it is a FIFO, not a regular file" || Reason.find(KFileChangedText) != std::string::npos;
    };
    int read = 0;
    std::vector<std::string> wrong;
    for (int i = 0; i < 300; ++i) {
        // The description (the form a file texture asks first), then the whole file.
        D3DXIMAGE_INFO info{};
        if (SUCCEEDED(D3DXGetImageInfoFromFileA(path.c_str(), &info))) {
            ++read;
            if (info.Width != 16 || info.Height != 16) wrong.push_back("a picture of another size");
        } else if (!refusal(ImageLastError())) {
            wrong.push_back("description: " + ImageLastError());
        }
        std::vector<BYTE> data;
        if (ReadImageFile(path, data)) {
            ++read;
            if (data != std::vector<BYTE>(png.begin(), png.end())) wrong.push_back("other bytes");
        } else if (!refusal(ImageLastError())) {
            wrong.push_back("whole file: " + ImageLastError());
        }
    }
    swap.Stop();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers of 600, the first: " << wrong.front();
    // Once the name holds the file again, it is read.
    D3DXIMAGE_INFO info{};
    EXPECT_TRUE(SUCCEEDED(D3DXGetImageInfoFromFileA(path.c_str(), &info))) << ImageLastError();
    RecordProperty("read", read);
    RecordProperty("swaps", std::to_string(swap.Swaps()));
}

// FileTexture reloading, in the frame and in the background, while its name
// is a FIFO in turns: the frame and the loader thread go on (the second open
// held either for good), the file loads once the name is the file's again,
// and no log line tells of what a FIFO gave or calls the file missing ("the
// file cannot be read. FILE NOT FOUND." of a file that was there).
TEST_F(PictureFileSwapTest, FileTextureGoesOnLoadingWhileItsNameIsAFifoInTurns) {
    const std::string path = File("texture.png", PngFile(QuadrantPicture(16, 16)));
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "in the frame");
        TKex9FileTextureNode* node = Node(path, background);
        const auto reload = [&] {
            node->ReloadPin->SetValue(0, 1);
            Pull(node);
            node->ReloadPin->SetValue(0, 0);
            if (background) ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(60.0));
            Pull(node);
        };
        {
            TKFifoSwap swap(path, (Folder / "spare.png").string(), "BAIT, no picture");
            ASSERT_TRUE(swap.Made());
            for (int i = 0; i < 40; ++i) reload();
        }
        reload();
        for (int frame = 0; frame < 10 && node->UpAndRunningPin->GetValue(0) != 1.0; ++frame) Pull(node);
        EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1.0);
        EXPECT_EQ(node->OriginalWidthPin->GetValue(0), 16.0);
        Remove(node);
    }
    // A load that met the rename is refused as a file that changed: no
    // mixture, and nothing a FIFO gave.
    for (const auto& [severity, text] : FLog->Entries) {
        if (text.find(KFileChangedText) != std::string::npos) continue;
        for (const char* wrong : {"known format", "FILE NOT FOUND", "is empty", "too large", "cannot be read"})
            EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace zarn::test
