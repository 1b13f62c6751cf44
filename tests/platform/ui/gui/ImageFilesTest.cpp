// Pictures the editor and its tools save (snapshots, patch views as raster or
// SVG, patch-shot): encoded in memory, then written over their file in one
// step, so the previous file stays whole when anything fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "QtTestApp.h"
#include "platform/ui/FlowCanvas.h"
#include "platform/ui/ImageFiles.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The savers once wrote straight into the file: a picture that failed halfway
// (a full disk) left a cut file, a link was replaced by a file, a FIFO held
// the program. Every saver writes through one helper now.
TEST(ImageFiles, PicturesReplaceTheirFileWholeOrLeaveItAsItWas) {
    QtTestApp();
    const fs::path root = fs::temp_directory_path() / ("zarn-imagefiles-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const std::string target = (root / "target.png").string();
    std::ofstream(target) << "old";
    fs::create_symlink("target.png", root / "link.png");
    const std::string fifo = (root / "fifo.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* Name;
        std::string File;
        const char* Format;
        bool Saved;
    } cases[] = {
        {"a new file", (root / "new.png").string(), "PNG", true},
        {"through a link: its target", (root / "link.png").string(), "PNG", true},
        {"a FIFO is refused", fifo, "PNG", false},
        {"a format nobody encodes", target, "NOSUCHFORMAT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(target) << "old";
        const std::string before = ReadAll(c.File == fifo ? fs::path(target) : fs::path(c.File));
        std::string why;
        EXPECT_EQ(SaveImageReplacing(picture, c.File, c.Format, -1, &why), c.Saved);
        EXPECT_EQ(why.empty(), c.Saved) << why;
        if (c.Saved) {
            QImage back;
            ASSERT_TRUE(back.load(QString::fromStdString(c.File)));
            EXPECT_EQ(back.size(), picture.size());
        } else if (c.File != fifo) {
            EXPECT_EQ(ReadAll(c.File), before);
        }
    }
    EXPECT_TRUE(fs::is_symlink(root / "link.png"));
    EXPECT_TRUE(fs::is_fifo(fifo));
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "a new file left behind";

    // The patch view's saver: SVG and raster by the extension, none without one.
    KFlowCanvas canvas;
    canvas.resize(64, 48);
    EXPECT_TRUE(canvas.SavePicture((root / "view.svg").string()));
    EXPECT_NE(ReadAll(root / "view.svg").find("<svg"), std::string::npos);
    EXPECT_TRUE(canvas.SavePicture((root / "view.bmp").string()));
    EXPECT_TRUE(QImage(QString::fromStdString((root / "view.bmp").string())).width() > 0);
    EXPECT_FALSE(canvas.SavePicture((root / "view").string()));
    fs::remove_all(root);
}

}  // namespace
}  // namespace zarn::test
