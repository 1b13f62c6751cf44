// Reading a slice of a pin without slices. A node may read any slice of any
// input, also of one linked to an empty spread: a renderer reads every input
// at slice 0, a node whose count follows one input reads the others at its
// own slices. Each such read divided by the empty count, and the node's
// evaluation failed with "Division by zero" in every frame, leaving its
// outputs half written (SetSlice lost the spread's slices after the first).
// Now every slice of an empty pin reads the pin's default, as a slice new to
// an empty pin would hold, and a write to a pin without slices is dropped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../TypesFixture.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn::test {
namespace {

class EmptySpreadTest : public ColorTypesTest {
protected:
    // A node of no slices: its outputs, once prepared, have none.
    TKPinHostNode* EmptySource() {
        TKPinHostNode* node = Add();
        node->Count = 0;
        return node;
    }
    // A node whose count is 3 whatever its inputs ask (as SetSlice's follows
    // one input), with In linked to Source.
    TKPinHostNode* Reader(TKPin* Source, TKPin*& In, TKPin* (*Make)(TKPinHostNode*)) {
        TKPinHostNode* node = Add();
        node->Count = 3;
        In = Make(node);
        EXPECT_TRUE(Source->SetLink(In, nullptr, true));
        In->Update(true);
        EXPECT_EQ(Source->SliceCount, 0);
        return node;
    }
    // Slices within, beyond and before the spread's range.
    static constexpr std::int32_t KSlices[] = {0, 1, 2, 7, -1, -2147483647 - 1, 2147483647};
};

TEST_F(EmptySpreadTest, SliceAtAnswersNoSliceOnlyForAnEmptySpread) {
    struct Case {
        std::int32_t Slice, Count;
        std::size_t At;
    } cases[] = {
        {0, 0, KNoSlice}, {5, 0, KNoSlice}, {-1, 0, KNoSlice}, {3, -2, KNoSlice},       {0, 1, 0},
        {-7, 1, 0},       {9, 4, 1},        {-1, 4, 3},        {-2147483647 - 1, 3, 1}, {2147483647, 2, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(SliceAt(c.Slice, c.Count), c.At) << c.Slice << " of " << c.Count;
}

TEST_F(EmptySpreadTest, EveryPinKindReadsItsDefaultWithoutSlicesAndDropsWrites) {
    TKPinHostNode* source = EmptySource();
    auto* values =
        TKValuePin::New(source, "Values", source->EvaluateMethod(), cmpdOutput, GValueRealDefMinus1);
    auto* diffs =
        TKDiffValuePin::New(source, "Diffs", source->EvaluateMethod(), cmpdOutput, GValueRealDef100);
    auto* texts =
        TKStringPin::New(source, "Texts", source->EvaluateMethod(), cmpdOutput, StringTypeLib()->HostName);
    auto* colors = TKColorPin::New(source, "Colors", source->EvaluateMethod(), cmpdOutput, GColorRed);
    auto* choices =
        TKEnumPin::New(source, "Choices", source->EvaluateMethod(), cmpdOutput, GEnumHorizontalAlign);
    for (TKPin* pin : {static_cast<TKPin*>(values), static_cast<TKPin*>(diffs), static_cast<TKPin*>(texts),
                       static_cast<TKPin*>(colors), static_cast<TKPin*>(choices)}) {
        pin->GetSliceCount();
        ASSERT_EQ(pin->SliceCount, 0) << pin->GetName();
    }

    // Each kind through a link: in place (value pins), or copied into the
    // input's own storage. (An input in cmpsmNode takes its node's count.)
    for (TKPinSliceMode mode : {cmpsmOwn, cmpsmSingle}) {
        SCOPED_TRACE(static_cast<int>(mode));
        static TKPinSliceMode GMode;
        GMode = mode;
        TKPin* in = nullptr;
        Reader(values, in, [](TKPinHostNode* N) -> TKPin* {
            return TKValuePin::New(N, "In", TKPinMethod(), cmpdInput, GValueRealDef05, GMode);
        });
        // The reading pin's default, not its source's.
        for (std::int32_t s : KSlices) EXPECT_EQ(static_cast<TKValuePin*>(in)->GetValue(s), 0.5) << s;
        EXPECT_EQ(static_cast<TKValuePin*>(in)->GetInteger(5), 1);

        Reader(diffs, in, [](TKPinHostNode* N) -> TKPin* {
            return TKDiffValuePin::New(N, "In", TKPinMethod(), cmpdInput, GValueReal, GMode);
        });
        auto* diffIn = static_cast<TKDiffValuePin*>(in);
        ASSERT_EQ(diffIn->SliceCount, 0);
        for (std::int32_t s : KSlices) {
            EXPECT_EQ(diffIn->GetValue(s), 0.0) << s;  // the input's own sub-type
            EXPECT_FALSE(diffIn->IsSliceChanged(s));
        }

        Reader(texts, in, [](TKPinHostNode* N) -> TKPin* {
            return TKStringPin::New(N, "In", TKPinMethod(), cmpdInput, StringTypeLib()->HostName, GMode);
        });
        auto* textIn = static_cast<TKStringPin*>(in);
        ASSERT_EQ(textIn->SliceCount, 0);
        const std::string& first = textIn->GetString(0);
        for (std::int32_t s : KSlices) {
            EXPECT_EQ(textIn->GetString(s), "localhost") << s;
            EXPECT_FALSE(textIn->IsSliceChanged(s));
        }
        EXPECT_EQ(first, "localhost");  // an earlier answer stays valid
        EXPECT_TRUE(textIn->SameSliceText(0, 4));

        Reader(colors, in, [](TKPinHostNode* N) -> TKPin* {
            return TKColorPin::New(N, "In", TKPinMethod(), cmpdInput, GColorGreen, GMode);
        });
        auto* colorIn = static_cast<TKColorPin*>(in);
        ASSERT_EQ(colorIn->SliceCount, 0);
        for (std::int32_t s : KSlices) {
            EXPECT_EQ(colorIn->GetARGB(s), 0xFF00FF00u) << s;
            EXPECT_FALSE(colorIn->IsSliceChanged(s));
        }

        Reader(choices, in, [](TKPinHostNode* N) -> TKPin* {
            return TKEnumPin::New(N, "In", TKPinMethod(), cmpdInput, GEnumHorizontalAlign, GMode);
        });
        auto* choiceIn = static_cast<TKEnumPin*>(in);
        ASSERT_EQ(choiceIn->SliceCount, 0);
        for (std::int32_t s : KSlices) {
            EXPECT_EQ(choiceIn->GetOrd(s), GEnumHorizontalAlign->DefaultIndex) << s;
            EXPECT_FALSE(choiceIn->IsSliceChanged(s));
        }
    }

    // Writes to the empty outputs are dropped, notifying ones included.
    for (std::int32_t s : KSlices) {
        values->SetValue(s, 5);
        values->SetValueNotify(s, 5);
        diffs->SetValueNotify(s, 5);
        texts->SetString(s, "x");
        texts->SetString(s, TKSharedString("y"));
        texts->SetStringNotify(s, "z");
        colors->SetColor(s, TKColor{0.5, 0.5, 0.5, 1});
        colors->SetColorNotify(s, TKColor{0.5, 0.5, 0.5, 1});
        choices->SetOrd(s, 2);
        choices->SetOrdNotify(s, 2);
        for (TKPin* pin : {static_cast<TKPin*>(diffs), static_cast<TKPin*>(texts),
                           static_cast<TKPin*>(colors), static_cast<TKPin*>(choices)})
            pin->MarkSliceChanged(s);
    }
    EXPECT_EQ(values->GetValue(3), -1.0);
    EXPECT_EQ(diffs->GetValue(3), 100.0);
    EXPECT_EQ(texts->GetString(3), "localhost");
    EXPECT_EQ(choices->GetOrd(3), GEnumHorizontalAlign->DefaultIndex);
    EXPECT_FALSE(Logged(cmlWarning, "Division by zero"));
}

// A sub-type changed while the pin is empty: the next read gives the new
// default.
TEST_F(EmptySpreadTest, TheDefaultFollowsTheSubType) {
    TKPinHostNode* node = EmptySource();
    auto* text =
        TKStringPin::New(node, "Text", node->EvaluateMethod(), cmpdOutput, StringTypeLib()->HostName);
    auto* color = TKColorPin::New(node, "Color", node->EvaluateMethod(), cmpdOutput, GColorRed);
    auto* value = TKValuePin::New(node, "Value", node->EvaluateMethod(), cmpdOutput, GValueRealDef1);
    text->GetSliceCount();
    ASSERT_EQ(text->SliceCount, 0);
    EXPECT_EQ(text->GetString(2), "localhost");
    text->SetSubType(StringTypeLib()->Proxy);
    EXPECT_EQ(text->GetString(2), "");
    EXPECT_EQ(color->GetARGB(1), 0xFFFF0000u);
    color->SetSubType(GColorBlue);
    EXPECT_EQ(color->GetARGB(1), 0xFF0000FFu);
    EXPECT_EQ(value->GetValue(9), 1.0);
    value->SetSubType(nullptr);
    EXPECT_EQ(value->GetValue(9), 0.0);
}

}  // namespace
}  // namespace zarn::test
