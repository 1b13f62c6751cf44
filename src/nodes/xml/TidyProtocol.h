// What the Tidy (XML) node and its helper process (zarn-tidy, beside the
// executable) exchange. libtidy runs only in the helper: some inputs make it
// end its process (a panic exit), overflow its stack or read address 0, and
// the program must live on. The helper is a helper executable of
// utils/HelperProcess.h: one session (one worker) serves a run of the node,
// one request after the other, so the results before a crash are kept.
//
//   KTidyErrorOutput, with a memfd: the worker's standard error from here on
//     (libtidy's panic text), which the program reads after a failed call.
//     answer: U32 1
//   KTidyClean, a text (PutHelperText) of the request list below, holding
//     one request. answer: U32 1, a text of the result below.
//
//   requests: "ZTQ1", count (uint32), then per request the fields below
//   result:   "ZTR1", the output and the report text
// Numbers are little-endian uint32, texts a uint32 length and their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct TKTidyRequest {
    std::string Html;
    std::int32_t OutputAs = 1;  // HTML, XHTML, XML, XMLNoHeader
    std::int32_t Doctype = 0;   // Auto, None, Strict, Transitional
    std::int32_t InputEncoding = 1;
    std::int32_t OutputEncoding = 1;
    bool CleanUp = false;
    bool Pretty = false;
};

struct TKTidyResult {
    std::string Output;
    std::string Report;
};

// The name of the helper executable, beside the program.
inline constexpr const char* KTidyHelperName = "zarn-tidy";
// The requests of a session, and the longest request or result text.
inline constexpr std::uint32_t KTidyErrorOutput = 1, KTidyClean = 2;
inline constexpr std::size_t KTidyMostText = std::size_t(1) << 30;

std::string EncodeTidyRequests(const std::vector<TKTidyRequest>& Requests);
// False when Data is no complete request list.
bool DecodeTidyRequests(std::string_view Data, std::vector<TKTidyRequest>& Out);
std::string EncodeTidyResult(const TKTidyResult& Result);
// Appends every complete result at the start of Data to Out; returns the
// bytes they took (a partial result at the end stays unread).
std::size_t DecodeTidyResults(std::string_view Data, std::vector<TKTidyResult>& Out);

// libtidy's names of the encodings, and the names XML declarations use, in
// the order of the "EncodingMode" enumeration.
constexpr std::int32_t KTidyEncodingCount = 14;
const char* TidyLibEncoding(std::int32_t Encoding);
// The name an XML declaration gives for an output encoding (empty for Raw).
std::string TidyEncodingName(std::int32_t Encoding);
// Value when it lies in 0..Count-1, else Default.
std::int32_t TidyClamped(std::int32_t Value, std::int32_t Count, std::int32_t Default);

}  // namespace zarn
