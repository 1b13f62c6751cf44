// The module bin/libzarn_imagecodec.so: the image layer's codec on OpenImageIO
// (see ex9x/detail/ImageCodec.h). Only ImageCodec() loads it.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/ex9x/detail/BmpFormat.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "platform/gfx/ex9x/detail/PngFormat.h"

namespace zarn::ex9::codec {

namespace {

TKPixelType PixelTypeOf(const OIIO::TypeDesc& Type) {
    if (Type == OIIO::TypeDesc::FLOAT) return TKPixelType::Float;
    if (Type == OIIO::TypeDesc::HALF) return TKPixelType::Half;
    if (Type == OIIO::TypeDesc::UINT16) return TKPixelType::UInt16;
    if (Type == OIIO::TypeDesc::UINT8) return TKPixelType::UInt8;
    return TKPixelType::Other;
}

void Describe(const OIIO::ImageSpec& Spec, TKImageLayout& Layout) {
    Layout.Width = Spec.width;
    Layout.Height = Spec.height;
    Layout.Depth = Spec.depth;
    Layout.Channels = Spec.nchannels;
    Layout.FullWidth = Spec.full_width;
    Layout.FullHeight = Spec.full_height;
    Layout.Type = PixelTypeOf(Spec.format);
    Layout.TextureFormat = Spec.get_string_attribute("textureformat");
    Layout.Compression = Spec.get_string_attribute("compression");
}

// A file read through one descriptor, which it owns, within the size the
// file had when it was opened: a file saved over meanwhile is never opened
// again by its name, and reads at or past that size find nothing. A stdio
// file to the library (its JPEG reader takes nothing else).
class TKDescriptorProxy final : public OIIO::Filesystem::IOFile {
public:
    TKDescriptorProxy(FILE* AFile, std::uint64_t ASize) : IOFile(AFile, IOProxy::Read), FSize(ASize) {}
    ~TKDescriptorProxy() override { std::fclose(m_file); }
    TKDescriptorProxy(const TKDescriptorProxy&) = delete;
    TKDescriptorProxy& operator=(const TKDescriptorProxy&) = delete;
    size_t pread(void* Buffer, size_t Size, int64_t Offset) override {
        if (Offset < 0 || std::uint64_t(Offset) >= FSize) return 0;
        Size = size_t(std::min<std::uint64_t>(Size, FSize - std::uint64_t(Offset)));
        size_t done = 0;
        while (done < Size) {
            const ssize_t n = ::pread(::fileno(m_file), static_cast<char*>(Buffer) + done, Size - done,
                                      off_t(Offset) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        return done;
    }
    size_t size() const override { return size_t(FSize); }

private:
    std::uint64_t FSize;
};

class TKProxySource final : public IKImageSource {
public:
    explicit TKProxySource(std::unique_ptr<OIIO::Filesystem::IOProxy> Proxy) : Proxy(std::move(Proxy)) {}
    std::unique_ptr<OIIO::Filesystem::IOProxy> Proxy;
};

// The library's decoders can throw on damaged files (a row count that overflows
// a buffer's size): no exception leaves this module, it becomes the call's error.
template <typename Work>
bool Guarded(std::string& Error, Work&& Do) {
    try {
        return Do();
    } catch (const std::bad_alloc&) {
        Error = "out of memory";
    } catch (const std::exception& e) {
        Error = e.what();
    }
    return false;
}

class TKReader final : public IKImageReader {
public:
    explicit TKReader(std::unique_ptr<OIIO::ImageInput> Input) : FInput(std::move(Input)) {}

    bool Open(IKImageSource* Source, const std::string& Name, TKImageLayout& Layout) override {
        return Guarded(FThrown, [&] {
            FInput->set_ioproxy(static_cast<TKProxySource*>(Source)->Proxy.get());
            OIIO::ImageSpec spec;
            // Colours as the file holds them: textures keep straight alpha (a
            // premultiplied PNG texel blended as straight one darkened twice).
            OIIO::ImageSpec config;
            config.attribute("oiio:UnassociatedAlpha", 1);
            if (!FInput->open(Name, spec, config)) return false;
            Describe(spec, Layout);
            return true;
        });
    }
    bool SeekLevel(int Level, TKImageLayout& Layout) override {
        return Guarded(FThrown, [&] {
            OIIO::ImageSpec spec;
            if (!FInput->seek_subimage(0, Level, spec)) return false;
            Describe(spec, Layout);
            return true;
        });
    }
    bool ReadLevel(int Level, int Channels, float* Out) override {
        TKImageLayout layout;
        return SeekLevel(Level, layout) &&
               ReadLevelAs(Level, Channels, TKPixelType::Float, Out, LevelBytes(layout, Channels, TKPixelType::Float));
    }
    TKPixelType ExactType(int Level) override {
        TKPixelType exact = TKPixelType::Float;
        Guarded(FThrown, [&] {
            const OIIO::ImageSpec spec = FInput->spec(0, Level);
            const TKPixelType type = PixelTypeOf(spec.format);
            bool uniform = true;
            for (const OIIO::TypeDesc& channel : spec.channelformats)
                uniform = uniform && channel == spec.format;
            if (uniform && (type == TKPixelType::UInt8 || type == TKPixelType::UInt16)) exact = type;
            return true;
        });
        return exact;
    }
    bool ReadLevelAs(int Level, int Channels, TKPixelType Type, void* Out, std::uint64_t Bytes) override {
        const OIIO::TypeDesc type = Type == TKPixelType::UInt8    ? OIIO::TypeDesc::UINT8
                                    : Type == TKPixelType::UInt16 ? OIIO::TypeDesc::UINT16
                                                                  : OIIO::TypeDesc::FLOAT;
        return Guarded(FThrown, [&] {
            // What the library decodes now must fill Out exactly.
            TKImageLayout layout;
            Describe(FInput->spec(0, Level), layout);
            if (Channels > layout.Channels || LevelBytes(layout, Channels, Type) != Bytes) {
                FThrown = KImageChangedText;
                return false;
            }
            // A reader that met the file's end before the pixels' (a file cut
            // short) says so as an error, yet some answer the picture anyway,
            // filled with zeros past the end (the DDS reader): an error told
            // during the read fails it.
            if (FInput->has_error()) (void)FInput->geterror();  // told before the read, and survived
            return FInput->read_image(0, Level, 0, Channels, type, Out) && !FInput->has_error();
        });
    }
    std::string Error() override {
        std::string error = FInput->geterror();
        if (error.empty()) error = FThrown;
        FThrown.clear();
        return error;
    }

private:
    std::unique_ptr<OIIO::ImageInput> FInput;
    std::string FThrown;
};

// The readers of our own formats: one level, read from the source's file;
// Error answers the last call's reason once.
class TKOwnImageReader : public IKImageReader {
public:
    bool SeekLevel(int Level, TKImageLayout& Layout) override {
        if (Level != 0 || !FProxy) return false;
        Layout = FLayout;
        return true;
    }
    bool ReadLevel(int Level, int Channels, float* Out) override {
        return ReadLevelAs(Level, Channels, TKPixelType::Float, Out,
                           LevelBytes(FLayout, Channels, TKPixelType::Float));
    }
    std::string Error() override {
        std::string error;
        error.swap(FError);
        return error;
    }

protected:
    // Each Open starts with it.
    void Bind(IKImageSource* Source) {
        FProxy = static_cast<TKProxySource*>(Source)->Proxy.get();
        FLayout = TKImageLayout();
    }
    // Whether Bytes is the room of level 0 in Channels values of Type as Open
    // described it, the only picture these readers write (else the reason).
    bool Room(int Level, int Channels, TKPixelType Type, std::uint64_t Bytes) {
        if (FProxy && Level == 0 && Channels == FLayout.Channels && LevelBytes(FLayout, Channels, Type) == Bytes)
            return true;
        FError = "has no such level or channels";
        return false;
    }
    OIIO::Filesystem::IOProxy* FProxy = nullptr;
    TKImageLayout FLayout;  // what Open described
    std::string FError;
};

// BMP files through our own decoder (see BmpFormat.h), not the library's.
class TKBmpReader final : public TKOwnImageReader {
public:
    bool Open(IKImageSource* Source, const std::string&, TKImageLayout& Layout) override {
        return Guarded(FError, [&] {
            Bind(Source);
            // The header, the masks and the palette: at most 14 + 124 + 16 + 1,024 bytes.
            std::vector<std::uint8_t> head(std::min<std::size_t>(FProxy->size(), 14 + 124 + 16 + 1024));
            head.resize(FProxy->pread(head.data(), head.size(), 0));
            FError = ReadBmpHeader(head.data(), head.size(), FHeader);
            if (FError.empty()) FError = ReadBmpPalette(head.data(), head.size(), FHeader);
            if (!FError.empty()) return false;
            FLayout.Width = FLayout.FullWidth = int(FHeader.Width);
            FLayout.Height = FLayout.FullHeight = int(FHeader.Rows);
            FLayout.Channels = FHeader.Channels;
            FLayout.Type = TKPixelType::UInt8;
            Layout = FLayout;
            return true;
        });
    }
    TKPixelType ExactType(int) override { return TKPixelType::UInt8; }
    bool ReadLevelAs(int Level, int Channels, TKPixelType Type, void* Out, std::uint64_t Bytes) override {
        return Guarded(FError, [&] {
            if (!Room(Level, Channels, Type, Bytes)) return false;
            std::vector<std::uint8_t> file(FProxy->size());
            file.resize(FProxy->pread(file.data(), file.size(), 0));
            const std::size_t values =
                std::size_t(FHeader.Width) * std::size_t(FHeader.Rows) * std::size_t(Channels);
            std::vector<std::uint8_t> bytes;
            std::uint8_t* to = static_cast<std::uint8_t*>(Out);
            if (Type != TKPixelType::UInt8) {
                bytes.resize(values);
                to = bytes.data();
            }
            FError = DecodeBmp(file.data(), file.size(), FHeader, to);
            if (!FError.empty()) return false;
            // Wider types as the library widens bytes.
            if (Type == TKPixelType::UInt16)
                for (std::size_t i = 0; i < values; ++i)
                    static_cast<std::uint16_t*>(Out)[i] = std::uint16_t(bytes[i] * 257u);
            else if (Type == TKPixelType::Float)
                for (std::size_t i = 0; i < values; ++i)
                    static_cast<float*>(Out)[i] = float(bytes[i]) * (1.0f / 255.0f);
            return true;
        });
    }

private:
    TKBmpHeader FHeader;
};

// PFM files through our own reader, not the library's, which took seconds of
// processor time for each hundred megabytes of floats (a picture of 8,192 x
// 4,096 ran out of the decoder's 10 s): the format is a text header ("PF" for
// colour, "Pf" for grey, the size, a scale whose sign gives the byte order,
// one blank) and then the floats themselves, bottom row first. The rows are
// read straight into the answer, top row first.
class TKPfmReader final : public TKOwnImageReader {
public:
    bool Open(IKImageSource* Source, const std::string&, TKImageLayout& Layout) override {
        return Guarded(FError, [&] {
            Bind(Source);
            char head[4096];
            const std::size_t size = FProxy->pread(head, sizeof head, 0);
            std::size_t at = 2;
            auto blank = [&](std::size_t i) {
                return i < size && (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r' ||
                                    head[i] == '\v' || head[i] == '\f');
            };
            auto number = [&](std::uint64_t& Value) {
                while (blank(at)) ++at;
                Value = 0;
                int digits = 0;
                for (; at < size && head[at] >= '0' && head[at] <= '9' && digits < 12; ++at, ++digits)
                    Value = Value * 10 + std::uint64_t(head[at] - '0');
                return digits > 0 && digits < 12;
            };
            std::uint64_t width = 0, height = 0;
            if (size < 3 || head[0] != 'P' || (head[1] != 'F' && head[1] != 'f') || !number(width) ||
                !number(height) || width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24)) {
                FError = "the PFM header is damaged";
                return false;
            }
            while (blank(at)) ++at;
            const std::size_t scale = at;
            while (at < size && !blank(at) && at - scale < 32) ++at;
            if (at == scale || !blank(at)) {
                FError = "the PFM header is damaged";
                return false;
            }
            FBigEndian = head[scale] != '-';
            FChannels = head[1] == 'F' ? 3 : 1;
            FWidth = width, FHeight = height;
            FPixels = at + 1;
            if (FProxy->size() < FPixels + FWidth * FHeight * FChannels * 4) {
                FError = "the PFM file is cut short";
                return false;
            }
            FLayout.Width = FLayout.FullWidth = int(FWidth);
            FLayout.Height = FLayout.FullHeight = int(FHeight);
            FLayout.Channels = int(FChannels);
            FLayout.Type = TKPixelType::Float;
            Layout = FLayout;
            return true;
        });
    }
    TKPixelType ExactType(int) override { return TKPixelType::Float; }
    bool ReadLevelAs(int Level, int Channels, TKPixelType Type, void* Out, std::uint64_t Bytes) override {
        return Guarded(FError, [&] {
            if (!Room(Level, Channels, Type, Bytes)) return false;
            if (Type != TKPixelType::Float) {
                FError = "has no such type";
                return false;
            }
            const std::size_t row = std::size_t(FWidth * FChannels * 4);
            for (std::uint64_t y = 0; y < FHeight; ++y) {
                auto* to = static_cast<unsigned char*>(Out) + std::size_t(FHeight - 1 - y) * row;
                if (FProxy->pread(to, row, std::int64_t(FPixels + y * row)) != row) {
                    FError = "the PFM file is cut short";
                    return false;
                }
                if (FBigEndian)
                    for (std::size_t i = 0; i < row; i += 4) {
                        std::swap(to[i], to[i + 3]);
                        std::swap(to[i + 1], to[i + 2]);
                    }
            }
            return true;
        });
    }

private:
    std::uint64_t FWidth = 0, FHeight = 0, FChannels = 0, FPixels = 0;
    bool FBigEndian = false;
};

// PGM and PPM files, plain (text: "P2", "P3") or binary ("P5", "P6"), through
// our own reader: the library's took seconds of processor time for each
// hundred million values, and a picture of 8,192 x 4,096 inside the size limit
// could run out of the decoder's 10 s. Values as the library gives them: with a
// largest value up to 255 bytes, else 16-bit values, each scaled to its type's
// range (truncated) and held at its top; in plain files "#" starts a comment
// anywhere between values. Bitmaps ("P1", "P4") stay the library's.
class TKPnmReader final : public TKOwnImageReader {
public:
    bool Open(IKImageSource* Source, const std::string&, TKImageLayout& Layout) override {
        return Guarded(FError, [&] {
            Bind(Source);
            FSize = std::uint64_t(FProxy->size());
            FAt = 0;
            FFill = FBegin = 0;
            char magic[2] = {0, 0};
            if (FProxy->pread(magic, 2, 0) != 2 || magic[0] != 'P' || magic[1] < '2' || magic[1] > '6' ||
                magic[1] == '4')
                return Damaged();
            FBinary = magic[1] >= '5';
            FAt = 2;
            std::uint64_t width = 0, height = 0, largest = 0;
            if (!Number(width) || !Number(height) || !Number(largest) || width == 0 || height == 0 ||
                width > (1u << 24) || height > (1u << 24) || largest == 0 || largest > 65535)
                return Damaged();
            FChannels = magic[1] == '3' || magic[1] == '6' ? 3 : 1;
            FWidth = width, FHeight = height, FLargest = largest;
            FPixels = FAt - (FFill - FBegin);  // where the values start: past what was read ahead
            if (FBinary) {
                // One blank ends the header; the values follow, a byte or two (the
                // high byte first) each.
                char blank = 0;
                if (FProxy->pread(&blank, 1, std::int64_t(FPixels)) != 1 || !Blank(blank)) return Damaged();
                ++FPixels;
                if (FSize < FPixels + width * height * FChannels * (largest <= 255 ? 1 : 2)) return Damaged();
            }
            FLayout.Width = FLayout.FullWidth = int(FWidth);
            FLayout.Height = FLayout.FullHeight = int(FHeight);
            FLayout.Channels = int(FChannels);
            FLayout.Type = ExactType(0);
            Layout = FLayout;
            return true;
        });
    }
    TKPixelType ExactType(int) override { return FLargest <= 255 ? TKPixelType::UInt8 : TKPixelType::UInt16; }
    bool ReadLevelAs(int Level, int Channels, TKPixelType Type, void* Out, std::uint64_t Bytes) override {
        return Guarded(FError, [&] {
            if (!Room(Level, Channels, Type, Bytes)) return false;
            FAt = FPixels;
            FFill = FBegin = 0;
            const bool bytes = FLargest <= 255;
            const std::uint64_t top = bytes ? 255 : 65535, count = FWidth * FHeight * FChannels;
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t v = 0;
                if (!(FBinary ? Sample(bytes, v) : Number(v))) return Damaged();
                v = std::min(v, FLargest) * top / FLargest;
                switch (Type) {
                    case TKPixelType::UInt8:
                        static_cast<std::uint8_t*>(Out)[i] =
                            std::uint8_t(bytes ? v : (v * 255 + 32767) / 65535);
                        break;
                    case TKPixelType::UInt16:
                        static_cast<std::uint16_t*>(Out)[i] = std::uint16_t(bytes ? v * 257 : v);
                        break;
                    default:
                        static_cast<float*>(Out)[i] = float(v) * (bytes ? 1.0f / 255.0f : 1.0f / 65535.0f);
                }
            }
            return true;
        });
    }

private:
    bool Damaged() {
        FError = "the PNM file is damaged or cut short";
        return false;
    }
    // The next block of the file into the buffer; false at its end.
    bool Refill() {
        if (FAt >= FSize) return false;
        FFill = FProxy->pread(FBuffer, sizeof FBuffer, std::int64_t(FAt));
        FBegin = 0;
        FAt += FFill;
        return FFill > 0;
    }
    static bool Blank(char C) {
        return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' || C == '\f';
    }
    // The next binary value (a byte, or two with the high one first).
    bool Sample(bool Byte, std::uint64_t& Value) {
        Value = 0;
        for (int i = Byte ? 1 : 2; i > 0; --i) {
            if (FBegin == FFill && !Refill()) return false;
            Value = (Value << 8) | static_cast<unsigned char>(FBuffer[FBegin++]);
        }
        return true;
    }
    // The next number, past blanks and comments (at most 9 digits count).
    bool Number(std::uint64_t& Value) {
        for (;;) {
            if (FBegin == FFill && !Refill()) return false;
            const char c = FBuffer[FBegin];
            if (Blank(c)) {
                ++FBegin;
            } else if (c == '#') {
                do {
                    if (FBegin == FFill && !Refill()) return false;
                } while (FBuffer[FBegin] != '\n' && FBuffer[FBegin] != '\r' && ++FBegin);
            } else {
                break;
            }
        }
        Value = 0;
        int digits = 0;
        for (;;) {
            // Digits within the buffer without a look at its end for each.
            std::size_t at = FBegin;
            while (at < FFill) {
                const unsigned d = unsigned(static_cast<unsigned char>(FBuffer[at])) - '0';
                if (d > 9) break;
                if (digits < 9) Value = Value * 10 + d;
                ++digits, ++at;
            }
            FBegin = at;
            if (at < FFill || !Refill()) break;
        }
        return digits > 0;
    }

