// The image-file codec of the ex9x image layer: the decoders and encoders of
// OpenImageIO behind a small interface that names none of its types.
//
// The codec lives in a module of its own, bin/libzarn_imagecodec.so beside the
// executable, loaded by ImageCodec() the first time a picture is decoded or
// encoded. The image library pulls in some 260 shared libraries (video codecs,
// GIS and DICOM readers, ...) whose loading and static set-up took about a
// second and 90 MB at every start; a patch that never reads or writes an image
// file no longer pays for them.
//
// The interface mirrors the few calls the image layer makes, one to one, so that
// the layer's order of checks and its error texts stay those of the library.
//
// Pictures from outside are decoded by DecoderCodec(): the same interface on the
// decoder process zarn-imagedecoder (ImageDecoderProtocol.h), in which the image
// library's faults on a hostile file (a crash, a spin, a memory bomb) end as a
// refused file with a reason. Only encoding, which reads the program's own
// pixels, runs in the program through ImageCodec().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "utils/FileUtils.h"
#include "utils/HelperProcess.h"

namespace zarn::ex9::codec {

// The pixel type of a picture as the decoder reports it.
enum class TKPixelType { Other, UInt8, UInt16, Half, Float };

// What the decoder says of one subimage (a mip level).
struct TKImageLayout {
    int Width = 0, Height = 0, Depth = 1, Channels = 0;
    int FullWidth = 0, FullHeight = 0;
    TKPixelType Type = TKPixelType::Other;
    std::string TextureFormat;  // the "textureformat" attribute ("CubeFace Environment", ...)
    std::string Compression;    // the "compression" attribute ("DXT1", ...)
};

// The values of one mip level as a decoder gives them, in the narrowest type
// that holds them exactly (UInt8, UInt16 or Float; see IKImageReader::ExactType):
// Values of Type at Data, channel by channel, pixel by pixel, slice by slice.
// The memory is the pixels' own: a mapped answer of the decoder process (no
// copy) or memory set aside for them.
struct TKLevelPixels {
    TKPixelType Type = TKPixelType::Other;
    const void* Data = nullptr;
    std::uint64_t Values = 0;
    std::shared_ptr<const void> Memory;  // what holds them
    // Lets the values go.
    void Reset() {
        Memory.reset();
        Data = nullptr;
        Values = 0;
    }
};

// The bytes of Channels values of Type for every pixel of Layout (Float for
// any type an answer does not have).
inline std::uint64_t LevelBytes(const TKImageLayout& Layout, int Channels, TKPixelType Type) {
    const std::uint64_t size = Type == TKPixelType::UInt8 ? 1 : Type == TKPixelType::UInt16 ? 2 : 4;
    return std::uint64_t(Layout.Width < 0 ? 0 : Layout.Width) * std::uint64_t(Layout.Height < 0 ? 0 : Layout.Height) *
           std::uint64_t(Layout.Depth < 1 ? 1 : Layout.Depth) * std::uint64_t(Channels < 0 ? 0 : Channels) * size;
}

// The reason a reader gives when the file holds another picture than the one
// it described when it opened it (a file saved over while it is read): every
// reader's (see StampFile).
inline constexpr const char* KImageChangedText = KFileChangedText;

// Where a decoder reads its bytes from.
class IKImageSource {
public:
    virtual ~IKImageSource() = default;
};

// One decoder of one format, reading from a source that outlives it.
class IKImageReader {
public:
    virtual ~IKImageReader() = default;
    // Opens the picture of Source; Layout describes its first subimage.
    virtual bool Open(IKImageSource* Source, const std::string& Name, TKImageLayout& Layout) = 0;
    // Moves to mip level Level; false when the file has no such level.
    virtual bool SeekLevel(int Level, TKImageLayout& Layout) = 0;
    // Every slice of mip level Level as Channels floats per pixel.
    virtual bool ReadLevel(int Level, int Channels, float* Out) = 0;
    // The narrowest of UInt8 and UInt16 that holds every value of mip level
    // Level as the file stores it, else Float.
    virtual TKPixelType ExactType(int Level) {
        (void)Level;
        return TKPixelType::Float;
    }
    // ReadLevel in Type (UInt8, UInt16 or Float; 0..1 spans an integer type's
    // range): a picture of bytes travels as bytes, a quarter of its floats.
    // Out holds Bytes bytes, the level as the reader described it (LevelBytes):
    // a reader writes no picture of another size there, whatever the file
    // holds by now (it refuses it with KImageChangedText).
    virtual bool ReadLevelAs(int Level, int Channels, TKPixelType Type, void* Out, std::uint64_t Bytes) {
        TKImageLayout layout;
        return Type == TKPixelType::Float && SeekLevel(Level, layout) &&
               LevelBytes(layout, Channels, Type) == Bytes && ReadLevel(Level, Channels, static_cast<float*>(Out));
    }
    // Every slice of mip level Level (Values values in all) in its exact type
    // (ExactType), without a copy where the reader can give them so.
    virtual bool ReadLevelPixels(int Level, int Channels, std::uint64_t Values, TKLevelPixels& Out) {
        Out.Reset();
        Out.Type = ExactType(Level);
        if (Out.Type != TKPixelType::UInt8 && Out.Type != TKPixelType::UInt16) Out.Type = TKPixelType::Float;
        const std::uint64_t size = Values * (Out.Type == TKPixelType::UInt8    ? 1
                                             : Out.Type == TKPixelType::UInt16 ? 2
                                                                               : 4);
        unsigned char* memory = new (std::nothrow) unsigned char[std::size_t(size)];
        if (!memory) return false;
        Out.Memory = std::shared_ptr<const void>(
            memory, [](const void* M) { delete[] static_cast<const unsigned char*>(M); });
        Out.Data = memory;
        Out.Values = Values;
        return ReadLevelAs(Level, Channels, Out.Type, memory, size);
    }
    // The decoder's last error text (cleared by reading it).
    virtual std::string Error() = 0;
};

enum class TKEncodeResult { Done, NoEncoder, Failed };

class IKImageCodec {
public:
    // The Size bytes at Data (which outlive the source).
    virtual std::unique_ptr<IKImageSource> MemorySource(const void* Data, std::size_t Size) = 0;
    // The file FileName, or null when it cannot be opened for reading.
    virtual std::unique_ptr<IKImageSource> FileSource(const std::string& FileName) = 0;
    // The file open at Fd, which the source takes (closing it, also when it
    // answers null): every read goes through that descriptor (never the
    // file's name again), within the size the file had then. Null when Fd is
    // no plain file.
    virtual std::unique_ptr<IKImageSource> DescriptorSource(int Fd) = 0;
    // A decoder of Format ("png", "dds", ...) that reads through a source, or
    // null when there is none.
    virtual std::unique_ptr<IKImageReader> CreateReader(const char* Format) = 0;
    // Encodes Width x Height pixels of Channels bytes (or floats, with Float)
    // into the image file format of Name's extension; JpegQuality is used by
    // JPG files only. Error gets the encoder's text when it Failed.
    virtual TKEncodeResult Encode(const std::string& Name, int Width, int Height, int Channels, bool Float,
                                  int JpegQuality, const void* Pixels, std::vector<unsigned char>& File,
                                  std::string& Error) = 0;

protected:
    ~IKImageCodec() = default;
};

// The codec, loaded on the first call (from any thread); null when the module
// cannot be loaded, with the reason in Why. A call while the load runs waits
// for it.
IKImageCodec* ImageCodec(std::string& Why);

// The codec whose readers decode in the decoder process (never null; a
// process that cannot be started fails each Open with the reason). Encode runs
// in the program through ImageCodec().
IKImageCodec* DecoderCodec();
// Starts the decoder process unless it runs, without waiting for it (see
// TKHelperService::Prestart): a node that will load pictures calls it when it
// is made, so that its first picture does not wait for the process to start.
void PrestartImageDecoder();
// The decoder process's server, or -1 when none runs (tests).
pid_t ImageDecoderServerPid();

// What decoding one picture may cost in the decoder process: memory beyond the
// process's own (the decoded floats of a picture at the layer's size limit and
// the library's own buffers), processor time, and the wall time of one call.
inline constexpr std::uint64_t KImageDecoderMemoryBytes = std::uint64_t(1536) << 20;
inline constexpr std::uint32_t KImageDecoderCpuSeconds = 10;
inline constexpr std::uint32_t KImageDecoderCallSeconds = 30;
TKHelperLimits ImageDecoderDefaultLimits();
// For tests and the fuzz target: the limits of every later picture.
void SetImageDecoderLimits(const TKHelperLimits& Limits);
// For tests: Hook runs on the decoding thread as each picture's decoding
// starts, before the decoder process is asked (empty: none).
void SetImageDecodeHook(std::function<void()> Hook);

// The program's reading of the decoder's answers (see ImageDecoderProtocol.h):
// false with Error for an error answer or one that is malformed, which is then
// the error. ReadPixelsAnswer fills Values floats at Out from the answer's
// blob (bytes, 16-bit values or floats, converted as the image library
// converts them; see LevelValueToFloat), only when the answer says it holds exactly that many values
// and its blob is sealed and that long.
bool ReadOpenAnswer(const std::string& Text, std::vector<TKImageLayout>& Levels, std::string& Error);
bool ReadPixelsAnswer(const TKHelperMessage& Reply, std::uint64_t Values, float* Out, std::string& Error);
// The answer's values as they are, mapped (the checks of ReadPixelsAnswer).
bool MapPixelsAnswer(const TKHelperMessage& Reply, std::uint64_t Values, TKLevelPixels& Out,
                     std::string& Error);

// Value I of Pixels as the image library converts it to a float: a value
// times the reciprocal of its type's largest.
inline float LevelValueToFloat(const TKLevelPixels& Pixels, std::size_t I) {
    switch (Pixels.Type) {
        case TKPixelType::UInt8:
            return float(static_cast<const std::uint8_t*>(Pixels.Data)[I]) * (1.0f / 255.0f);
        case TKPixelType::UInt16:
            return float(static_cast<const std::uint16_t*>(Pixels.Data)[I]) * (1.0f / 65535.0f);
        default:
            return static_cast<const float*>(Pixels.Data)[I];
    }
}

// The module (see utils/ProgramModules.h) and its entry point, which answers
// its IKImageCodec.
inline constexpr const char* KImageCodecEntryName = "zarn_image_codec";
inline constexpr const char* KImageCodecModuleName = "libzarn_imagecodec.so";

}  // namespace zarn::ex9::codec
