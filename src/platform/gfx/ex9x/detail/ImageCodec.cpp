#include "platform/gfx/ex9x/detail/ImageCodec.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageDecoderProtocol.h"
#include "utils/HelperAbandon.h"
#include "utils/ProgramModules.h"

namespace zarn::ex9 {

namespace codec {

namespace {

const TKProgramModule& CodecModule() {
    static const TKProgramModule module(KImageCodecModuleName, KImageCodecEntryName);
    return module;
}

// ---------------------------------------------------------------------------
// The decoder process

std::mutex GLimitsLock;
TKHelperLimits GLimits = ImageDecoderDefaultLimits();

std::function<void()> GDecodeHook;  // under GLimitsLock

TKHelperLimits DecoderLimits() {
    std::lock_guard<std::mutex> lock(GLimitsLock);
    return GLimits;
}

void RunDecodeHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(GLimitsLock);
        hook = GDecodeHook;
    }
    if (hook) hook();
}

TKHelperService& DecoderService() {
    static TKHelperService service(KImageDecoderName, "the image decoder", true);
    return service;
}

// The picture's bytes as a descriptor the decoder process reads.
class TKFdSource final : public IKImageSource {
public:
    explicit TKFdSource(TKHelperFd AFd) : Fd(std::move(AFd)) {}
    TKHelperFd Fd;
};

// A reader in the decoder process. The file is read there through the
// descriptor given, and looked at here before each call and after its answer:
// a file changed between the two (saved over in place, cut short) is refused
// with KImageChangedText, whatever the decoder made of its bytes. A decoder
// decodes the layout it promised at Open from the bytes it finds at Read, and
// cannot know that they are another file's; only this look does, and it is
// one for every format and reader.
class TKHelperReaderImpl final : public IKImageReader {
public:
    explicit TKHelperReaderImpl(std::string AFormat) : FFormat(std::move(AFormat)) {}
    // A worker whose every call ended well decodes a next picture.
    ~TKHelperReaderImpl() override {
        if (FSession && FWell) DecoderService().Release(std::move(FSession));
    }

    bool Open(IKImageSource* Source, const std::string& Name, TKImageLayout& Layout) override {
        auto* source = static_cast<TKFdSource*>(Source);
        if (!source || !source->Fd.Valid()) return Refuse("the file cannot be read");
        RunDecodeHook();
        // The picture's every call, a fresh worker's second chance included,
        // waits one call's time on the clock in all: the frame that loads it
        // waits no longer for the decoder.
        FLeft = std::chrono::seconds(DecoderLimits().CallSeconds);
        // A descriptor of its own: the source stays readable for the caller,
        // and for a second worker.
        FFile.Reset(::fcntl(source->Fd.Get(), F_DUPFD_CLOEXEC, 0));
        FName = Name;
        if (!OpenIn(false) && !(SecondChance() && OpenIn(true))) return false;
        Layout = FLevels.front();
        return true;
    }

    bool SeekLevel(int Level, TKImageLayout& Layout) override {
        if (Level < 0 || std::size_t(Level) >= FLevels.size()) return false;
        Layout = FLevels[std::size_t(Level)];
        return true;
    }

    bool ReadLevel(int Level, int Channels, float* Out) override {
        return Read(Level, Channels, [&](const TKHelperMessage& Reply, std::uint64_t Values) {
            return ReadPixelsAnswer(Reply, Values, Out, FError);
        });
    }

    bool ReadLevelPixels(int Level, int Channels, std::uint64_t Values, TKLevelPixels& Out) override {
        return Read(Level, Channels, [&](const TKHelperMessage& Reply, std::uint64_t Answered) {
            if (Answered != Values) return Refuse("the image decoder answered something unreadable");
            return MapPixelsAnswer(Reply, Values, Out, FError);
        });
    }

    std::string Error() override {
        std::string error;
        error.swap(FError);
        return error;
    }

private:
    // Reads level Level with Take taking the answer (and the values it holds).
    template <typename Taker>
    bool Read(int Level, int Channels, Taker&& Take) {
        if (!FSession || Level < 0 || std::size_t(Level) >= FLevels.size())
            return Refuse("has no such level");
        if (ReadIn(Level, Channels, Take)) return true;
        if (!SecondChance()) return false;
        // Again from the start in a fresh worker, which must describe the
        // picture as the first did (Out was sized by that): another picture
        // is the file saved over since.
        const std::vector<TKImageLayout> first = FLevels;
        if (!OpenIn(true)) return false;
        const auto same = [](const TKImageLayout& A, const TKImageLayout& B) {
            return A.Width == B.Width && A.Height == B.Height && A.Depth == B.Depth &&
                   A.Channels == B.Channels && A.Type == B.Type;
        };
        if (FLevels.size() != first.size() || !same(FLevels[std::size_t(Level)], first[std::size_t(Level)])) {
            FWell = false;
            return Refuse(KImageChangedText);
        }
        return ReadIn(Level, Channels, Take);
    }