    std::uint64_t FWidth = 0, FHeight = 0, FChannels = 0, FLargest = 0, FPixels = 0, FSize = 0, FAt = 0;
    bool FBinary = false;
    char FBuffer[1 << 16];
    std::size_t FFill = 0, FBegin = 0;
};

// PNG files: the plain ones through our own decoder (see PngFormat.h), every
// other one through the library's, and so is a file our decoder cannot finish
// (a damaged one gets the library's verdict and reason), as long as the
// library finds the picture Open described in it.
class TKPngReader final : public TKOwnImageReader {
public:
    bool Open(IKImageSource* Source, const std::string& Name, TKImageLayout& Layout) override {
        FLibrary.reset();
        FSource = Source;
        FName = Name;
        const bool ours = Guarded(FError, [&] {
            Bind(Source);
            return ReadPngLayout(Reader(), std::uint64_t(FProxy->size()), FPng);
        });
        if (!ours) return OpenLibrary(Layout);
        FLayout.Width = FLayout.FullWidth = int(FPng.Width);
        FLayout.Height = FLayout.FullHeight = int(FPng.Height);
        FLayout.Channels = FPng.Channels;
        FLayout.Type = ExactType(0);
        Layout = FLayout;
        return true;
    }
    bool SeekLevel(int Level, TKImageLayout& Layout) override {
        return FLibrary ? FLibrary->SeekLevel(Level, Layout) : TKOwnImageReader::SeekLevel(Level, Layout);
    }
    TKPixelType ExactType(int Level) override {
        if (FLibrary) return FLibrary->ExactType(Level);
        return FPng.Bits == 16 ? TKPixelType::UInt16 : TKPixelType::UInt8;
    }
    bool ReadLevelAs(int Level, int Channels, TKPixelType Type, void* Out, std::uint64_t Bytes) override {
        if (!FLibrary) {
            // Only the values as the file holds them are ours; other types, and
            // a file our decoder cannot finish, are the library's.
            if (Level == 0 && Channels == FPng.Channels && Type == ExactType(0) &&
                LevelBytes(FLayout, Channels, Type) == Bytes && Guarded(FError, [&] {
                    return DecodePng(Reader(), std::uint64_t(FProxy->size()), FPng, Out);
                }))
                return true;
            FError.clear();
            // The library reads the file anew: it must find the picture Open
            // described, not whatever was saved over it since.
            TKImageLayout layout;
            if (!OpenLibrary(layout)) return false;
            if (layout.Width != FLayout.Width || layout.Height != FLayout.Height ||
                layout.Depth != FLayout.Depth || layout.Channels != FLayout.Channels ||
                FLibrary->ExactType(0) != FLayout.Type) {
                FLibrary.reset();
                FError = KImageChangedText;
                return false;
            }
        }
        return FLibrary->ReadLevelAs(Level, Channels, Type, Out, Bytes);
    }
    std::string Error() override { return FLibrary ? FLibrary->Error() : TKOwnImageReader::Error(); }

private:
    TKPngRead Reader() {
        return [this](void* To, std::size_t Bytes, std::uint64_t At) {
            return FProxy->pread(To, Bytes, std::int64_t(At));
        };
    }
    bool OpenLibrary(TKImageLayout& Layout) {
        std::unique_ptr<OIIO::ImageInput> input = OIIO::ImageInput::create("png");
        if (!input || !input->supports("ioproxy")) {
            FError = "no decoder for this image format";
            return false;
        }
        // Image data that goes on after the rows reaches the library cut at
        // their end: its inflate went through all of it (seconds for
        // gigabytes of zeros after a small picture's rows).
        IKImageSource* source = FSource;
        FLibrary.reset();
        FTrimmedSource.reset();
        Guarded(FError, [&] {
            if (!TrimPngImageData(Reader(), std::uint64_t(FProxy->size()), FTrimmed)) return false;
            FTrimmedSource = std::make_unique<TKProxySource>(
                std::make_unique<OIIO::Filesystem::IOMemReader>(FTrimmed.data(), FTrimmed.size()));
            source = FTrimmedSource.get();
            return true;
        });
        FError.clear();
        static_cast<TKProxySource*>(source)->Proxy->seek(0);
        FLibrary = std::make_unique<TKReader>(std::move(input));
        return FLibrary->Open(source, FName, Layout);
    }

