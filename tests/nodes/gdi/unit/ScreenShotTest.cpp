// ScreenShot on a desktop of the test's own (a window source that paints a 200 x 100
// screen grey with a red window at a known place and answers a cursor): where each mode
// takes its picture from, the cursor drawn only where it falls inside, "Shoot" off
// keeping the last picture, and the one warning where no pictures can be taken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GdiNodeFixture.h"
#include "nodes/gdi/ScreenShot.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

constexpr std::uint32_t kShotGrey = 0xFF808080u;
constexpr std::uint32_t kShotRed = 0xFFFF0000u;
constexpr std::uint32_t kShotCursor = 0xFF00FF00u;
constexpr TKWindowHandle kShotWindow = 0x400001;

// The screen is grey; the window (frame at 40, 20, 60 x 40, client 45, 30, 50 x 25) red.
class ShotTestDesktop : public IKWindowSource {
public:
    std::vector<TKWindowInfo> TopLevelWindows() override { return {}; }
    TKCursorHandle CursorUnderMouse() override { return 1; }
    std::string ApplicationTitle() override { return "zarn"; }
    TKWindowRect PrimaryScreen() override { return {0, 0, 200, 100}; }
    bool CanCapture() override { return Available; }
    bool GetWindowRect(TKWindowHandle H, TKWindowRect& R) override { return GetClientRect(H, R); }
    bool GetClientRect(TKWindowHandle H, TKWindowRect& R) override {
        if (H != kShotWindow) return false;
        R = {45, 30, 50, 25};
        return true;
    }
    bool GetFrameRect(TKWindowHandle H, TKWindowRect& R) override {
        if (H != kShotWindow) return false;
        R = {40, 20, 60, 40};
        return true;
    }
    bool CaptureScreen(const TKWindowRect& A, TKScreenPicture& P) override {
        ++Shots;
        P.Width = A.Width, P.Height = A.Height;
        P.Pixels.assign(std::size_t(A.Width) * A.Height, 0);
        for (int y = 0; y < A.Height; ++y)
            for (int x = 0; x < A.Width; ++x) P.Pixels[std::size_t(y) * A.Width + x] = At(A.Left + x, A.Top + y);
        return true;
    }
    bool CaptureWindow(TKWindowHandle H, TKCaptureKind Kind, TKScreenPicture& P) override {
        Kinds.push_back(Kind);
        TKWindowRect r;
        const bool frame = Kind == TKCaptureKind::WindowArea || Kind == TKCaptureKind::PrintWindow;
        return (frame ? GetFrameRect(H, r) : GetClientRect(H, r)) && CaptureScreen(r, P);
    }
    bool GetCursorPicture(TKCursorPicture& C) override {
        C.X = CursorX, C.Y = CursorY, C.HotX = 1, C.HotY = 1;
        C.Picture.Width = C.Picture.Height = 3;
        C.Picture.Pixels.assign(9, kShotCursor);
        return true;
    }
    std::uint32_t At(int X, int Y) const {
        if (X < 0 || Y < 0 || X >= 200 || Y >= 100) return 0xFF000000u;
        return X >= 40 && X < 100 && Y >= 20 && Y < 60 ? kShotRed : Colour;
    }
    bool Available = true;
    std::uint32_t Colour = kShotGrey;
    int CursorX = -50, CursorY = -50;
    int Shots = 0;
    std::vector<TKCaptureKind> Kinds;
};

