#include "nodes/network/OscCodec.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn::osc {

namespace {

constexpr std::string_view KBundleTag("#bundle", 7);
const char* const KInvalidLength = "OSCDecoder: Received message of invalid length: %s";
const char* const KNoSlash = "OSCDecoder: Received invalid message. Doesn't begin with '/': %s";
// Patterns (stars and braces) and bundles nest no deeper than this: a hostile
// packet cannot exhaust the stack.
constexpr int KMaxDepth = 256;

std::size_t PaddedSize(std::size_t Length) { return (Length / 4 + 1) * 4; }

// A warning: Fmt with the received bytes quoted (an excerpt: no byte of it
// can start a line of its own, and a packet of a megabyte gives a short line),
// after what is wrong with them when Why says it.
void Warn(TKOscDecoded& Out, const char* Fmt, std::string_view Why, std::string_view Quoted) {
    const std::string quote = LogExcerpt(Quoted);
    Out.Warnings.push_back(Format(Fmt, Why.empty() ? quote : std::string(Why) + ": " + quote));
    Out.WarningKinds.push_back(std::string(Fmt) + std::string(Why));
}

// Reads a message front to back; every read checks the bounds first.
struct TKReader {
    std::string_view Bytes;
    std::size_t Pos = 0;

    bool AtEnd() const { return Pos >= Bytes.size(); }
    bool ReadPadded(std::string_view& Text) {
        if (Pos >= Bytes.size()) return false;
        const void* zero = std::memchr(Bytes.data() + Pos, 0, Bytes.size() - Pos);
        if (!zero) return false;
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(zero) - (Bytes.data() + Pos));
        const std::size_t end = Pos + PaddedSize(length);
        if (end > Bytes.size()) return false;
        Text = Bytes.substr(Pos, length);
        Pos = end;
        return true;
    }
    bool Read4(const char*& Data) {
        if (Pos > Bytes.size() || Bytes.size() - Pos < 4) return false;
        Data = Bytes.data() + Pos;
        Pos += 4;
        return true;
    }
};

// The pattern's syntax, checked before matching so that an error shows
// whatever the text: every set and every word list is closed, and no "]" or
// "}" stands outside one.
bool CheckPattern(std::string_view Pattern, std::string& Error) {
    for (std::size_t i = 0; i < Pattern.size(); ++i) {
        const char c = Pattern[i];
        if (c == '[' || c == '{') {
            const std::size_t close = Pattern.find(c == '[' ? ']' : '}', i + 1);
            if (close == std::string_view::npos) {
                Error = c == '[' ? "Unterminated [ in message: %s" : "Unterminated { in message: %s";
                return false;
            }
            i = close;
        } else if (c == ']' || c == '}') {
            Error = c == ']' ? "Spurious ] in message: %s" : "Spurious } in message: %s";
            return false;
        }
    }
    return true;
}

bool InSet(std::string_view Body, unsigned char C) {
    const bool negated = !Body.empty() && Body[0] == '!';
    if (negated) Body.remove_prefix(1);
    // The opening bracket, or the "!" of a negated set, is a member as well.
    bool member = C == static_cast<unsigned char>(negated ? '!' : '[');
    for (std::size_t i = 0; i < Body.size() && !member;) {
        const auto first = static_cast<unsigned char>(Body[i]);
        if (i + 2 < Body.size() && Body[i + 1] == '-') {
            const auto last = static_cast<unsigned char>(Body[i + 2]);
            member = first <= C && C <= last;
            i += 3;
        } else {
            member = first == C;
            ++i;
        }
    }
    return negated ? !member : member;
}

// Backtracking matcher; the places where a star or a word list continued
// without success are remembered, so no continuation is tried twice.
class TKMatcher {
public:
    TKMatcher(std::string_view Pattern, std::string_view Text) : FPattern(Pattern), FText(Text) {}
    bool Match(std::size_t P, std::size_t S, int Depth) {
        while (P < FPattern.size()) {
            const char c = FPattern[P];
            if (c == '*') {
                while (P < FPattern.size() && FPattern[P] == '*') ++P;
                if (P == FPattern.size()) return true;
                for (std::size_t k = S; k <= FText.size(); ++k)
                    if (Continue(P, k, Depth)) return true;
                return false;
            }
            if (c == '{') {
                const std::size_t close = FPattern.find('}', P + 1);
                std::string_view words = FPattern.substr(P + 1, close - P - 1);
                for (;;) {
                    const std::size_t comma = words.find(',');
                    const std::string_view word = words.substr(0, comma);
                    if (FText.substr(S).starts_with(word) && Continue(close + 1, S + word.size(), Depth)) return true;
                    if (comma == std::string_view::npos) return false;
                    words.remove_prefix(comma + 1);
                }
            }
            if (S >= FText.size()) return false;
            if (c == '[') {
                const std::size_t close = FPattern.find(']', P + 1);
                if (!InSet(FPattern.substr(P + 1, close - P - 1), static_cast<unsigned char>(FText[S]))) return false;
                P = close + 1;
            } else {
                if (c != '?' && c != FText[S]) return false;
                ++P;
            }
            ++S;
        }
        return S == FText.size();
    }

private:
    bool Continue(std::size_t P, std::size_t S, int Depth) {
        if (Depth >= KMaxDepth) return false;
        const std::uint64_t key = (static_cast<std::uint64_t>(P) << 32) | S;
        if (FFailed.count(key)) return false;
        if (Match(P, S, Depth + 1)) return true;
        FFailed.insert(key);
        return false;
    }

