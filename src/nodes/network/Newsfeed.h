// Newsfeed (Network): the items of an RSS feed's text, one slice per item
// with its title, link and description. The items are found by matching
// element tags, not by an XML parser: tags match literally (no attributes,
// case as written), a nested element of the same name ends at the first
// closing tag, and entities and CDATA sections come through as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"

namespace zarn {

enum TKNewsFormatMode : std::uint8_t { cmnfmNone, cmnfmRSS };
extern TKEnumSubType* GEnumNewsFormatMode;  // "News Format Mode"
void InitNewsfeedEnums();
void FinalizeNewsfeedEnums();

class TKNewsfeedNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Newsfeed"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNewsfeedNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void PrepareGraph(void* Sender, const TKVariant& Value);

    // The text between <Name> and the next </Name>, for every such element of
    // Text in order; one empty text when there is none.
    std::vector<std::string> ExtractElements(const std::string& Name, const std::string& Text);

    TKStringPin* InputPin;
    TKEnumPin* FormatPin;
    TKStringPin* TitlePin;
    TKStringPin* LinkPin;
    TKStringPin* DescriptionPin;

private:
    void ShowNone();
    void ShowItems(const std::string& Text);

    bool FFresh = true;  // the first frame shows the pins as they stand
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKNewsFormatMode, "cmnfmNone", "cmnfmRSS");
