// Newsfeed (Network): the items of an RSS feed's text, one slice per item
// with its title, link and description. The items are found by matching
// element tags, not by an XML parser: tags match literally (no attributes,
// case as written), a nested element of the same name ends at the first
// closing tag, and entities and CDATA sections come through as they stand.
//
// A text of up to KInFrameBytes is read in the frame it arrives in. A longer
// one (a feed of megabytes from any server) is read beside the frame: the
// outputs keep what they show until it is read, and change in the first
// frame after that; a newer text or format overtakes a reading under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "nodes/network/NewestJob.h"

namespace zarn {

enum TKNewsFormatMode : std::uint8_t { cmnfmNone, cmnfmRSS };
extern TKEnumSubType* GEnumNewsFormatMode;  // "News Format Mode"
void InitNewsfeedEnums();
void FinalizeNewsfeedEnums();

// A feed's items, made wherever the feed is read.
struct TKNewsItems {
    std::vector<TKSharedString> Titles, Links, Descriptions;
    // More items than the storage rule allows (then none are kept): how many
    // were found before the reading stopped.
    std::int64_t Refused = 0;
    // What one item takes: its three texts and a slice of each output.
    static constexpr std::size_t KItemBytes = 3 * (2 * TKSharedString::KHeldBytes + 1);
};

// The items of Text, one empty item when it holds none; stops early (with
// what it found) once Stop is set. The items come from the text, not from a
// count: past the most the storage rule allows, the reading stops and keeps
// none (Refused).
TKNewsItems ReadNewsItems(const std::string& Text, const std::atomic<bool>& Stop);

class TKNewsfeedNode : public TKNode {
public:
    static constexpr std::size_t KInFrameBytes = 64 * 1024;
    // The titles written to the log per reading, at most (then their count).
    static constexpr std::int32_t KLoggedTitles = 100;

    static std::string GetNodeName(const TKNodeClass&) { return "Newsfeed"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNewsfeedNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void PrepareGraph(void* Sender, const TKVariant& Value);

    // Reading a long text beside the frame (tests hold it with its BeforeJob).
    TKNewestJob<TKNewsItems> Reader;

    TKStringPin* InputPin;
    TKEnumPin* FormatPin;
    TKStringPin* TitlePin;
    TKStringPin* LinkPin;
    TKStringPin* DescriptionPin;

private:
    void ShowNone();
    void ShowItems(const TKNewsItems& Items);
    void MarkOutputs();

    bool FFresh = true;  // the first frame shows the pins as they stand
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKNewsFormatMode, "cmnfmNone", "cmnfmRSS");
