// Renderer (Flash) driving a scripted player: movie, playback range and looping, zoom
// and pan, variables, frame outputs; and the platform's default, where no player
// exists and the window stays empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TtyNodeFixture.h"
#include "nodes/tty/FlashRenderer.h"

namespace zarn::test {
namespace {

// A player of Total frames that records what it is told; Advance is the movie's own
// clock (one frame further while playing, up to the last frame).
class TKScriptedFlashPlayer : public FlashPlayer {
public:
    explicit TKScriptedFlashPlayer(std::int32_t ATotal) : Total(ATotal) {}
    std::string Movie() const override { return FMovie; }
    void SetMovie(const std::string& FileName) override {
        Calls.push_back("Movie");
        FMovie = FileName;
        Show(0);
    }
    std::int32_t FrameNum() const override { return FFrame; }
    void SetFrameNum(std::int32_t Frame) override { Show(Frame); }
    std::int32_t TotalFrames() const override { return Total; }
    void SetScaleMode(std::int32_t Mode) override { Calls.push_back("ScaleMode:" + std::to_string(Mode)); }
    void SetBackgroundColor(std::uint32_t Color) override { Background = Color; }
    void Zoom(std::int32_t Factor) override { Calls.push_back("Zoom:" + std::to_string(Factor)); }
    void Pan(std::int32_t X, std::int32_t Y, std::int32_t Mode) override {
        Calls.push_back("Pan:" + std::to_string(X) + "," + std::to_string(Y) + "," + std::to_string(Mode));
    }
    void Play() override { Playing = true; }
    void Stop() override { Playing = false; }
    void GotoFrame(std::int32_t Frame) override { Show(Frame); }
    void SetVariable(const std::string& Name, const std::string& Value) override {
        Calls.push_back("Set:" + Name + "=" + Value);
    }
    std::string GetVariable(const std::string& Name) override {
        if (Name == "bad") throw EFlashPlayerError("no such variable");
        return "value of " + Name;
    }
    QImage Picture() const override { return QImage(); }

