#include "nodes/xml/TidyProtocol.h"

namespace zarn {

namespace {

constexpr std::string_view KRequestMagic = "ZTQ1";
constexpr std::string_view KResultMagic = "ZTR1";

const char* const KTidyEncodings[] = {"raw",     "ascii", "latin0",  "latin1",  "utf8",
                                      "iso2022", "mac",   "win1252", "ibm858",  "utf16le",
                                      "utf16be", "utf16", "big5",    "shiftjis"};
// ISO2022 writes the name of the encoding libtidy really produces.
const char* const KEncodingNames[] = {
    "",         "us-ascii", "iso-8859-15", "iso-8859-1", "utf-8", "iso-2022-jp", "macintosh", "windows-1252",
    "ibm00858", "utf-16le", "utf-16be",    "utf-16",     "big5",  "shift_jis"};

void PutU32(std::string& Out, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
}

void PutText(std::string& Out, std::string_view Text) {
    PutU32(Out, static_cast<std::uint32_t>(Text.size()));
    Out += Text;
}

class TKReader {
public:
    explicit TKReader(std::string_view Data) : FData(Data) {}
    bool U32(std::uint32_t& Value) {
        if (FData.size() - FPos < 4) return false;
        Value = 0;
        for (int i = 0; i < 4; ++i)
            Value |= static_cast<std::uint32_t>(static_cast<unsigned char>(FData[FPos + i])) << (8 * i);
        FPos += 4;
        return true;
    }
    bool Int(std::int32_t& Value) {
        std::uint32_t v = 0;
        if (!U32(v)) return false;
        Value = static_cast<std::int32_t>(v);
        return true;
    }
    bool Text(std::string& Value) {
        std::uint32_t length = 0;
        if (!U32(length) || FData.size() - FPos < length) return false;
        Value.assign(FData.substr(FPos, length));
        FPos += length;
        return true;
    }
    bool Magic(std::string_view Magic) {
        if (FData.substr(FPos, Magic.size()) != Magic) return false;
        FPos += Magic.size();
        return true;
    }
    std::size_t Pos() const { return FPos; }

private:
    std::string_view FData;
    std::size_t FPos = 0;
};

}  // namespace

std::string EncodeTidyRequests(const std::vector<TKTidyRequest>& Requests) {
    std::string out(KRequestMagic);
    PutU32(out, static_cast<std::uint32_t>(Requests.size()));
    for (const TKTidyRequest& r : Requests) {
        PutText(out, r.Html);
        for (std::int32_t v : {r.OutputAs, r.Doctype, r.InputEncoding, r.OutputEncoding,
                               static_cast<std::int32_t>(r.CleanUp), static_cast<std::int32_t>(r.Pretty)})
            PutU32(out, static_cast<std::uint32_t>(v));
    }
    return out;
}

bool DecodeTidyRequests(std::string_view Data, std::vector<TKTidyRequest>& Out) {
    TKReader reader(Data);
    std::uint32_t count = 0;
    if (!reader.Magic(KRequestMagic) || !reader.U32(count)) return false;
    Out.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        TKTidyRequest r;
        std::int32_t clean = 0, pretty = 0;
        if (!reader.Text(r.Html) || !reader.Int(r.OutputAs) || !reader.Int(r.Doctype) ||
            !reader.Int(r.InputEncoding) || !reader.Int(r.OutputEncoding) || !reader.Int(clean) ||
            !reader.Int(pretty))
            return false;
        r.CleanUp = clean != 0;
        r.Pretty = pretty != 0;
        Out.push_back(std::move(r));
    }
    return reader.Pos() == Data.size();
}

std::string EncodeTidyResult(const TKTidyResult& Result) {
    std::string out(KResultMagic);
    PutText(out, Result.Output);
    PutText(out, Result.Report);
    return out;
}

std::size_t DecodeTidyResults(std::string_view Data, std::vector<TKTidyResult>& Out) {
    std::size_t used = 0;
    for (;;) {
        TKReader reader(Data.substr(used));
        TKTidyResult r;
        if (!reader.Magic(KResultMagic) || !reader.Text(r.Output) || !reader.Text(r.Report)) return used;
        Out.push_back(std::move(r));
        used += reader.Pos();
    }
}

std::int32_t TidyClamped(std::int32_t Value, std::int32_t Count, std::int32_t Default) {
    return Value >= 0 && Value < Count ? Value : Default;
}

const char* TidyLibEncoding(std::int32_t Encoding) {
    return KTidyEncodings[TidyClamped(Encoding, KTidyEncodingCount, 1)];
}

std::string TidyEncodingName(std::int32_t Encoding) {
    return KEncodingNames[TidyClamped(Encoding, KTidyEncodingCount, 1)];
}

}  // namespace zarn