    std::string_view FPattern, FText;
    std::unordered_set<std::uint64_t> FFailed;
};

enum TKMessageResult { mrDecoded, mrNoMatch, mrFailed };

class TKPacketDecoder {
public:
    TKPacketDecoder(std::string_view Input, std::string_view Address, TKOscDecoded& Out)
        : FInput(Input), FAddress(Address), FOut(Out) {}

    void Run() {
        if (FInput.size() % 4 != 0) {
            Warn(FOut, KInvalidLength, std::to_string(FInput.size()) + " bytes, not a multiple of 4", FInput);
            return;
        }
        if (FInput.starts_with(KBundleTag)) {
            // Of several concatenated bundles, the newest.
            DecodeBundle(FInput.substr(FInput.rfind(KBundleTag)), 0);
            return;
        }
        std::string_view rest = FInput;
        while (!rest.empty()) {
            const std::size_t start = LastMessageStart(rest);
            const TKMessageResult result = DecodeMessage(rest.substr(start));
            if (result != mrNoMatch) return;
            rest = rest.substr(0, start);
        }
    }

private:
    // Where the last message of Text starts: back from the last "," (its type
    // tags) to the next "," outside braces and brackets, or the start; the
    // leftmost "/" on the way begins the message.
    static std::size_t LastMessageStart(std::string_view Text) {
        const std::size_t comma = Text.rfind(',');
        if (comma == std::string_view::npos) return 0;
        std::size_t leftmost = std::string_view::npos;
        int braces = 0, brackets = 0;
        for (std::size_t j = comma; j-- > 0;) {
            const char c = Text[j];
            if (c == '}') {
                ++braces;
            } else if (c == '{') {
                if (braces > 0) --braces;
            } else if (c == ']') {
                ++brackets;
            } else if (c == '[') {
                if (brackets > 0) --brackets;
            } else if (c == '/') {
                leftmost = j;
            } else if (c == ',' && braces == 0 && brackets == 0) {
                return leftmost != std::string_view::npos ? leftmost : j + 1;
            }
        }
        return leftmost != std::string_view::npos ? leftmost : 0;
    }

    // A count or string past the end (Why says which): the decode ends here.
    TKMessageResult Malformed(std::string_view Why) {
        Warn(FOut, KInvalidLength, Why, FInput);
        return mrFailed;
    }
    bool BundleMalformed(std::string_view Why) {
        Malformed(Why);
        return false;
    }
    // Argument T of Tags (from 0) does not fit in what is left of the message.
    TKMessageResult ArgumentMalformed(std::size_t T, std::string_view Tags) {
        return Malformed("argument " + std::to_string(T + 1) + " of " + std::to_string(Tags.size()) + " (type " +
                         std::string(1, Tags[T]) + ") runs past the end of the message");
    }

    // Decodes a bundle: false when it was malformed (the decode ends).
    bool DecodeBundle(std::string_view Bundle, int Depth) {
        if (Bundle.size() < 16) return BundleMalformed("a bundle shorter than its header");
        if (Depth >= KMaxDepth) return BundleMalformed("bundles nested deeper than " + std::to_string(KMaxDepth));
        FOut.HasTimeTag = true;
        FOut.TimeTag = ReadUInt32(Bundle.data() + 8) + ReadUInt32(Bundle.data() + 12) / 4294967296.0;
        TKReader reader{Bundle, 16};
        while (!reader.AtEnd()) {
            const char* count = nullptr;
            if (!reader.Read4(count)) return BundleMalformed("a bundle element's size runs past the end");
            const std::int32_t size = ReadInt32(count);
            if (size < 0 || static_cast<std::size_t>(size) > Bundle.size() - reader.Pos)
                return BundleMalformed("a bundle element of " + std::to_string(size) + " bytes where " +
                                       std::to_string(Bundle.size() - reader.Pos) + " are left");
            const std::string_view element = Bundle.substr(reader.Pos, static_cast<std::size_t>(size));
            reader.Pos += static_cast<std::size_t>(size);
            if (element.starts_with(KBundleTag)) {
                if (!DecodeBundle(element, Depth + 1)) return false;
            } else if (DecodeMessage(element) == mrFailed) {
                return false;
            }
        }
        return true;
    }

