// Line (EX9.Geometry) on the fake backend: how "BinSize" cuts the vertices into lines,
// the pattern handed to the line object, and the near range that breaks a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PrimitivesFixture.h"
#include "core/pins/VectorPins.h"
#include "nodes/ex9/DeviceStatesManager.h"
#include "nodes/ex9/Ex9Device.h"

namespace zarn::test {
namespace {

using namespace ex9;

class LineNodeTest : public PrimitivesTestBase {
protected:
    // Count vertices along x, z = 0.
    static std::string LineVertexText(int Count) {
        std::string text;
        for (int k = 0; k < Count; ++k) text += (k ? ", " : "") + std::to_string(k * 0.1 - 0.5) + ", 0, 0";
        return text;
    }
    static std::vector<std::int32_t> BinSizes(const TKex9LineNode* Line) {
        std::vector<std::int32_t> sizes;
        std::vector<TKex9LineNode::TKBin> bins;
        Line->MakeBins(bins);
        for (const auto& bin : bins) sizes.push_back(bin.Count);
        return sizes;
    }
    ID3DXLine* LineObject(TKex9LineNode* Line) {
        TKex9DeviceLine* line = Line->LineResource->GetDeviceLine(DeviceOf(Line));
        return line ? line->Line.Get() : nullptr;
    }
};

TEST_F(LineNodeTest, BinSizeCutsTheVerticesIntoLines) {
    auto* line = OpenPrimitive<TKex9LineNode>();
    const struct {
        const char* BinSize;
        int Vertices;
        std::vector<std::int32_t> Sizes;  // as drawn
        std::int32_t Slices;
    } cases[] = {
        {"-1", 7, {7}, 1},
        {"3", 7, {3, 3, 1}, 3},
        {"2, 3", 10, {2, 3, 2, 3}, 4},
        {"-2", 5, {2, 2}, 2},  // the fifth vertex is not used
        {"1", 7, {}, 1},
        {"0", 7, {}, 1},
        {"0.3", 7, {}, 1},  // no line at all: nothing to divide the vertices by
        {"nan", 7, {}, 1},
        {"2, 1e9", 5, {2, 6}, 2},     // the long bin goes once round the vertices, not a billion times
        {"2, nan", 5, {2, 6, 2}, 3},  // NaN counts as 1 and draws as the longest bin
        {"-1e9", 0, {}, 1 << 20},     // a slip of the pen is capped, with a warning
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.BinSize);
        line->BinSizePin->SetValuesText(c.BinSize);
        line->Vertices->VectorPin->SetValuesText(LineVertexText(c.Vertices));
        const std::uint64_t before = DrawCalls(line);
        Frame();
        EXPECT_EQ(line->VertexCount, c.Vertices);
        EXPECT_EQ(BinSizes(line), c.Sizes);
        EXPECT_EQ(line->SliceCount, c.Slices);
        // Every line of two or more vertices is one draw.
        std::uint64_t drawn = 0;
        for (std::int32_t size : c.Sizes) drawn += size >= 2 ? 1 : 0;
        EXPECT_EQ(DrawCalls(line) - before, drawn);
    }
    EXPECT_TRUE(Logged(cmlWarning, "BinSize asks for 1000000000 lines; the first 1048576 are drawn."));
}

TEST_F(LineNodeTest, ThePatternSlicesAreTheBitsOfTheLineObjectsPattern) {
    auto* line = OpenPrimitive<TKex9LineNode>();
    ASSERT_NE(LineObject(line), nullptr);
    EXPECT_EQ(LineObject(line)->GetPattern(), 0xFFFFFFFFu);
    std::string onlyFirst = "1";
    for (int i = 1; i < 32; ++i) onlyFirst += ", 0";
    const struct {
        std::string Pattern;
        DWORD Bits;
    } cases[] = {{onlyFirst, 1u}, {"1, 0, 1, 1", 0xDDDDDDDDu}};
    for (const auto& c : cases) {
        line->PatternPin->SetValuesText(c.Pattern);
        Frame();
        EXPECT_EQ(LineObject(line)->GetPattern(), c.Bits) << c.Pattern;
    }
    line->WidthPin->SetValuesText("4");
    line->PatternScalePin->SetValuesText("2");
    line->AntialiasPin->SetValuesText("0");
    Frame();
    EXPECT_EQ(LineObject(line)->GetWidth(), 4);
    EXPECT_EQ(LineObject(line)->GetPatternScale(), 2);
    EXPECT_EQ(LineObject(line)->GetAntialias(), 0);
}

// The line object turns culling off and blending on for its draws and puts back what
// it found, read from the device's own record (a pure device answers no reads), so the
// renderer's state cache stays true.
TEST_F(LineNodeTest, TheLineObjectPutsBackTheStatesItChanged) {
    auto* line = OpenPrimitive<TKex9LineNode>();
    line->Vertices->VectorPin->SetValuesText(LineVertexText(3));
    Frame();
    TKex9DeviceStatesManager* cache = DeviceOf(line)->StatesManager.get();
    for (const D3DRENDERSTATETYPE state :
         {D3DRS_CULLMODE, D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND}) {
        SCOPED_TRACE(int(state));
        DWORD before = 0;
        ASSERT_EQ(cache->GetRenderState(state, before), D3D_OK);
        CallsOf(line).Clear();
        Frame();
        std::vector<std::string> sets;
        const std::string prefix = "SetRenderState(" + std::to_string(int(state)) + ", ";
        for (const std::string& call : CallsOf(line).Calls("SetRenderState"))
            if (call.rfind(prefix, 0) == 0) sets.push_back(call);
        ASSERT_GE(sets.size(), 2u);  // changed for the line, then put back
        EXPECT_EQ(sets.back(), prefix + std::to_string(before) + ")");
        DWORD after = 0;
        ASSERT_EQ(cache->GetRenderState(state, after), D3D_OK);
        EXPECT_EQ(after, before);
    }
}

// With the default "BinSize" the vertices go to the screen first; one outside the near
// range (depth below 0.1 with the renderer's default projection) breaks the line.
TEST_F(LineNodeTest, AVertexOutsideTheNearRangeBreaksTheLine) {
    auto* line = OpenPrimitive<TKex9LineNode>();
    line->Vertices->VectorPin->SetValuesText(
        "-0.5, 0, 0, -0.3, 0, 0, 0, 0, -0.9, 0.3, 0, 0, 0.6, 0, 0, 0.9, 0, 0");
    CallsOf(line).Clear();
    Frame();
    // Two runs of two and three vertices: one and two segments of two triangles each.
    EXPECT_EQ(CallsOf(line).Count("DrawPrimitiveUP"), 2u);
    const auto draws = CallsOf(line).Calls("DrawPrimitiveUP");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].rfind("DrawPrimitiveUP(4, 2,", 0), 0u) << draws[0];
    EXPECT_EQ(draws[1].rfind("DrawPrimitiveUP(4, 4,", 0), 0u) << draws[1];
    EXPECT_FALSE(LoggedAny(cmlError));
}

}  // namespace
}  // namespace zarn::test
