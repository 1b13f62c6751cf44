// patch-shot: a two-node linked patch drawn at 96 dpi matches the committed
// picture (fonts may differ a little between machines: a small share of
// pixels may differ); a renderer's presented picture; bad arguments and files
// end with a message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "../core/PatchFixture.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

#ifdef ZARN_PATCH_SHOT

// Errors: the file that receives the standard error (none: /dev/null).
int RunShot(const std::string& Arguments, const std::string& Errors = "/dev/null") {
    const std::string command = std::string(ZARN_PATCH_SHOT) + " " + Arguments + " 2>'" + Errors + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Pixels of two pictures of one size whose red, green or blue differ by more
// than Tolerance (0: any difference counts).
int DifferingPixels(const QImage& Shot, const QImage& Golden, int Tolerance) {
    int differing = 0;
    for (int y = 0; y < Shot.height(); ++y)
        for (int x = 0; x < Shot.width(); ++x) {
            const QRgb a = Shot.pixel(x, y), b = Golden.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > Tolerance || std::abs(qGreen(a) - qGreen(b)) > Tolerance ||
                std::abs(qBlue(a) - qBlue(b)) > Tolerance)
                ++differing;
        }
    return differing;
}

class PatchShotTest : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = (std::filesystem::temp_directory_path() /
                   ("zarn-shot-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                      .string();
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }
    std::string FFolder;
};

TEST_F(PatchShotTest, ATwoNodeLinkedPatchLooksAsCommitted) {
    const std::string out = FFolder + "/two.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/patch/view/two-nodes.znp " + out + " --size 320x200"), 0);
    const QImage shot(QString::fromStdString(out));
    const QImage golden(QString::fromStdString(std::string(ZARN_TESTS_DIR) + "/golden/patch-shot-two-nodes.png"));
    ASSERT_FALSE(shot.isNull());
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    const int differing = DifferingPixels(shot, golden, 64);
    EXPECT_LT(differing, shot.width() * shot.height() / 100) << differing << " pixels differ";
}

TEST_F(PatchShotTest, ARendererWithARedBackgroundPresentsARedPicture) {
    // The patch opens as a user's file would, under a name with non-ASCII letters and
    // blanks (the command line is UTF-8); its renderer window (320 x 240) shows red.
    const std::string patch = FFolder + "/r\xc3\xb6tlich \xe2\x82\xac.znp";
    std::filesystem::copy_file(std::string(ZARN_TESTS_DIR) + "/data/patch/renderer/red.znp", patch);
    const std::string out = FFolder + "/red.png";
    ASSERT_EQ(RunShot("'" + patch + "' " + out + " --renderer --frames 5"), 0);
    const QImage shot(QString::fromStdString(out));
    ASSERT_EQ(shot.size(), QSize(320, 240));
    for (const QPoint p : {QPoint(5, 5), QPoint(160, 120), QPoint(319, 239)})
        EXPECT_EQ(shot.pixel(p) & 0xFFFFFFu, 0xFF0000u) << p.x() << "," << p.y();
    // A patch without a renderer has nothing to show.
    EXPECT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/patch/view/two-nodes.znp " + out + " --renderer"), 1);
    // A patch that quits in its first frame frees its renderer and the window:
    // nothing was presented (its window was once read after it was freed).
    const std::string errors = FFolder + "/errors.txt";
    EXPECT_EQ(
        RunShot(std::string(ZARN_TESTS_DIR) + "/data/patch/renderer/red-quits.znp " + out + " --renderer", errors), 1);
    const std::string said = LoadFileToString(errors);
    EXPECT_NE(said.find("closed while the patch ran"), std::string::npos) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}

// Renderer (GDI) through its window: the picture is the one the GDI nodes' own test
// draws headless (a circle, a Bezier loop and text in Liberation Sans).
TEST_F(PatchShotTest, AGdiRendererWritesItsBitmapAsTheCommittedPicture) {
    const std::string out = FFolder + "/gdi.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/gdi.znp " + out + " --renderer --frames 2"), 0);
    const QImage shot(QString::fromStdString(out));
    const QImage golden(QString::fromStdString(std::string(ZARN_TESTS_DIR) + "/data/pictures/gdi.png"));
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    const int differing = DifferingPixels(shot, golden, 0);
    EXPECT_LT(differing, 100) << differing << " pixels differ";
}