    TKMessageResult DecodeMessage(std::string_view Message) {
        if (Message.empty() || Message[0] != '/') {
            Warn(FOut, KNoSlash, "", Message);
            return mrNoMatch;
        }
        TKReader reader{Message, 0};
        std::string_view address, tags;
        if (!reader.ReadPadded(address)) return Malformed("the address runs past the end of the message");
        std::string error;
        const TKOscMatch match = MatchAddressPattern(address, FAddress, error);
        if (match == omError) Warn(FOut, error.c_str(), "", FInput);
        if (match != omMatch) return mrNoMatch;
        if (!reader.AtEnd() && !reader.ReadPadded(tags))
            return Malformed("the type tags run past the end of the message");
        if (!tags.empty() && tags[0] == ',') tags.remove_prefix(1);
        std::vector<std::string>& typeTags = FOut.ScratchTypeTags;
        std::vector<std::string>& arguments = FOut.ScratchArguments;
        typeTags.resize(tags.size());
        arguments.resize(tags.size());
        for (std::size_t t = 0; t < tags.size(); ++t) {
            const char tag = tags[t];
            typeTags[t].assign(1, tag);
            const char* data = nullptr;
            std::string_view text;
            switch (tag) {
                case 'i':
                    if (!reader.Read4(data)) return ArgumentMalformed(t, tags);
                    arguments[t] = std::to_string(ReadInt32(data));
                    break;
                case 'f':
                    if (!reader.Read4(data)) return ArgumentMalformed(t, tags);
                    arguments[t] = FloatToStr(std::bit_cast<float>(ReadUInt32(data)));
                    break;
                case 's':
                    if (!reader.ReadPadded(text)) return ArgumentMalformed(t, tags);
                    arguments[t].assign(text);
                    break;
                default:
                    arguments[t] = std::string("Unrecognized TypeTag: ") + tag;
                    break;
            }
        }
        FOut.TypeTags.swap(typeTags);
        FOut.Arguments.swap(arguments);
        FOut.Matched = true;
        return mrDecoded;
    }

    std::string_view FInput, FAddress;
    TKOscDecoded& FOut;
};

}  // namespace

void AppendPadded(std::string& Out, std::string_view Text) {
    Out.append(Text);
    Out.append(4 - Text.size() % 4, '\0');
}

void AppendInt32(std::string& Out, std::int32_t Value) {
    const auto u = static_cast<std::uint32_t>(Value);
    const char bytes[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                           static_cast<char>(u)};
    Out.append(bytes, 4);
}

void AppendFloat32(std::string& Out, double Value) {
    AppendInt32(Out, std::bit_cast<std::int32_t>(static_cast<float>(Value)));
}

std::uint32_t ReadUInt32(const char* Bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(Bytes);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

std::int32_t ReadInt32(const char* Bytes) { return static_cast<std::int32_t>(ReadUInt32(Bytes)); }

bool TryTextToInt32(std::string_view Text, std::int32_t& Value) {
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    bool negative = false;
    if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
        negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    int base = 10;
    if (Text.starts_with('$')) {
        base = 16;
        Text.remove_prefix(1);
    } else if (Text.starts_with("0x") || Text.starts_with("0X")) {
        base = 16;
        Text.remove_prefix(2);
    }
    if (Text.empty()) return false;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), magnitude, base);
    if (ec != std::errc() || end != Text.data() + Text.size()) return false;
    // Hexadecimal texts may spell the negative numbers by their bits.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    if (magnitude > limit) return false;
    const auto bits = static_cast<std::uint32_t>(negative ? 0 - magnitude : magnitude);
    Value = static_cast<std::int32_t>(bits);
    return true;
}

bool TryTextToFloat(std::string_view Text, double& Value) { return TryStrToFloat(Text, Value); }

std::string BundleHeader() {
    std::string header;
    AppendPadded(header, "#bundle");
    AppendInt32(header, 0);
    AppendInt32(header, 1);
    return header;
}

TKOscMatch MatchAddressPattern(std::string_view Pattern, std::string_view Text, std::string& Error) {
    if (!CheckPattern(Pattern, Error)) return omError;
    return TKMatcher(Pattern, Text).Match(0, 0, 0) ? omMatch : omNoMatch;
}

void DecodePacket(std::string_view Input, std::string_view Address, TKOscDecoded& Out) {
    Out.Matched = false;
    Out.HasTimeTag = false;
    Out.Warnings.clear();
    Out.WarningKinds.clear();
    TKPacketDecoder(Input, Address, Out).Run();
}

}  // namespace zarn::osc