    IKImageSource* FSource = nullptr;
    std::vector<std::uint8_t> FTrimmed;  // the file cut at its rows' end, when its data goes on
    std::unique_ptr<TKProxySource> FTrimmedSource;
    std::string FName;
    TKPngLayout FPng;
    std::unique_ptr<TKReader> FLibrary;
};

class TKCodec final : public IKImageCodec {
public:
    TKCodec() {
        // Decoding runs on whichever thread asks (the GUI thread or the loader);
        // the library's own worker pool would only compete with them.
        OIIO::attribute("threads", 1);
    }

    std::unique_ptr<IKImageSource> MemorySource(const void* Data, std::size_t Size) override {
        return std::make_unique<TKProxySource>(
            std::make_unique<OIIO::Filesystem::IOMemReader>(const_cast<void*>(Data), Size));
    }
    std::unique_ptr<IKImageSource> FileSource(const std::string& FileName) override {
        auto file = std::make_unique<OIIO::Filesystem::IOFile>(FileName, OIIO::Filesystem::IOProxy::Read);
        if (file->mode() != OIIO::Filesystem::IOProxy::Read) return nullptr;
        return std::make_unique<TKProxySource>(std::move(file));
    }
    std::unique_ptr<IKImageSource> DescriptorSource(int Fd) override {
        struct stat info {};
        if (Fd < 0 || ::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (Fd >= 0) ::close(Fd);
            return nullptr;
        }
        FILE* file = ::fdopen(Fd, "rb");
        if (!file) {
            ::close(Fd);
            return nullptr;
        }
        // Unbuffered: a buffer filled as the file was opened (glibc's seek
        // to the end reads its last block) would give the library bytes of
        // the file as it was then, mixed with what it holds now.
        std::setvbuf(file, nullptr, _IONBF, 0);
        return std::make_unique<TKProxySource>(std::make_unique<TKDescriptorProxy>(file, std::uint64_t(info.st_size)));
    }
    std::unique_ptr<IKImageReader> CreateReader(const char* Format) override {
        if (std::string(Format) == "bmp") return std::make_unique<TKBmpReader>();
        if (std::string(Format) == "pfm") return std::make_unique<TKPfmReader>();
        if (std::string(Format) == "pnmvalues") return std::make_unique<TKPnmReader>();
        if (std::string(Format) == "pngrows") return std::make_unique<TKPngReader>();
        std::unique_ptr<OIIO::ImageInput> input = OIIO::ImageInput::create(Format);
        if (!input || !input->supports("ioproxy")) return nullptr;
        return std::make_unique<TKReader>(std::move(input));
    }
    TKEncodeResult Encode(const std::string& Name, int Width, int Height, int Channels, bool Float,
                          int JpegQuality, const void* Pixels, std::vector<unsigned char>& File,
                          std::string& Error) override {
        TKEncodeResult result = TKEncodeResult::Failed;
        Guarded(Error, [&] {
            OIIO::Filesystem::IOVecOutput proxy(File);
            std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(Name);
            if (!output) {
                result = TKEncodeResult::NoEncoder;
                return false;
            }
            const OIIO::TypeDesc type = Float ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8;
            OIIO::ImageSpec spec(Width, Height, Channels, type);
            if (Name.ends_with(".jpg")) spec.attribute("Compression", "jpeg:" + std::to_string(JpegQuality));
            // The pixels carry straight alpha: written as they are, not divided by it.
            spec.attribute("oiio:UnassociatedAlpha", 1);
            if (!output->set_ioproxy(&proxy) || !output->open(Name, spec) ||
                !output->write_image(type, Pixels) || !output->close()) {
                Error = output->geterror();
                return false;
            }
            result = TKEncodeResult::Done;
            return true;
        });
        return result;
    }
};

}  // namespace

}  // namespace zarn::ex9::codec

extern "C" __attribute__((visibility("default"))) void* zarn_image_codec() {
    static zarn::ex9::codec::TKCodec codec;
    return static_cast<zarn::ex9::codec::IKImageCodec*>(&codec);
}