// Renderer (EX9) in perspective through LookAt and Perspective, a group of two
// DrawFixed boxes: a wireframe box on the right (the fill state goes back to solid
// after its layer) and a turned box textured from a file on the left.
TEST_F(PatchShotTest, AnEx9RendererDrawsAWireframeAndATexturedBoxAsCommitted) {
    const std::string out = FFolder + "/drawfixed.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/drawfixed.znp " + out + " --renderer --frames 3"),
              0);
    const QImage shot(QString::fromStdString(out));
    const QImage golden(QString::fromStdString(std::string(ZARN_TESTS_DIR) + "/data/pictures/drawfixed.png"));
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    const int differing = DifferingPixels(shot, golden, 48);
    EXPECT_LT(differing, shot.width() * shot.height() / 200) << differing << " pixels differ";
    // The textured box shows all four quadrant colours; the wireframe box is lines
    // on the background (its middle is background, not a filled face).
    const auto count = [&](QRgb Colour, int X0, int X1) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = X0; x < X1; ++x) n += (shot.pixel(x, y) & 0xFFFFFFu) == Colour ? 1 : 0;
        return n;
    };
    const int half = shot.width() / 2;
    for (const QRgb colour : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu})
        EXPECT_GT(count(colour, 0, half), 500) << std::hex << colour;
    EXPECT_EQ(count(0xFF0000u, half, shot.width()), 0);
    EXPECT_LT(count(0xFFFFFFu, half, shot.width()), 2000);
}

// Renderer B <- Texture effect <- a Grid, its texture a DX9Texture of renderer A, which
// draws a Box turned by Rotate through Phong on a blue background: B shows A's picture,
// the orange box on blue, on its grid, as committed.
TEST_F(PatchShotTest, ARendererShowsAnotherRenderersPictureThroughARenderTexture) {
    const std::string out = FFolder + "/render-to-texture.png";
    ASSERT_EQ(
        RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/render-to-texture.znp " + out + " --renderer --frames 5"),
        0);
    const QImage shot(QString::fromStdString(out));
    const QImage golden(QString::fromStdString(std::string(ZARN_TESTS_DIR) + "/data/pictures/render-to-texture.png"));
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    const int differing = DifferingPixels(shot, golden, 48);
    EXPECT_LT(differing, shot.width() * shot.height() / 200) << differing << " pixels differ";
    // The box's lit face in the middle of the upper half, A's blue background around it,
    // B's own grey background at the edge.
    const QColor face = shot.pixelColor(shot.width() / 2, shot.height() / 3);
    EXPECT_GT(face.red(), face.green() + 40) << face.name().toStdString();
    EXPECT_GT(face.green(), face.blue() + 30) << face.name().toStdString();
    const QColor blue = shot.pixelColor(shot.width() / 8 + 8, shot.height() / 2);
    EXPECT_GT(blue.blue(), blue.red() + 60) << blue.name().toStdString();
    EXPECT_EQ(shot.pixel(2, 2) & 0xFFFFFFu, golden.pixel(2, 2) & 0xFFFFFFu);
}

// Colour bars from a small video file through FileStream, VideoTexture and DrawFixed
// on a grid scaled over the whole view: each bar shows at its place.
TEST_F(PatchShotTest, AVideoTextureShowsItsColourBarsOverTheView) {
    const std::string out = FFolder + "/video.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/video-texture.znp " + out +
                      " --renderer --frames 60"),
              0);
    const QImage shot(QString::fromStdString(out));
    ASSERT_FALSE(shot.isNull());
    // The seven upper bars: white, yellow, cyan, green, magenta, red, blue.
    const QRgb bars[] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
    for (int i = 0; i < 7; ++i) {
        const QPoint p((2 * i + 1) * shot.width() / 14, shot.height() / 3);
        const QRgb c = shot.pixel(p);
        for (const int shift : {16, 8, 0})
            EXPECT_EQ((c >> shift & 0xFF) > 0x80, (bars[i] >> shift & 0xFF) > 0x80)
                << "bar " << i << " at " << p.x() << "," << p.y() << ": " << std::hex << c;
    }
}

