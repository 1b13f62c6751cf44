// Tidy (XML): loose HTML cleaned into HTML, XHTML or XML with libtidy, run in
// the helper process zarn-tidy beside the executable (TidyProtocol.h): an
// input that crashes libtidy or ends its process becomes a Message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/xml/TidyProtocol.h"

namespace zarn {

class TKEnumSubType;
extern TKEnumSubType* GEnumOutputAs;  // HTML, XHTML, XML, XMLNoHeader
extern TKEnumSubType* GEnumDoctype;   // Auto, None, Strict, Transitional
extern TKEnumSubType* GEnumEncoding;  // Raw, ASCII, ... Shiftjis

// How long one run of the helper may take before it is stopped.
inline constexpr int KTidyHelperMilliseconds = 5000;
// What one distinct input's trip through the helper counts for against the
// storage limit: the helper's round trip and libtidy's tree, far more than a
// parse in this process.
inline constexpr std::size_t KTidyRequestBytes = std::size_t{1} << 20;
// Markup nested deeper than this is refused before libtidy sees it: its time
// grows with the square of the depth (a second for 2,000 levels in the
// sanitizer build) and its tree walks recurse.
inline constexpr std::int32_t KTidyMaxDepth = 1000;

// How deep Html nests its elements, estimated from the tags alone: a start
// tag opens a level, an end tag closes one; empty elements, "/>" and the
// elements whose end tag may be left out (p, li, td ...) open none.
std::int32_t HtmlNestingDepth(std::string_view Html);

// The helper beside the running executable.
std::string TidyHelperPath();

// Runs every request through the helper; a request nested deeper than
// KTidyMaxDepth gets an empty Output and a Report starting "Tidy refused: ";
// a request the helper did not finish
// (it crashed, exited, ran out of time or is missing) gets an empty Output
// and a Report starting "Tidy stopped: " with the reason; the requests after
// it run in a new helper.
std::vector<TKTidyResult> RunTidy(const std::vector<TKTidyRequest>& Requests,
                                  const std::string& HelperPath = TidyHelperPath());

class TKHTMLTidyNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Tidy"; }
    static std::string GetCategory(const TKNodeClass&) { return "XML"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHTMLTidyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* OutputTypePin;
    TKEnumPin* DoctypePin;
    TKEnumPin* InputEncodingPin;
    TKEnumPin* OutputEncodingPin;
    TKDiffValuePin* CleanPin;
    TKDiffValuePin* PrettyPin;
    TKStringPin* OutputPin;
    TKStringPin* MessagePin;
};

}  // namespace zarn