    void Advance() {
        if (Playing && FFrame < Total - 1) Show(FFrame + 1);
    }
    // Calls other than the frame and play state.
    std::vector<std::string> Calls;
    // Every frame shown, in order.
    std::vector<std::int32_t> Shown;
    std::int32_t Total;
    bool Playing = false;
    std::uint32_t Background = 0;

private:
    void Show(std::int32_t Frame) {
        if (Frame != FFrame) Shown.push_back(Frame);
        FFrame = Frame;
    }
    std::string FMovie;
    std::int32_t FFrame = -1;
};

class FlashRendererTest : public TtyNodesTest {
protected:
    void SetUp() override {
        TtyNodesTest::SetUp();
        InitFlashNodes();
        RegisterComponentFactory(NodeClassOf<TKFlashRendererNode>(), &MakeTtyWindow);
        MoviePath = ::testing::TempDir() + "/zarn-flash-test.swf";
        std::ofstream(MoviePath) << "FWS";
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        SetFlashPlayerFactory(nullptr);
        RegisterComponentFactory(NodeClassOf<TKFlashRendererNode>(), nullptr);
        std::filesystem::remove(MoviePath);
        FinalizeFlashNodes();
        TtyNodesTest::TearDown();
    }
    // An open Flash renderer with a scripted player of Total frames on the test movie.
    TKFlashRendererNode* OpenFlash(std::int32_t Total, bool WithMovie = true) {
        SetFlashPlayerFactory([this, Total] {
            auto player = std::make_unique<TKScriptedFlashPlayer>(Total);
            Player = player.get();
            return player;
        });
        auto* r = Add<TKFlashRendererNode>();
        r->Pins->FilenamePin->SetValuesText(WithMovie ? MoviePath : MoviePath + ".missing");
        r->RequestComponentMode(cmInAWindow);
        return r;
    }
    // Frames, the movie's clock running between them.
    void FlashFrames(int Count) {
        for (int i = 0; i < Count; ++i) {
            Frame();
            Player->Advance();
        }
    }
    std::string MoviePath;
    TKScriptedFlashPlayer* Player = nullptr;
};

TEST_F(FlashRendererTest, ThePlaybackRangeLoopsOrStopsAsItsPinsSay) {
    const struct {
        const char* Name;
        const char* Start;
        const char* Stop;
        const char* Loop;
        int Frames;
        std::vector<std::int32_t> Shown;  // after loading (frame 0)
        bool PlayingAtEnd;
    } cases[] = {
        {"whole movie, looping", "1", "-1", "1", 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5}, true},
        {"stop below start plays the stop frame", "5", "3", "0", 5, {3, 4, 3}, false},
        {"range without loop stops at its end", "2", "4", "0", 6, {2, 3, 4}, false},
        {"start beyond the movie wraps", "12", "-2", "0", 2, {2, 3, 4}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* r = OpenFlash(10);
        r->Pins->StartFramePin->SetValuesText(c.Start);
        r->Pins->StopFramePin->SetValuesText(c.Stop);
        r->Pins->LoopPin->SetValuesText(c.Loop);
        r->Pins->PlayPin->SetValuesText("1");
        FlashFrames(c.Frames);
        ASSERT_FALSE(Player->Shown.empty());
        EXPECT_EQ(std::vector<std::int32_t>(Player->Shown.begin() + 1, Player->Shown.end()), c.Shown);
        EXPECT_EQ(Player->Playing, c.PlayingAtEnd);
        Remove(r);
    }
}

TEST_F(FlashRendererTest, ZoomAndPanFollowUniformScaleAndCenter) {
    const struct {
        const char *Scale, *X, *Y;
        std::vector<std::string> Calls;
    } cases[] = {
        {"1", "0", "0", {"Zoom:0", "Zoom:100", "Pan:0,0,1"}},
        {"0.5", "0.1", "-0.2", {"Zoom:0", "Zoom:50", "Pan:20,-40,1"}},
        {"0.005", "0", "0", {"Zoom:0", "Zoom:1", "Pan:0,0,1"}},  // 0.5 % rounds up, then at least 1
        {"0", "0.3", "0.3", {"Zoom:0", "Zoom:1"}},               // no pan without a scale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scale);
        auto* r = OpenFlash(10);
        Frame();
        Player->Calls.clear();
        r->Pins->UniformScalePin->SetValuesText(c.Scale);
        r->Pins->CenterXPin->SetValuesText(c.X);
        r->Pins->CenterYPin->SetValuesText(c.Y);
        Frame();
        EXPECT_EQ(Player->Calls, c.Calls);
        Remove(r);
    }
}

TEST_F(FlashRendererTest, AMissingMovieTouchesOnlyTheMovie) {
    auto* r = OpenFlash(10, false);
    r->Pins->PlayPin->SetValuesText("1");
    FlashFrames(3);
    EXPECT_EQ(Player->Calls, (std::vector<std::string>{"ScaleMode:0", "Movie"}));
    EXPECT_FALSE(Player->Playing);
    EXPECT_EQ(Player->FrameNum(), 0);
}

TEST_F(FlashRendererTest, VariablesAreSetAndReadPerSlice) {
    auto* r = OpenFlash(10);
    r->Pins->SetVariablePin->SetValuesText("x,y,z");
    r->Pins->SetValuePin->SetValuesText("1,2");
    Frame();
    const std::vector<std::string> expected{"Set:x=1", "Set:y=2", "Set:z=1"};  // values wrap
    EXPECT_TRUE(std::search(Player->Calls.begin(), Player->Calls.end(), expected.begin(), expected.end()) !=
                Player->Calls.end());
    r->Pins->GetVariablePin->SetValuesText("a,bad,");
    r->Pins->GetVariablePin->SetSliceCount(3);
    r->Pins->ReturnValuePin->Update(true);
    ASSERT_EQ(r->Pins->ReturnValuePin->SliceCount, 3);
    EXPECT_EQ(r->Pins->ReturnValuePin->GetString(0), "value of a");
    EXPECT_EQ(r->Pins->ReturnValuePin->GetString(1), "Error");
    EXPECT_EQ(r->Pins->ReturnValuePin->GetString(2), "");
}

TEST_F(FlashRendererTest, FrameOutputsReportThePlayer) {
    auto* r = OpenFlash(10);
    r->Pins->StartFramePin->SetValuesText("4");
    r->Pins->PlayPin->SetValuesText("1");
    Frame();
    r->Pins->CurrentFramePin->Update(true);
    EXPECT_EQ(r->Pins->CurrentFramePin->GetInteger(0), 4);
    EXPECT_EQ(r->Pins->TotalFramesPin->GetInteger(0), 10);
}

TEST_F(FlashRendererTest, AMovieWithoutFramesRaisesNothingAndKeepsTheOutputsAtZero) {
    auto* r = OpenFlash(0);
    r->Pins->PlayPin->SetValuesText("1");
    r->Pins->LoopPin->SetValuesText("1");
    FlashFrames(3);
    r->Pins->CurrentFramePin->Update(true);
    EXPECT_FALSE(LoggedAny(cmlError));
    EXPECT_EQ(r->Pins->CurrentFramePin->GetInteger(0), 0);
    EXPECT_EQ(r->Pins->TotalFramesPin->GetInteger(0), 0);
}

TEST_F(FlashRendererTest, WithoutAPlayerTheWindowStaysEmptyAndTheErrorIsLoggedOnce) {
    auto* r = Add<TKFlashRendererNode>();
    r->Pins->FilenamePin->SetValuesText(MoviePath);
    r->Pins->PlayPin->SetValuesText("1");
    r->Pins->GetVariablePin->SetValuesText("a");
    r->RequestComponentMode(cmInAWindow);
    for (int i = 0; i < 3; ++i) Frame();
    r->Pins->ReturnValuePin->Update(true);
    ASSERT_NE(r->Component, nullptr);
    EXPECT_EQ(r->Player, nullptr);
    EXPECT_EQ(CountLogged(cmlError, "Could not initialize Flash.ocx"), 1);
    EXPECT_EQ(r->Pins->ReturnValuePin->GetString(0), "");
    // The mouse outputs are gone; mouse input reaches nothing.
    r->MouseDown(0, 0.5, 0.5);
    r->MouseMove(0.1, 0.1);
    for (const char* gone : {"X", "Y", "Left Button", "Middle Button", "Right Button", "Clear"})
        EXPECT_EQ(r->GetPinByName(gone), nullptr) << gone;
    EXPECT_NE(r->GetPinByName("GDI Out"), nullptr);
}

TEST_F(FlashRendererTest, TheBackgroundReachesThePlayerInItsByteOrder) {
    auto* r = OpenFlash(10);
    r->BackgroundColorPin->SetColorNotify(0, TKColor{1, 0.5, 0, 1});
    Frame();
    EXPECT_EQ(Player->Background, 0xFF8000u);
}

}  // namespace
}  // namespace zarn::test