// Renderer (EX9) <- Phong <- Sphere (radius 0.8, 30 x 30, diffuse colour orange on its
// pin): a shaded orange disc with a highlight on the renderer's background.
TEST_F(PatchShotTest, TheReviewersPhongSphereIsAShadedOrangeDiscWithAHighlight) {
    const std::string out = FFolder + "/phong-sphere.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/phong-sphere.znp " + out + " --renderer --frames 3"),
              0);
    const QImage shot(QString::fromStdString(out));
    ASSERT_EQ(shot.size(), QSize(320, 240));
    const QColor background = shot.pixelColor(2, 2), lit = shot.pixelColor(160, 150), highlight = shot.pixelColor(118, 88);
    EXPECT_EQ(background.rgb() & 0xFFFFFFu, 0x33334Du) << background.name().toStdString();
    // Orange: red well above green, green well above blue.
    EXPECT_GT(lit.red(), lit.green() + 40) << lit.name().toStdString();
    EXPECT_GT(lit.green(), lit.blue() + 30) << lit.name().toStdString();
    // The highlight is brighter than the lit body, towards white.
    EXPECT_GT(highlight.blue(), lit.blue() + 60) << highlight.name().toStdString();
    EXPECT_GT(highlight.green(), lit.green()) << highlight.name().toStdString();
}

// Renderer (EX9) in perspective <- Group <- Phong <- Text "zarn" in Arial, extruded
// 0.2 and turned about y, and Phong <- Normals <- XFile of the three-material .x file
// below it: the orange word with its darker sides above three blue cubes, as committed.
TEST_F(PatchShotTest, AnExtrudedTextShowsItsLitFrontAndSidesAsCommitted) {
    const std::string out = FFolder + "/text3d.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/text3d.znp " + out + " --renderer --frames 2"), 0);
    const QImage shot(QString::fromStdString(out));
    const QImage golden(QString::fromStdString(std::string(ZARN_TESTS_DIR) + "/data/pictures/text3d.png"));
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    const int differing = DifferingPixels(shot, golden, 48);
    EXPECT_LT(differing, shot.width() * shot.height() / 200) << differing << " pixels differ";
    // Lit front faces (bright orange) and sides turned from the light (dark orange).
    int front = 0, sides = 0, cubes = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.red() > c.green() + 40 && c.green() > c.blue() + 40) ++front;
            if (c.red() > 60 && c.red() < 160 && c.red() > c.green() + 20 && c.green() > c.blue()) ++sides;
            if (c.blue() > 150 && c.blue() > c.red() + 60) ++cubes;
        }
    EXPECT_GT(front, 2000);
    EXPECT_GT(sides, 300);
    EXPECT_GT(cubes, 2000);
}

// The effects' help patches showed one cut-off line: their text was one
// slice with line breaks in a string box of many rows, and a string box shows
// one line per slice. Each help text is a slice per line, all rows shown.
TEST(EffectHelpPatches, ShowEveryLineOfTheirText) {
    const std::filesystem::path folder = std::filesystem::path(ZARN_TESTS_DIR) / ".." / "effects";
    int patches = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(" help.znp")) continue;
        ++patches;
        const std::string text = LoadFileToString(entry.path().string());
        const auto countAfter = [&](const std::string& Key) {
            const std::size_t at = text.find(Key);
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + Key.size());
        };
        const int slices = countAfter("pinname=\"Input String\" slicecount=\"");
        const std::size_t rowsAt = text.find("pinname=\"Rows\"");
        ASSERT_GT(slices, 0) << name;
        ASSERT_NE(rowsAt, std::string::npos) << name;
        const int rows = std::atoi(text.c_str() + text.find("values=\"", rowsAt) + 8);
        EXPECT_GE(rows, slices) << name;
        EXPECT_EQ(text.find("&cr;&lf;"), std::string::npos) << name << ": a line break inside a slice";
    }
    EXPECT_GT(patches, 0);
}

// The help patch beside an effect file opens as F1 opens it and draws: its Box
// through the Constant effect shows white on the renderer's background.
TEST_F(PatchShotTest, TheConstantEffectsHelpPatchDrawsItsBox) {
    const std::string out = FFolder + "/help.png";
    ASSERT_EQ(RunShot("'" + std::string(ZARN_TESTS_DIR) + "/../effects/Constant help.znp' " + out +
                      " --renderer --frames 3"),
              0);
    const QImage shot(QString::fromStdString(out));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixel(shot.width() / 2, shot.height() / 2) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_NE(shot.pixel(2, 2) & 0xFFFFFFu, 0xFFFFFFu);
}

