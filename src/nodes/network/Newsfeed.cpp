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
    SetPrepareGraphHandler(ZK_METHOD(this, TKNewsfeedNode, PrepareGraph));
}

std::vector<std::string> TKNewsfeedNode::ExtractElements(const std::string& Name, const std::string& Text) {
    // A plain scan, once over the text. A regular expression found the same
    // elements, but it searched the rest of the text for a closing tag again
    // from every opening tag without one: a feed of 20,000 unclosed items
    // (120 KB, from any server) took a minute. When no closing tag follows an
    // opening tag, none follows a later one either: the scan ends there.
    const std::string open = "<" + Name + ">";
    const std::string close = "</" + Name + ">";
    std::vector<std::string> elements;
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = Text.find(open, from);
        if (start == std::string::npos) break;
        const std::size_t inner = start + open.size();
        const std::size_t end = Text.find(close, inner);
        if (end == std::string::npos) break;
        elements.push_back(Text.substr(inner, end - inner));
        from = end + close.size();
    }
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
    const std::vector<std::string> items = ExtractElements("item", Text);
    const auto count = ClampedSliceCount(this, static_cast<std::int64_t>(items.size()));
    for (TKStringPin* pin : {TitlePin, LinkPin, DescriptionPin}) pin->SetManualSliceCount(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string& item = items[static_cast<std::size_t>(i)];
        TitlePin->SetString(i, ExtractElements("title", item).front());
        LinkPin->SetString(i, ExtractElements("link", item).front());
        DescriptionPin->SetString(i, ExtractElements("description", item).front());
    }
    if (GLog)
        for (std::int32_t i = 0; i < count; ++i) GLog->Debug(TitlePin->GetString(i));
}

}  // namespace zarn