class ScreenShotTest : public GdiNodesTest {
protected:
    void SetUp() override {
        GdiNodesTest::SetUp();
        RegisterWindowSource(&Desktop);
        FDevice = Gex9Base->AddManualDevice();
        ASSERT_TRUE(FDevice && FDevice->Device);
    }
    void TearDown() override {
        if (Node) Node->TextureOut->RemoveDevice(FDevice);
        RegisterWindowSource(nullptr);
        GdiNodesTest::TearDown();
    }
    TKex9ScreenshotNode* Shooter(const std::vector<std::pair<const char*, const char*>>& Settings) {
        Node = Add<TKex9ScreenshotNode>();
        for (const auto& [pin, text] : Settings) Node->GetPinByName(pin)->SetValuesText(text);
        Node->TextureOut->AddDevice(FDevice);
        return Node;
    }
    // One frame and a consumer's update: level 0 of the slice's texture, and its size.
    std::vector<D3DCOLOR> Shot(std::int32_t Slice, UINT& W, UINT& H) {
        Frame();
        Node->TextureOut->Update(true);
        Node->TextureOut->UpdateForDevice(FDevice);
        TKex9DeviceTexture* t = Node->TextureOut->List.GetTexture(Slice)->GetDeviceTexture(FDevice);
        EXPECT_TRUE(t && t->Texture);
        if (!t || !t->Texture) return {};
        D3DSURFACE_DESC desc{};
        t->Texture->GetLevelDesc(0, &desc);
        W = desc.Width, H = desc.Height;
        return GdiTexels(t);
    }
    ShotTestDesktop Desktop;
    TKex9Device* FDevice = nullptr;
    TKex9ScreenshotNode* Node = nullptr;
};

TEST_F(ScreenShotTest, EachModeShootsItsRectangle) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> Settings;
        UINT W, H;
        // A texel and the colour it must have.
        UINT X, Y;
        D3DCOLOR Colour;
    };
    const Case cases[] = {
        // The whole screen by default: the window shows at its place.
        {{}, 200, 100, 40, 20, kShotRed},
        {{}, 200, 100, 39, 20, kShotGrey},
        // Centred quarter: x 75 .. 125, y 37.5 .. 62.5 rounded.
        {{{"Width", "0.25"}, {"Height", "0.25"}}, 50, 25, 24, 0, kShotRed},
        {{{"Width", "0.25"}, {"Height", "0.25"}}, 50, 25, 25, 0, kShotGrey},
        // Width 2 counts as 1; a negative size as its magnitude.
        {{{"Width", "2"}, {"Height", "-0.5"}}, 200, 50, 99, 0, kShotRed},
        // X and Y move the centre by the screen's size: 0.5 puts it on the right edge.
        {{{"Width", "0.5"}, {"X", "-0.5"}, {"Y", "-0.5"}, {"Height", "0.5"}}, 100, 50, 0, 0, 0xFF000000u},
        {{{"Mode", "WindowAreaOfHandle"}, {"Handle", "4194305"}}, 60, 40, 59, 39, kShotRed},
        {{{"Mode", "ClientAreaOfHandle"}, {"Handle", "4194305"}}, 50, 25, 0, 0, kShotRed},
        {{{"Mode", "WindowOfHandle"}, {"Handle", "4194305"}}, 60, 40, 0, 0, kShotRed},
        {{{"Mode", "ClientOfHandle"}, {"Handle", "4194305"}}, 50, 25, 49, 24, kShotRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Settings.empty() ? std::string("defaults")
                                        : std::string(c.Settings[0].first) + " " + c.Settings[0].second);
        Shooter(c.Settings);
        UINT w = 0, h = 0;
        const std::vector<D3DCOLOR> texels = Shot(0, w, h);
        ASSERT_EQ(w, c.W);
        ASSERT_EQ(h, c.H);
        EXPECT_EQ(texels[std::size_t(c.Y) * w + c.X], c.Colour);
        Node->TextureOut->RemoveDevice(FDevice);
        Remove(Node);
        Node = nullptr;
    }
    EXPECT_EQ(Desktop.Kinds, (std::vector<TKCaptureKind>{TKCaptureKind::WindowArea, TKCaptureKind::ClientArea,
                                                         TKCaptureKind::PrintWindow, TKCaptureKind::PrintClient}));
}

TEST_F(ScreenShotTest, AWindowThatIsGoneGivesNoPictureAndNaNSizesNoRectangle) {
    TKWindowRect rect;
    Shooter({{"Mode", "WindowAreaOfHandle"}, {"Handle", "7"}});
    EXPECT_FALSE(Node->GetShotRect(0, rect));
    UINT w = 0, h = 0;
    Shot(0, w, h);  // repaired to a legal size, nothing copied
    EXPECT_EQ(Desktop.Shots, 0);
    for (const char* handle : {"NaN", "1e300", "-4194305"}) {
        Node->GetPinByName("Handle")->SetValuesText(handle);
        EXPECT_FALSE(Node->GetShotRect(0, rect)) << handle;
    }
    Node->GetPinByName("Mode")->SetValuesText("Rectangle");
    Node->GetPinByName("Width")->SetValuesText("NaN");
    Node->GetPinByName("X")->SetValuesText("1e300");
    Frame();
    Node->TextureOut->Update(true);
    ASSERT_TRUE(Node->GetShotRect(0, rect));
    EXPECT_EQ(rect.Width, 0);
    EXPECT_EQ(rect.Left, 1073741824);
}

