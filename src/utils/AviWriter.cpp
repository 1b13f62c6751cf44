#include "utils/AviWriter.h"

#include <algorithm>
#include <cstring>

namespace zarn {

namespace {

// Offsets of the fields patched when the file closes.
constexpr std::uint64_t kRiffSize = 4;
constexpr std::uint64_t kAvihTotalFrames = 48;
constexpr std::uint64_t kAvihBufferSize = 60;
constexpr std::uint64_t kStrhLength = 140;
constexpr std::uint64_t kStrhBufferSize = 144;
constexpr std::uint64_t kMoviSize = 238;
constexpr std::uint64_t kMoviStart = 242;  // the "movi" tag, where index offsets count from
constexpr std::uint64_t kHeaderSize = 246;
constexpr std::uint64_t kLimit = 0xFFFFFFFFull - 1024;

void Put16(std::vector<std::uint8_t>& Out, std::uint32_t V) {
    Out.push_back(std::uint8_t(V));
    Out.push_back(std::uint8_t(V >> 8));
}
void Put32(std::vector<std::uint8_t>& Out, std::uint32_t V) {
    Put16(Out, V & 0xFFFF);
    Put16(Out, V >> 16);
}
void PutTag(std::vector<std::uint8_t>& Out, const char* Tag) { Out.insert(Out.end(), Tag, Tag + 4); }
std::uint32_t Get32(const std::uint8_t* P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (std::uint32_t(P[3]) << 24); }

}  // namespace

TKAviWriter::~TKAviWriter() {
    if (IsOpen()) Close();
}

bool TKAviWriter::Fail(const std::string& What) {
    FError = What;
    return false;
}

bool TKAviWriter::Open(const std::string& Target, const void* BitmapInfoHeader, std::uint32_t Rate) {
    Abort();
    FError.clear();
    FFrames = FLargestFrame = 0;
    FIndex.clear();
    FRate = std::max<std::uint32_t>(Rate, 1);
    const auto* info = static_cast<const std::uint8_t*>(BitmapInfoHeader);
    const std::uint32_t width = Get32(info + 4), height = Get32(info + 8);
    std::vector<std::uint8_t> h;
    PutTag(h, "RIFF");
    Put32(h, 0);  // patched
    PutTag(h, "AVI ");
    PutTag(h, "LIST");
    Put32(h, 4 + 8 + 56 + 8 + 4 + 8 + 56 + 8 + 40 + 8 + 14);
    PutTag(h, "hdrl");
    PutTag(h, "avih");
    Put32(h, 56);
    Put32(h, 1000000 / FRate);  // microseconds per frame
    Put32(h, 0);
    Put32(h, 0);
    Put32(h, 0x10);  // has an index
    Put32(h, 0);     // total frames, patched
    Put32(h, 0);
    Put32(h, 1);  // streams
    Put32(h, 0);  // suggested buffer size, patched
    Put32(h, width);
    Put32(h, height);
    for (int i = 0; i < 4; ++i) Put32(h, 0);
    PutTag(h, "LIST");
    Put32(h, 4 + 8 + 56 + 8 + 40 + 8 + 14);
    PutTag(h, "strl");
    PutTag(h, "strh");
    Put32(h, 56);
    PutTag(h, "vids");
    PutTag(h, "DIB ");
    Put32(h, 0);  // flags
    Put32(h, 0);  // priority, language
    Put32(h, 0);  // initial frames
    Put32(h, 1);  // scale
    Put32(h, FRate);
    Put32(h, 0);      // start
    Put32(h, 0);      // length, patched
    Put32(h, 0);      // suggested buffer size, patched
    Put32(h, 10000);  // quality
    Put32(h, 0);      // sample size
    Put16(h, 0);
    Put16(h, 0);
    Put16(h, width);
    Put16(h, height);
    PutTag(h, "strf");
    Put32(h, 40);
    h.insert(h.end(), info, info + 40);
    PutTag(h, "strn");
    Put32(h, 13);
    const char name[14] = "Video Stream";
    h.insert(h.end(), name, name + 14);  // 13 bytes and the pad byte
    PutTag(h, "LIST");
    Put32(h, 4);  // patched
    PutTag(h, "movi");
    if (h.size() != kHeaderSize) return Fail("AVI header layout");
    if (!FFile.Open(Target)) return Fail(FFile.Error());
    if (!FFile.Write(h.data(), h.size())) {
        FFile.Abort();
        return Fail(FFile.Error());
    }
    FSize = h.size();
    return true;
}

bool TKAviWriter::WriteFrame(const void* Data, std::size_t Size) {
    if (!IsOpen()) return Fail("no AVI file is open");
    const std::uint64_t chunk = 8 + Size + (Size & 1);
    if (FSize + chunk + FIndex.size() + 16 * (FFrames + 2) > kLimit) return Fail("the AVI file is full (4 GB)");
    std::vector<std::uint8_t> head;
    PutTag(head, "00db");
    Put32(head, std::uint32_t(Size));
    const std::uint8_t pad = 0;
    if (!FFile.Write(head.data(), head.size()) || !FFile.Write(Data, Size) || ((Size & 1) && !FFile.Write(&pad, 1)))
        return Fail(FFile.Error());
    PutTag(FIndex, "00db");
    Put32(FIndex, 0x10);  // key frame
    Put32(FIndex, std::uint32_t(FSize - kMoviStart));
    Put32(FIndex, std::uint32_t(Size));
    FSize += chunk;
    ++FFrames;
    FLargestFrame = std::max(FLargestFrame, std::uint32_t(Size));
    return true;
}

bool TKAviWriter::Close() {
    if (!IsOpen()) return false;
    std::vector<std::uint8_t> tail;
    PutTag(tail, "idx1");
    Put32(tail, std::uint32_t(FIndex.size()));
    tail.insert(tail.end(), FIndex.begin(), FIndex.end());
    const std::uint32_t moviSize = std::uint32_t(FSize - kMoviStart);
    const std::uint32_t riffSize = std::uint32_t(FSize + tail.size() - 8);
    const auto patch = [&](std::uint64_t Offset, std::uint32_t Value) {
        std::uint8_t bytes[4] = {std::uint8_t(Value), std::uint8_t(Value >> 8), std::uint8_t(Value >> 16),
                                 std::uint8_t(Value >> 24)};
        return FFile.WriteAt(Offset, bytes, 4);
    };
    const bool ok = FFile.Write(tail.data(), tail.size()) && patch(kRiffSize, riffSize) &&
                    patch(kAvihTotalFrames, FFrames) && patch(kAvihBufferSize, FLargestFrame) &&
                    patch(kStrhLength, FFrames) && patch(kStrhBufferSize, FLargestFrame) &&
                    patch(kMoviSize, moviSize) && FFile.Commit();
    if (!ok) {
        FError = FFile.Error();
        FFile.Abort();
    }
    FIndex.clear();
    return ok;
}

void TKAviWriter::Abort() {
    FFile.Abort();
    FIndex.clear();
}

}  // namespace zarn
