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
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

// The module (see utils/ProgramModules.h) and its entry point, which answers
// its IKImageCodec.
inline constexpr const char* KImageCodecEntryName = "zarn_image_codec";
inline constexpr const char* KImageCodecModuleName = "libzarn_imagecodec.so";

}  // namespace zarn::ex9::codec