// Renderer (EX9) <- Texture effect <- a Grid scaled to the view, a FileTexture of the
// quadrants picture (300 x 200, loaded synchronously) on its texture pin: the grid fills
// the view with the four quadrants, red at the top left, no background anywhere.
TEST_F(PatchShotTest, AnEx9RendererShowsAPictureFileOnAGridThroughTheTextureEffect) {
    const std::string out = FFolder + "/file-texture.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/file-texture.znp " + out + " --renderer --frames 10"),
              0);
    const QImage shot(QString::fromStdString(out));
    ASSERT_FALSE(shot.isNull());
    const int w = shot.width(), h = shot.height();
    const struct {
        int X, Y;
        QRgb Colour;
    } probes[] = {{w / 4, h / 4, 0xFF0000u},     {3 * w / 4, h / 4, 0x00FF00u},     {w / 4, 3 * h / 4, 0x0000FFu},
                  {3 * w / 4, 3 * h / 4, 0xFFFFFFu}, {8, 8, 0xFF0000u},               {w - 9, 8, 0x00FF00u},
                  {8, h - 9, 0x0000FFu},             {w - 9, h - 9, 0xFFFFFFu}};
    for (const auto& p : probes) EXPECT_EQ(shot.pixel(p.X, p.Y) & 0xFFFFFFu, p.Colour) << p.X << "," << p.Y;
    // The dark grey background; every quadrant colour, and every blend of two along
    // their borders, has a channel of at least half.
    int dark = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = shot.pixel(x, y);
            dark += std::max({qRed(c), qGreen(c), qBlue(c)}) < 0x40 ? 1 : 0;
        }
    EXPECT_EQ(dark, 0);
}

// Renderer (EX9) <- ColorMatrix <- a Grid, its texture from GDITexture <- Renderer (GDI)
// (a white Circle on red), its colour matrix from HSL turning the hue by a third without
// luminance adaption: the red turns green, the white circle stays white.
TEST_F(PatchShotTest, AGdiRenderersPictureReachesTheGridThroughAColourMatrix) {
    const std::string out = FFolder + "/gdi-texture.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/gdi-texture.znp " + out + " --renderer --frames 3"),
              0);
    const QImage shot(QString::fromStdString(out));
    const QImage golden(QString::fromStdString(std::string(ZARN_TESTS_DIR) + "/data/pictures/gdi-texture.png"));
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    const int differing = DifferingPixels(shot, golden, 48);
    EXPECT_LT(differing, shot.width() * shot.height() / 200) << differing << " pixels differ";
    const int w = shot.width(), h = shot.height();
    for (const QPoint p : {QPoint(w / 2, h / 2), QPoint(w / 8 + 4, h / 8 + 4), QPoint(w * 7 / 8 - 4, h * 7 / 8 - 4)})
        EXPECT_EQ(shot.pixel(p) & 0xFFFFFFu, 0x00FF00u) << p.x() << "," << p.y();
    int white = 0, red = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = shot.pixel(x, y);
            // The one-pixel circle, filtered onto the grid: white mixed with the green.
            white += qRed(c) > 0x60 && qGreen(c) > 0xE0 && qBlue(c) > 0x60 ? 1 : 0;
            red += qRed(c) > 0x80 && qGreen(c) < 0x40 ? 1 : 0;
        }
    EXPECT_GT(white, 300) << "the circle";
    EXPECT_EQ(red, 0);
}