    bool Refuse(std::string Why) {
        FError = std::move(Why);
        return false;
    }
    // A failure in a worker that decoded earlier pictures may be theirs: the
    // picture gets a fresh worker's verdict before it is refused, unless it
    // ran out of the picture's time.
    bool SecondChance() const {
        return FSession && FSession->Reused() && !FSession->TimedOut() &&
               FLeft > std::chrono::steady_clock::duration::zero();
    }

    // Opens the picture in a worker (a fresh one when Fresh).
    bool OpenIn(bool Fresh) {
        FWell = false;
        FLevels.clear();
        FError.clear();
        std::string why;
        FSession = DecoderService().Open(DecoderLimits(), why, Fresh);
        if (!FSession) return Refuse(why);
        TKHelperMessage request, reply;
        TKHelperWriter w;
        w.U32(KOpen).Str(FFormat).Str(FName);
        request.Text = std::move(w.Text);
        request.Fd.Reset(::fcntl(FFile.Get(), F_DUPFD_CLOEXEC, 0));
        if (!StampFile(FFile.Get(), FStamp)) return Refuse("the file cannot be read");
        if (!Call(request, reply, why)) return Refuse(why);
        // A failure on a file that changed meanwhile was the change's (a
        // file cut short is no damaged picture).
        if (FileChangedSince(FFile.Get(), FStamp)) return Refuse(KImageChangedText);
        if (!ReadOpenAnswer(reply.Text, FLevels, FError)) return false;
        FWell = true;
        return true;
    }

    template <typename Taker>
    bool ReadIn(int Level, int Channels, Taker& Take) {
        FWell = false;
        const TKImageLayout& l = FLevels[std::size_t(Level)];
        const std::uint64_t values = std::uint64_t(l.Width) * std::uint64_t(l.Height) *
                                     std::uint64_t(std::max(l.Depth, 1)) * std::uint64_t(Channels);
        TKHelperMessage request, reply;
        TKHelperWriter w;
        w.U32(KRead).I32(Level).I32(Channels);
        request.Text = std::move(w.Text);
        std::string why;
        if (!Call(request, reply, why)) return Refuse(why);
        // The values are of the picture Open described only if the file is
        // still what it was when Open read its header: else they may be of
        // two files, or zeros where a file cut short ends.
        if (FileChangedSince(FFile.Get(), FStamp)) {
            FWell = true;  // the worker did its work; the file changed
            return Refuse(KImageChangedText);
        }
        if (!Take(reply, values)) return false;
        FWell = true;
        return true;
    }

    // A call of FSession within what is left of the picture's time.
    bool Call(TKHelperMessage& Request, TKHelperMessage& Reply, std::string& Why) {
        const auto start = std::chrono::steady_clock::now();
        FSession->LimitCalls(start + FLeft);
        const bool answered = FSession->Call(Request, Reply, Why);
        FLeft -= std::min(FLeft, std::chrono::steady_clock::now() - start);
        return answered;
    }

