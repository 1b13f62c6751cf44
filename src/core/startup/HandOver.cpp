#include "core/startup/HandOver.h"

#include <algorithm>
#include <cstdint>

namespace zarn {

namespace {

constexpr std::string_view KMagic = "ZKH1";

void PutU32(std::string& Out, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
}

// Reads a little-endian uint32 at Pos; false when fewer than four bytes remain.
bool GetU32(std::string_view Data, std::size_t& Pos, std::uint32_t& Value) {
    if (Data.size() - Pos < 4) return false;
    Value = 0;
    for (int i = 0; i < 4; ++i)
        Value |= static_cast<std::uint32_t>(static_cast<unsigned char>(Data[Pos + i])) << (8 * i);
    Pos += 4;
    return true;
}

}  // namespace

std::string EncodeHandOver(const TKHandOver& HandOver) {
    std::string out(KMagic);
    PutU32(out, static_cast<std::uint32_t>(HandOver.Arguments.size() + 1));
    auto putText = [&out](const std::string& Text) {
        PutU32(out, static_cast<std::uint32_t>(Text.size()));
        out += Text;
    };
    putText(HandOver.WorkingDirectory);
    for (const std::string& argument : HandOver.Arguments) putText(argument);
    return out;
}

std::size_t HandOverSize(const TKHandOver& HandOver) {
    std::size_t size = KMagic.size() + 4 + 4 + HandOver.WorkingDirectory.size();
    for (const std::string& argument : HandOver.Arguments) size += 4 + argument.size();
    return size;
}

bool HandOverFits(const TKHandOver& HandOver) {
    return HandOver.Arguments.size() + 1 <= KHandOverMaxTexts && HandOverSize(HandOver) <= KHandOverMaxBytes;
}

TKHandOverDecode DecodeHandOver(std::string_view Data, TKHandOver& Out, std::size_t& Consumed) {
    Consumed = 0;
    const std::size_t head = std::min(Data.size(), KMagic.size());
    if (Data.substr(0, head) != KMagic.substr(0, head)) return TKHandOverDecode::hdInvalid;
    if (Data.size() < KMagic.size()) return TKHandOverDecode::hdIncomplete;

    std::size_t pos = KMagic.size();
    std::uint32_t count = 0;
    if (!GetU32(Data, pos, count)) return TKHandOverDecode::hdIncomplete;
    if (count == 0 || count > KHandOverMaxTexts) return TKHandOverDecode::hdInvalid;

    TKHandOver result;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!GetU32(Data, pos, length)) return TKHandOverDecode::hdIncomplete;
        if (length > KHandOverMaxBytes || pos + length > KHandOverMaxBytes) return TKHandOverDecode::hdInvalid;
        if (Data.size() - pos < length) return TKHandOverDecode::hdIncomplete;
        std::string text(Data.substr(pos, length));
        pos += length;
        if (i == 0) {
            result.WorkingDirectory = std::move(text);
        } else {
            result.Arguments.push_back(std::move(text));
        }
    }
    Out = std::move(result);
    Consumed = pos;
    return TKHandOverDecode::hdComplete;
}

}  // namespace zarn
