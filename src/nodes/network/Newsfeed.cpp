#include "nodes/network/Newsfeed.h"

#include <algorithm>

#include "core/pins/SliceIndex.h"
#include "core/runtime/Log.h"
#include "core/types/StringSubType.h"
#include "nodes/values/UnitEnums.h"
#include "utils/StringUtils.h"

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

namespace {

// Calls Take(element) for the text between <Name> and the next </Name>, for
// every such element of Text in order, until Take answers false. A plain scan,
// once over the text. A regular expression found the same elements, but it
// searched the rest of the text for a closing tag again from every opening
// tag without one: a feed of 20,000 unclosed items (120 KB, from any server)
// took a minute. When no closing tag follows an opening tag, none follows a
// later one either: the scan ends there.
template <typename TTake>
void ScanElements(std::string_view Name, std::string_view Text, TTake&& Take) {
    const std::string open = "<" + std::string(Name) + ">";
    const std::string close = "</" + std::string(Name) + ">";
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = Text.find(open, from);
        if (start == std::string_view::npos) return;
        const std::size_t inner = start + open.size();
        const std::size_t end = Text.find(close, inner);
        if (end == std::string_view::npos) return;
        if (!Take(Text.substr(inner, end - inner))) return;
        from = end + close.size();
    }
}

// The first element Name of Item, empty when there is none.
std::string_view FirstElement(std::string_view Name, std::string_view Item) {
    std::string_view first;
    ScanElements(Name, Item, [&](std::string_view Element) {
        first = Element;
        return false;
    });
    return first;
}

}  // namespace

TKNewsItems ReadNewsItems(const std::string& Text, const std::atomic<bool>& Stop) {
    TKNewsItems items;
    const std::uint64_t most = StorageLimit() / TKNewsItems::KItemBytes;
    ScanElements("item", Text, [&](std::string_view Item) {
        if (items.Titles.size() >= most) {
            items = TKNewsItems();
            items.Refused = static_cast<std::int64_t>(most) + 1;
            return false;
        }
        items.Titles.emplace_back(FirstElement("title", Item));
        items.Links.emplace_back(FirstElement("link", Item));
        items.Descriptions.emplace_back(FirstElement("description", Item));
        return !Stop.load(std::memory_order_relaxed);
    });
    if (items.Titles.empty() && items.Refused == 0) {
        items.Titles.emplace_back();
        items.Links.emplace_back();
        items.Descriptions.emplace_back();
    }
    return items;
}

void TKNewsfeedNode::PrepareGraph(void*, const TKVariant&) {
    UpdateAllInputs();
    if (InputPin->SliceCount == 0 || FormatPin->SliceCount == 0) return;
    const bool changed = FFresh || InputPin->IsSliceChanged(0) || FormatPin->IsSliceChanged(0);
    if (changed) {
        FFresh = false;
        const TKSharedString& text = InputPin->GetSharedString(0);
        if (FormatPin->GetValidOrd(0) != cmnfmRSS) {
            Reader.Cancel();
            ShowNone();
            MarkOutputs();
        } else if (text.Str().size() <= KInFrameBytes) {
            Reader.Cancel();
            static const std::atomic<bool> never{false};
            ShowItems(ReadNewsItems(text.Str(), never));
            MarkOutputs();
        } else {
            // The job shares the text's buffer, which no pin writes while shared.
            Reader.Submit([text](const std::atomic<bool>& Stop) { return ReadNewsItems(text.Str(), Stop); });
        }
    }
    TKNewsItems items;
    if (Reader.Take(items)) {
        ShowItems(items);
        MarkOutputs();
    }
}

// Link and description change together with the titles: all three are
// marked, so that nodes below see the new texts of each in this frame.
void TKNewsfeedNode::MarkOutputs() {
    for (TKStringPin* pin : {TitlePin, LinkPin, DescriptionPin})
        pin->CallRangeUpdated(0, pin->SliceCount - 1, true);
}

void TKNewsfeedNode::ShowNone() {
    for (TKStringPin* pin : {TitlePin, LinkPin, DescriptionPin}) {
        pin->SetManualSliceCount(1);
        pin->SetString(0, std::string_view());
    }
}

// The texts were made where the feed was read: the pins take them as they are.
void TKNewsfeedNode::ShowItems(const TKNewsItems& Items) {
    if (Items.Refused > 0) NodeStorageFits(this, Items.Refused, TKNewsItems::KItemBytes);
    const auto count = ClampedSliceCount(this, static_cast<std::int64_t>(Items.Titles.size()));
    for (TKStringPin* pin : {TitlePin, LinkPin, DescriptionPin}) pin->SetManualSliceCount(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        TitlePin->SetString(i, Items.Titles[k]);
        LinkPin->SetString(i, Items.Links[k]);
        DescriptionPin->SetString(i, Items.Descriptions[k]);
    }
    if (!GLog) return;
    // Each title is the feed's text: the log gets the start of the first ones.
    const std::int32_t logged = std::min(count, KLoggedTitles);
    for (std::int32_t i = 0; i < logged; ++i) GLog->Debug(LogExcerpt(TitlePin->GetString(i)));
    if (count > logged) GLog->DebugFmt("Newsfeed: %d more titles", count - logged);
}

}  // namespace zarn
