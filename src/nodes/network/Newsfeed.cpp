#include "nodes/network/Newsfeed.h"

#include <algorithm>

#include "core/runtime/Log.h"
#include "core/types/StringSubType.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

TKEnumSubType* GEnumNewsFormatMode = nullptr;

void InitNewsfeedEnums() {
    CreateUnitEnum<TKNewsFormatMode>(GEnumNewsFormatMode, "News Format Mode", cmnfmNone);
}

void FinalizeNewsfeedEnums() { FreeUnitEnum(GEnumNewsFormatMode); }

void TKNewsfeedNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "parse input with newsfeed format");
}

TKNewsfeedNode::TKNewsfeedNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    InputPin =
        TKStringPin::New(this, "Input Text", TKPinMethod(), cmpdInput, types->DefaultText, cmpsmSingle);
    FormatPin = TKEnumPin::New(this, "Format Output as", TKPinMethod(), cmpdInput, GEnumNewsFormatMode,
                               cmpsmNode, 100000);
    TitlePin =
        TKStringPin::New(this, "news title", TKPinMethod(), cmpdOutput, types->DefaultText, cmpsmManual);
    LinkPin = TKStringPin::New(this, "link", TKPinMethod(), cmpdOutput, types->DefaultText, cmpsmManual);
    DescriptionPin =
        TKStringPin::New(this, "description", TKPinMethod(), cmpdOutput, types->DefaultText, cmpsmManual);
    // Feed items span lines.
    FRegExpr.SetDotAll(true);
    SetPrepareGraphHandler(ZK_METHOD(this, TKNewsfeedNode, PrepareGraph));
}

std::vector<std::string> TKNewsfeedNode::ExtractElements(const std::string& Name, const std::string& Text) {
    FRegExpr.SetExpression("<" + Name + ">(.*?)</" + Name + ">");
    // The lazy ".*?" takes one step per byte it passes: an element (or a last
    // opening tag without its closing one) may be as long as the text. The
    // ordinary limit lost every item of a feed with one item of 200,000 bytes.
    FRegExpr.SetMatchLimit(
        static_cast<std::uint32_t>(std::min<std::size_t>(Text.size() + 1024, 0xFFFFFFFFu)));
    std::vector<std::string> elements;
    for (bool found = FRegExpr.Exec(Text); found; found = FRegExpr.ExecNext())
        elements.push_back(FRegExpr.Match(1));
    if (elements.empty()) elements.emplace_back();
    return elements;
}

void TKNewsfeedNode::PrepareGraph(void*, const TKVariant&) {
    UpdateAllInputs();
    if (InputPin->SliceCount == 0 || FormatPin->SliceCount == 0) return;
    const bool changed = FFresh || InputPin->IsSliceChanged(0) || FormatPin->IsSliceChanged(0);
    if (!changed) return;
    FFresh = false;
    if (FormatPin->GetValidOrd(0) == cmnfmRSS)
        ShowItems(InputPin->GetString(0));
    else
        ShowNone();
    // Link and description change together with the titles: all three are
    // marked, so that nodes below see the new texts of each in this frame.
    for (TKStringPin* pin : {TitlePin, LinkPin, DescriptionPin})
        pin->CallRangeUpdated(0, pin->SliceCount - 1, true);
}

void TKNewsfeedNode::ShowNone() {
    for (TKStringPin* pin : {TitlePin, LinkPin, DescriptionPin}) {
        pin->SetManualSliceCount(1);
        pin->SetString(0, std::string_view());
    }
}

void TKNewsfeedNode::ShowItems(const std::string& Text) {
    FRegExpr.BeginFrame();
    const std::vector<std::string> items = ExtractElements("item", Text);
    const auto count = ClampedSliceCount(this, static_cast<std::int64_t>(items.size()));
    for (TKStringPin* pin : {TitlePin, LinkPin, DescriptionPin}) pin->SetManualSliceCount(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string& item = items[static_cast<std::size_t>(i)];
        TitlePin->SetString(i, ExtractElements("title", item).front());
        LinkPin->SetString(i, ExtractElements("link", item).front());
        DescriptionPin->SetString(i, ExtractElements("description", item).front());
    }
    if (FRegExpr.Stopped() && GLog)
        GLog->Warning("Newsfeed: the feed was cut short, " + FRegExpr.StopReason());
    if (GLog)
        for (std::int32_t i = 0; i < count; ++i) GLog->Debug(TitlePin->GetString(i));
}

}  // namespace zarn