TEST_F(ScreenShotTest, TheCursorIsDrawnOnlyWhereItFallsInsideTheRectangle) {
    // The quarter at x 75 .. 124, y 38 .. 62; the 3 x 3 cursor's hot spot is its middle.
    Shooter({{"Width", "0.25"}, {"Height", "0.25"}});
    UINT w = 0, h = 0;
    Desktop.CursorX = 80, Desktop.CursorY = 40;
    std::vector<D3DCOLOR> texels = Shot(0, w, h);
    EXPECT_EQ(texels[std::size_t(40 - 38) * w + (80 - 75)], kShotCursor);
    EXPECT_EQ(std::count(texels.begin(), texels.end(), kShotCursor), 9);
    // Half off the left edge: the part inside only.
    Desktop.CursorX = 75;
    texels = Shot(0, w, h);
    EXPECT_EQ(std::count(texels.begin(), texels.end(), kShotCursor), 6);
    Desktop.CursorX = 10;
    texels = Shot(0, w, h);
    EXPECT_EQ(std::count(texels.begin(), texels.end(), kShotCursor), 0);
    Node->GetPinByName("Show Cursor")->SetValuesText("0");
    Desktop.CursorX = 80;
    texels = Shot(0, w, h);
    EXPECT_EQ(std::count(texels.begin(), texels.end(), kShotCursor), 0);
}

TEST_F(ScreenShotTest, ShootOffKeepsTheLastPictureOnShootsEveryFrame) {
    Shooter({{"Shoot", "1,0"}, {"Width", "0.1"}, {"Height", "0.1"}, {"X", "-0.4"}});
    UINT w = 0, h = 0;
    EXPECT_EQ(Shot(0, w, h).at(0), kShotGrey);
    const int shots = Desktop.Shots;
    EXPECT_EQ(shots, 1) << "slice 1 is never shot";
    Desktop.Colour = 0xFF0000FFu;
    EXPECT_EQ(Shot(0, w, h).at(0), 0xFF0000FFu) << "shot again in the next frame";
    EXPECT_EQ(Desktop.Shots, shots + 1) << "slice 1 is not shot";
    Node->GetPinByName("Shoot")->SetValuesText("0");
    Desktop.Colour = kShotGrey;
    EXPECT_EQ(Shot(0, w, h).at(0), 0xFF0000FFu) << "the last picture stays";
    EXPECT_EQ(Desktop.Shots, shots + 1);
}

TEST_F(ScreenShotTest, WithoutAWindowSystemItSaysSoOnce) {
    Desktop.Available = false;
    Shooter({});
    UINT w = 0, h = 0;
    Shot(0, w, h);
    Shot(0, w, h);
    EXPECT_EQ(CountLogged(cmlWarning, "screen capture is not available: there is no X11 display to take pictures of"), 1);
    EXPECT_EQ(Desktop.Shots, 0);
}

TEST(ScreenShotCursor, ATranslucentCursorBlendsOverThePicture) {
    TKScreenPicture into;
    into.Width = 2, into.Height = 1;
    into.Pixels = {0xFF000000u, 0xFFFFFFFFu};
    TKCursorPicture cursor;
    cursor.Picture.Width = 2, cursor.Picture.Height = 1;
    // Premultiplied half-transparent white, and a fully transparent pixel.
    cursor.Picture.Pixels = {0x80808080u, 0x00000000u};
    DrawCursorInto(into, cursor, 0, 0);
    EXPECT_EQ(into.Pixels[0], 0xFF808080u);
    EXPECT_EQ(into.Pixels[1], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zarn::test