// A back-buffer size of NaN or an infinity, typed or linked from an Expr computing
// 1/0, aborted the sanitizer build (an integer negation that overflowed). Each now
// ends normally with the window's picture. (Sizes at the pins' maximum are left
// out: 10000 x 10000 takes seconds a frame in the software renderer.)
// Renderer (EX9) <- Group <- a Quad textured with the quadrants picture on the left,
// a Segment with its defaults in red on the right and a dashed yellow Line through five
// points below them.
TEST_F(PatchShotTest, PrimitiveLayersDrawATexturedQuadAPentagonAndADashedLineAsCommitted) {
    const std::string out = FFolder + "/primitives.png";
    ASSERT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/pictures/primitives.znp " + out + " --renderer --frames 2"),
              0);
    const QImage shot(QString::fromStdString(out));
    const QImage golden(QString::fromStdString(std::string(ZARN_TESTS_DIR) + "/data/pictures/primitives.png"));
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    const int differing = DifferingPixels(shot, golden, 48);
    EXPECT_LT(differing, shot.width() * shot.height() / 200) << differing << " pixels differ";
    const int w = shot.width(), h = shot.height();
    const struct {
        int X, Y;
        QRgb Colour;
    } probes[] = {{w * 3 / 20, h * 2 / 5, 0xFF0000u},  {w * 7 / 20, h * 2 / 5, 0x00FF00u},
                  {w * 3 / 20, h * 3 / 5, 0x0000FFu},  {w * 7 / 20, h * 3 / 5, 0xFFFFFFu},
                  {w * 3 / 4, h / 2, 0xFF0000u}};
    for (const auto& p : probes) EXPECT_EQ(shot.pixel(p.X, p.Y) & 0xFFFFFFu, p.Colour) << p.X << "," << p.Y;
    // The line is dashed: along its first piece yellow and background alternate.
    int yellow = 0, gaps = 0;
    for (int x = w / 20 + 4; x < w / 4; ++x) {
        const int y = static_cast<int>(h * 0.8 + (x - w * 0.05) * (h * 0.125) / (w * 0.225));
        const QRgb c = shot.pixel(x, y) & 0xFFFFFFu;
        yellow += c == 0xFFFF00u ? 1 : 0;
        gaps += qBlue(c) > qRed(c) ? 1 : 0;
    }
    EXPECT_GT(yellow, 5);
    EXPECT_GT(gaps, 5);
}

TEST_F(PatchShotTest, NaNInfiniteAndNegativeBackBufferSizesEndNormally) {
    const std::string head =
        "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n<PATCH>\n"
        "<NODE id=\"1\" nodename=\"Expr (Value)\"><PIN pinname=\"Term\" slicecount=\"1\" "
        "values=\"1/a\"/></NODE>\n"
        "<NODE id=\"0\" nodename=\"Renderer (EX9)\" componentmode=\"InAWindow\">"
        "<BOUNDS type=\"Window\" left=\"0\" top=\"0\" width=\"4800\" height=\"3600\"/>"
        "<PIN pinname=\"Background Color\" slicecount=\"1\" values=\"|0,1,0,1|\"/>";
    const std::string linked =
        "</NODE>\n"
        "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"0\" dstpinname=\"Backbuffer Width\"/>"
        "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"0\" dstpinname=\"Backbuffer Height\"/>"
        "</PATCH>\n";
    auto typed = [&](const char* Value) {
        return head + "<PIN pinname=\"Backbuffer Width\" slicecount=\"1\" values=\"" + Value +
               "\"/><PIN pinname=\"Backbuffer Height\" slicecount=\"1\" values=\"" + Value +
               "\"/></NODE></PATCH>\n";
    };
    const std::pair<const char*, std::string> cases[] = {{"typed NaN", typed("NAN")},
                                                         {"typed -INF", typed("-INF")},
                                                         {"typed -640", typed("-640")},
                                                         {"linked 1/0", head + linked}};
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const std::string patch = FFolder + "/size.znp", out = FFolder + "/size.png";
        SaveStringToFile(text, patch);
        ASSERT_EQ(RunShot(patch + " " + out + " --renderer --frames 4"), 0);
        const QImage shot(QString::fromStdString(out));
        EXPECT_EQ(shot.size(), QSize(320, 240));
        EXPECT_EQ(shot.pixel(160, 120) & 0xFFFFFFu, 0x00FF00u);
    }
}

TEST_F(PatchShotTest, BadArgumentsAndFilesEndWithAnError) {
    EXPECT_EQ(RunShot(""), 2);
    EXPECT_EQ(RunShot("a.znp b.png --zoom 0"), 2);
    EXPECT_EQ(RunShot("a.znp b.png --size 10y10"), 2);
    EXPECT_EQ(RunShot(FFolder + "/missing.znp " + FFolder + "/out.png"), 1);
    const std::string garbage = FFolder + "/garbage.znp";
    SaveStringToFile("this is no patch", garbage);
    EXPECT_EQ(RunShot(garbage + " " + FFolder + "/out.png"), 1);
    EXPECT_EQ(RunShot(std::string(ZARN_TESTS_DIR) + "/data/patch/view/two-nodes.znp /nonexistent-folder/out.png"), 1);
}

#endif

}  // namespace
}  // namespace zarn::test
