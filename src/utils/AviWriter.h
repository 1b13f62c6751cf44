// A RIFF AVI file of one uncompressed video stream: DIB frames (the pixel rows of a
// BMP file) with an idx1 index. The file is written beside its target and takes the
// target's name when it is closed with its header sizes and index, so an existing
// file stays whole until then; a writer destroyed while open closes its file first.
//
// Files stay below 4 GB (the RIFF sizes are 32-bit): a frame that would pass that
// is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/FileUtils.h"

namespace zarn {

class TKAviWriter {
public:
    TKAviWriter() = default;
    TKAviWriter(const TKAviWriter&) = delete;
    TKAviWriter& operator=(const TKAviWriter&) = delete;
    ~TKAviWriter();

    // Starts Target with the 40-byte BITMAPINFOHEADER of the frames and Rate frames
    // per second (at least 1). False and Error() when the file cannot be made.
    bool Open(const std::string& Target, const void* BitmapInfoHeader, std::uint32_t Rate);
    bool IsOpen() const { return FFile.IsOpen(); }
    // Appends one frame (the pixel data of one picture).
    bool WriteFrame(const void* Data, std::size_t Size);
    // Writes the index and the sizes and gives the file the target's name.
    bool Close();
    // Drops the file; the target stays as it was.
    void Abort();
    std::uint32_t FrameCount() const { return FFrames; }
    const std::string& Error() const { return FError; }

private:
    bool Fail(const std::string& What);
    TKReplacingFile FFile;
    std::string FError;
    std::uint64_t FSize = 0;  // bytes written so far
    std::uint32_t FFrames = 0, FLargestFrame = 0, FRate = 1;
    std::vector<std::uint8_t> FIndex;
};

}  // namespace zarn