    std::string FFormat, FName;
    TKHelperFd FFile;
    TKFileStamp FStamp;  // the file before the decoder read its first byte
    std::unique_ptr<TKHelperSession> FSession;
    std::chrono::steady_clock::duration FLeft{};  // what the picture's calls may still wait
    bool FWell = false;  // every call of FSession ended well
    std::vector<TKImageLayout> FLevels;
    std::string FError;
};

class TKHelperCodec final : public IKImageCodec {
public:
    std::unique_ptr<IKImageSource> MemorySource(const void* Data, std::size_t Size) override {
        TKHelperFd fd(::memfd_create("zarn-image", MFD_CLOEXEC));
        if (!fd.Valid()) return nullptr;
        auto* bytes = static_cast<const char*>(Data);
        std::size_t done = 0;
        while (done < Size) {
            const ssize_t n = ::pwrite(fd.Get(), bytes + done, Size - done, off_t(done));
            if (n <= 0) return nullptr;
            done += std::size_t(n);
        }
        return std::make_unique<TKFdSource>(std::move(fd));
    }
    std::unique_ptr<IKImageSource> FileSource(const std::string& FileName) override {
        // Opened without waiting (a FIFO would hold the open), and only a plain
        // file is passed on.
        TKHelperFd fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat info {};
        if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<TKFdSource>(std::move(fd));
    }
    std::unique_ptr<IKImageSource> DescriptorSource(int AFd) override {
        TKHelperFd Fd(AFd);
        struct stat info {};
        if (!Fd.Valid() || ::fstat(Fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
        return std::make_unique<TKFdSource>(std::move(Fd));
    }
    std::unique_ptr<IKImageReader> CreateReader(const char* Format) override {
        return std::make_unique<TKHelperReaderImpl>(Format ? Format : "");
    }
    TKEncodeResult Encode(const std::string& Name, int Width, int Height, int Channels, bool Float,
                          int JpegQuality, const void* Pixels, std::vector<unsigned char>& File,
                          std::string& Error) override {
        // Encoding writes the program's own pixels: in the program.
        IKImageCodec* codec = ImageCodec(Error);
        if (!codec) return TKEncodeResult::Failed;
        return codec->Encode(Name, Width, Height, Channels, Float, JpegQuality, Pixels, File, Error);
    }
};

}  // namespace

TKHelperLimits ImageDecoderDefaultLimits() {
    TKHelperLimits limits;
    limits.MemoryBytes = KImageDecoderMemoryBytes;
    limits.CpuSeconds = KImageDecoderCpuSeconds;
    limits.CallSeconds = KImageDecoderCallSeconds;
    return limits;
}

void SetImageDecoderLimits(const TKHelperLimits& ALimits) {
    std::lock_guard<std::mutex> lock(GLimitsLock);
    GLimits = ALimits;
}

void SetImageDecodeHook(std::function<void()> Hook) {
    std::lock_guard<std::mutex> lock(GLimitsLock);
    GDecodeHook = std::move(Hook);
}

bool ReadOpenAnswer(const std::string& Text, std::vector<TKImageLayout>& Levels, std::string& Error) {
    TKHelperReader r(Text);
    const std::uint32_t ok = r.U32();
    if (ok == 0) {
        Error = r.Str();
        if (!r.AtEnd()) Error = "the image decoder answered something unreadable";
        return false;
    }
    const std::uint32_t count = r.U32();
    Levels.clear();
    // Every level must read within its ranges: the fuzzer found an answer whose
    // last level's negative width passed, since the reader itself never failed.
    bool sound = ok == 1 && r.Ok() && count >= 1 && count <= KMostLevels;
    if (sound) {
        Levels.resize(count);
        for (TKImageLayout& l : Levels) sound = sound && ReadLayout(r, l);
    }
    if (!sound || !r.AtEnd()) {
        Levels.clear();
        Error = "the image decoder answered something unreadable";
        return false;
    }
    return true;
}

bool MapPixelsAnswer(const TKHelperMessage& Reply, std::uint64_t Values, TKLevelPixels& Out,
                     std::string& Error) {
    Out.Reset();
    TKHelperReader r(Reply.Text);
    const std::uint32_t ok = r.U32();
    if (ok == 0) {
        Error = r.Str();
        if (!r.AtEnd()) Error = "the image decoder answered something unreadable";
        return false;
    }
    const std::uint32_t type = r.U32();
    const std::uint64_t bytes = r.U64();
    const std::uint32_t size =
        type <= std::uint32_t(TKPixelType::Float) ? AnswerTypeBytes(TKPixelType(type)) : 0;
    if (ok != 1 || !r.AtEnd() || size == 0 || Values > (std::uint64_t(1) << 40) || bytes != Values * size) {
        Error = "the image decoder answered something unreadable";
        return false;
    }
    auto view = std::make_shared<TKHelperBlobView>();
    if (!view->Map(Reply.Fd, std::size_t(bytes), Error)) return false;
    Out.Type = TKPixelType(type);
    Out.Data = view->Data();
    Out.Memory = std::move(view);
    Out.Values = Values;
    return true;
}

bool ReadPixelsAnswer(const TKHelperMessage& Reply, std::uint64_t Values, float* Out, std::string& Error) {
    TKLevelPixels pixels;
    if (!MapPixelsAnswer(Reply, Values, pixels, Error)) return false;
    const std::size_t n = std::size_t(Values);
    // As the image library converts (LevelValueToFloat); in parts, between
    // which work called off (a quit) ends.
    float table[256];
    for (int i = 0; i < 256; ++i) table[i] = float(i) * (1.0f / 255.0f);
    constexpr std::size_t KPart = std::size_t(1) << 20;
    for (std::size_t at = 0; at < n; at += KPart) {
        if (ThreadWorkAbandoned()) {
            Error = "the load was called off";
            return false;
        }
        const std::size_t end = std::min(n, at + KPart);
        if (pixels.Type == TKPixelType::UInt8) {
            const auto* from = static_cast<const std::uint8_t*>(pixels.Data);
            for (std::size_t i = at; i < end; ++i) Out[i] = table[from[i]];
        } else if (pixels.Type == TKPixelType::UInt16) {
            for (std::size_t i = at; i < end; ++i) Out[i] = LevelValueToFloat(pixels, i);
        } else {
            std::memcpy(Out + at, static_cast<const float*>(pixels.Data) + at, (end - at) * sizeof(float));
        }
    }
    return true;
}

IKImageCodec* ImageCodec(std::string& Why) {
    return static_cast<IKImageCodec*>(CodecModule().Interface(Why));
}

void PrestartImageDecoder() { DecoderService().Prestart(); }

pid_t ImageDecoderServerPid() { return DecoderService().ServerPid(); }

IKImageCodec* DecoderCodec() {
    static TKHelperCodec codec;
    return &codec;
}

}  // namespace codec

}  // namespace zarn::ex9
