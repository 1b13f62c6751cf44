#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../TypesFixture.h"
#include "core/patch/Actions.h"
#include "core/patch/XmlTree.h"
#include "core/pins/ColorPin.h"
#include "core/types/ColorSubType.h"

namespace zarn::test {
namespace {

class ColorPinTest : public ColorTypesTest {
protected:
    // An output of Colors.size() slices holding Colors.
    TKColorPin* Source(const std::vector<TKColor>& Colors) {
        TKPinHostNode* node = Add();
        node->Count = static_cast<std::int32_t>(Colors.size());
        TKColorPin* out = TKColorPin::New(node, "Output", node->EvaluateMethod(), cmpdOutput, GColorBlack);
        out->GetSliceCount();
        for (std::size_t i = 0; i < Colors.size(); ++i)
            out->SetColor(static_cast<std::int32_t>(i), Colors[i]);
        return out;
    }
    TKColorPin* Config(TKColorSubType* SubType, TKChangeRecorder* Recorder = nullptr) {
        return TKColorPin::New(Add(), "Color", Recorder ? Recorder->Method() : TKPinMethod(),
                               cmpdConfiguration, SubType, cmpsmManual);
    }
    static std::vector<TKColor> Colors(const TKColorPin* Pin) { return {Pin->Colors.begin(), Pin->Colors.end()}; }
};

TEST_F(ColorPinTest, PredefinedSubTypes) {
    const struct {
        TKColorSubType* SubType;
        const char* Description;
        const char* DefaultText;
    } rows[] = {
        {GColorBlack, "Color", "0.00000,0.00000,0.00000,1.00000"},
        {GColorRed, "Color", "1.00000,0.00000,0.00000,1.00000"},
        {GColorTransparent, "Color with Alpha", "0.00000,0.00000,0.00000,0.00000"},
        {GColorTransparentWhite, "Color with Alpha", "1.00000,1.00000,1.00000,0.00000"},
        {GColorGreyAlpha, "Color with Alpha", "0.46667,0.46667,0.46667,1.00000"},
        {GColorBlueAlpha, "Color with Alpha", "0.00000,0.00000,1.00000,1.00000"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.SubType->GetDescription(), row.Description);
        EXPECT_EQ(row.SubType->GetDefaultText(), row.DefaultText) << row.Description;
    }
    // Thirteen entries under their (made unique) descriptions, in creation order.
    ASSERT_EQ(GAllColorSubtypes->Count(), 13);
    EXPECT_EQ(GAllColorSubtypes->GetEntryName(0), "Color");
    EXPECT_EQ(GAllColorSubtypes->GetEntryName(4), "Color#5");
    EXPECT_EQ(GAllColorSubtypes->GetEntryName(5), "Color with Alpha");
    EXPECT_EQ(GAllColorSubtypes->GetEntryObject(12), GColorBlueAlpha);

    TKColorSubType named(0xFF102030u, 0);
    named.Name = "Tint";
    EXPECT_EQ(named.GetDescription(), "Tint");
    EXPECT_EQ(GColorRed->ColorToDisplayText(MakeColorRGBA(1, 0.5, 0, 0.25)), "r=100% g= 50% b=  0% ");
    EXPECT_EQ(GColorRedAlpha->ColorToDisplayText(MakeColorRGBA(1, 0.5, 0, 0.25)),
              "r=100% g= 50% b=  0% a= 25% ");
}

TEST_F(ColorPinTest, NewPinsHoldTheDefaultColour) {
    TKColorPin* red = Config(GColorRed);
    EXPECT_EQ(Colors(red), (std::vector<TKColor>{MakeColorRGBA(1, 0, 0, 1)}));
    EXPECT_EQ(red->GetSliceAsText(0), "1.00000,0.00000,0.00000,1.00000");
    EXPECT_EQ(red->GetSliceDisplayText(0), "r=100% g=  0% b=  0% ");
    red->SetManualSliceCount(0);
    red->SetManualSliceCount(2);
    EXPECT_EQ(Colors(red), (std::vector<TKColor>(2, MakeColorRGBA(1, 0, 0, 1))));
    EXPECT_EQ(red->SliceChangedFlags, (std::vector<std::uint8_t>{1, 1}));
    // Growing repeats the first slices.
    red->SetColor(1, MakeColorRGB(0, 0, 1));
    red->SetManualSliceCount(5);
    EXPECT_EQ(red->GetColor(3), MakeColorRGB(0, 0, 1));
    EXPECT_EQ(red->GetColor(-2), MakeColorRGB(0, 0, 1));
    EXPECT_EQ(red->GetColor(4), MakeColorRGB(1, 0, 0));
}

TEST_F(ColorPinTest, TextFallsBackToTheDefaultColour) {
    const TKColor defaultColor = MakeColorRGBA(1, 1, 1, 0);
    const struct {
        const char* Text;
        TKColor Expected;
    } cases[] = {
        {"0.5,0.5,0.5", MakeColorRGBA(0.5, 0.5, 0.5, 0)},  // three values keep the default alpha
        {"0.5,x,0.5,1", MakeColorRGBA(0.5, 1, 0.5, 1)},    // green from the default
        {"0.25 0.5 0.75 1", MakeColorRGBA(0.25, 0.5, 0.75, 1)},
        {"\"0.1\",0.2,0.3,2", MakeColorRGBA(0.1, 0.2, 0.3, 2)},  // quoted; nothing clamped
        {"0.1,0.2", defaultColor},
        {"0.1", defaultColor},
        {"", defaultColor},
        {"0.1,0.2,0.3,0.4,0.5", defaultColor},
        {"-3,1e-1,NAN,0", MakeColorRGBA(-3, 0.1, 1, 0)},
    };
    for (const auto& c : cases) {
        TKChangeRecorder recorder;
        TKColorPin* pin = Config(GColorTransparentWhite, &recorder);
        pin->SetColor(0, MakeColorRGBA(0.7, 0.7, 0.7, 0.7));
        pin->ClearSlicesChanged();
        pin->ClearChanged();
        pin->SetSliceFromText(0, c.Text);
        EXPECT_EQ(pin->GetColor(0), c.Expected) << c.Text;
        EXPECT_EQ(pin->SliceChangedFlags[0], 1) << c.Text;
        EXPECT_EQ(pin->Changed, 1) << c.Text;
        EXPECT_EQ(recorder.Calls.size(), 1u) << c.Text;
    }
    // Text and back.
    TKColorPin* pin = Config(GColorBlack);
    pin->SetSliceFromText(0, "0.123456,0.5,1,0.25");
    EXPECT_EQ(pin->GetSliceAsText(0), "0.12346,0.50000,1.00000,0.25000");
}

TEST_F(ColorPinTest, NotifyingWritesIgnoreMovesUpTo1Over512) {
    TKChangeRecorder recorder;
    TKColorPin* pin = Config(GColorBlack, &recorder);
    pin->SetManualSliceCount(2);
    pin->ClearSlicesChanged();
    pin->ClearChanged();
    const TKColor base = pin->GetColor(0);

    pin->SetColorNotify(2, MakeColorRGBA(0.0019, 0.0019, 0.0019, 1 - 0.0019));
    pin->SetColorNotify(0, MakeColorRGBA(1.0 / 512, 0, 0, 1));  // not strictly more
    EXPECT_EQ(pin->GetColor(0), base);                          // the old colour stays stored
    EXPECT_EQ(pin->Changed, 0);
    EXPECT_TRUE(recorder.Calls.empty());

    const TKColor moved = MakeColorRGBA(0, 0, 0.002, 1);
    pin->SetColorNotify(3, moved);
    EXPECT_EQ(pin->GetColor(1), moved);
    EXPECT_EQ(pin->SliceChangedFlags, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(pin->Changed, 1);
    EXPECT_EQ(pin->SyncChanged, 1);
    ASSERT_EQ(recorder.Calls.size(), 1u);
    EXPECT_EQ(recorder.Calls[0].From, 3);
    EXPECT_EQ(recorder.Calls[0].Count, 2);
}

TEST_F(ColorPinTest, InputsCopyTheirSourceByTheThreshold) {
    const TKColor c0 = MakeColorRGBA(0.1, 0.2, 0.3, 1);
    const TKColor c1 = MakeColorRGBA(0.9, 0.8, 0.7, 0.5);
    TKColorPin* out = Source({c0, c1});
    TKPinHostNode* host = Add();
    host->Count = 5;
    TKColorPin* in = TKColorPin::New(host, "In", TKPinMethod(), cmpdInput, GColorWhite);
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    EXPECT_EQ(Colors(in), (std::vector<TKColor>{c0, c1, c0, c1, c0}));
    Frame();

    // Noise below the threshold in every component: nothing; a step in one: that slice.
    out->SetColor(0, MakeColorRGBA(0.1019, 0.2019, 0.3019, 0.9981));
    in->Update(true);
    EXPECT_EQ(in->SliceChangedFlags, (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(in->Changed, 0);
    EXPECT_EQ(in->GetColor(0), c0);
    Frame();
    out->SetColor(1, MakeColorRGBA(0.9, 0.8, 0.7, 0.502));
    in->Update(true);
    EXPECT_EQ(in->SliceChangedFlags, (std::vector<std::uint8_t>{0, 1, 0, 1, 0}));
    EXPECT_EQ(in->Changed, 1);
    EXPECT_EQ(in->GetColor(3).A, 0.502);
}

TEST_F(ColorPinTest, PackedFormsCopiesAndActions) {
    TKColorPin* pin = Config(GColorBlack);
    pin->SetManualSliceCount(3);
    pin->SetColor(0, MakeColorRGB(1, 0.5, 0));
    pin->SetColor(1, MakeColorRGBA(2, -1, 0.5, 0.5));
    EXPECT_EQ(pin->GetColorRef(0), 0x000080FFu);
    EXPECT_EQ(pin->GetARGB(1), 0x80FF0080u);  // red clamped into its byte
    EXPECT_EQ(pin->GetDefaultColor(), MakeColorRGB(0, 0, 0));

    TKColorPin* copy = Config(GColorWhite);
    copy->SetManualSliceCount(4);
    copy->ClearSlicesChanged();
    copy->CopySlicesFrom(pin, 1, 3);
    EXPECT_EQ(copy->GetColor(1), pin->GetColor(1));
    EXPECT_EQ(copy->GetColor(3), pin->GetColor(0));  // the source wraps
    EXPECT_EQ(copy->GetColor(0), MakeColorRGB(1, 1, 1));
    EXPECT_EQ(copy->SliceChangedFlags, (std::vector<std::uint8_t>{0, 0, 0, 0}));

    TKPin* like = pin->CreateLike(Add(), pin);
    EXPECT_EQ(like->GetSubType(), GColorBlack);
    EXPECT_EQ(like->GetName(), "Color");
    EXPECT_EQ(like->Direction, cmpdConfiguration);
    EXPECT_EQ(typeid(*like), typeid(TKColorPin));

    // Edit actions carry each slice between two "|" and read back alike.
    TKXmlDocument doc;
    auto* action = new TKPinAction(&doc, "Color");
    pin->FillAction(pin->GetOwner(), action, papSliceCount | papValues);
    action->BeforeExport();
    EXPECT_EQ(action->GetAttribute("values"),
              "|1.00000,0.50000,0.00000,1.00000|,|2.00000,-1.00000,0.50000,0.50000|,"
              "|0.00000,0.00000,0.00000,1.00000|");
    action->AfterImport();
    TKColorPin* target = Config(GColorWhite);
    target->SetManualSliceCount(3);
    target->ApplyAction(target->GetOwner(), action);
    EXPECT_EQ(Colors(target), Colors(pin));
}

}  // namespace
}  // namespace zarn::test
