#include "nodes/media/AviParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pins/SliceIndex.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/media/DirectShowUtils.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/media/FileSource.h"
#include "platform/media/MediaDetector.h"
#include "utils/Format.h"

namespace zarn {

namespace {

constexpr std::int32_t kRepairOrder = 100100;
// The widest and highest poster frame the detector draws.
constexpr std::int32_t kMaxPosterSide = 16384;

std::int32_t IntegerOf(const TKBasicValuePin* Pin, std::int32_t Slice, std::int32_t Minimum) {
    const double v = Pin->GetValue(Slice);
    return std::isnan(v) ? Minimum
                         : static_cast<std::int32_t>(std::clamp(std::floor(v), double(Minimum), double(kMaxPosterSide)));
}

}  // namespace

void TKex9AviParserNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Reads some info including a poster frame from avi files");
}

TKex9AviParserNode::TKex9AviParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKex9AviParserNode, Evaluate);
    MipMapCountPin = TKEnumPin::New(this, "Mip Map Count", TKPinMethod(), cmpdInput, GEnumMipMapLevels, cmpsmNode);
    MipMapCountPin->SetEntryVisibility(0, 1);
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->MediaFile, cmpsmOwn);
    CurrentStreamPin = TKDiffValuePin::New(this, "Current Stream", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    PosterFramePin = TKDiffValuePin::New(this, "Poster Frame", TKPinMethod(), cmpdInput, GValueTime);
    WidthPin = TKDiffValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueIntegerMin1Def64);
    HeightPin = TKDiffValuePin::New(this, "Height", TKPinMethod(), cmpdInput, GValueIntegerMin1Def64);
    RepairPin =
        TKDiffValuePin::New(this, "Repair", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode, kRepairOrder);
    RepairPin->SetEntryVisibility(0, 1);
    TextureOut = TKex9TexturePin::New(
        this, "Texture Out", evaluate, cmpdOutput, GTextureOutSubType,
        [] { return std::make_unique<TKex9AviParserTexture>(); },
        [](void* Data, TKex9Texture*, TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice) {
            static_cast<TKex9AviParserNode*>(Data)->Fill(DeviceTexture, Slice);
        },
        this);
    StreamCountPin = TKValuePin::New(this, "Stream Count", evaluate, cmpdOutput, GValueIntegerMin0);
    DurationPin = TKValuePin::New(this, "Duration", evaluate, cmpdOutput, GValueTime);
    FrameratePin = TKValuePin::New(this, "Framerate", evaluate, cmpdOutput, GValueIntegerMin0);
    VideoWidthPin = TKValuePin::New(this, "Video Width", evaluate, cmpdOutput, GValueReal);
    VideoHeightPin = TKValuePin::New(this, "Video Height", evaluate, cmpdOutput, GValueReal);
    BitDepthPin = TKValuePin::New(this, "BitDepth", evaluate, cmpdOutput, GValueIntegerMin0);
    AudioChannelsPin = TKValuePin::New(this, "Audio Channels", evaluate, cmpdOutput, GValueIntegerMin0);
    StreamTypePin = TKStringPin::New(this, "StreamType", evaluate, cmpdOutput, StringTypeLib()->SingleLine);
}

void TKex9AviParserNode::Destroy() {
    FSlices.clear();  // running reads end on their own
    TKNode::Destroy();
}

bool TKex9AviParserNode::Reading() const {
    for (const auto& slice : FSlices)
        if (slice->Task.Pending()) return true;
    return false;
}

std::int32_t TKex9AviParserNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    FilenamePin->Update(true);
    return FilenamePin->SliceCount;
}

void TKex9AviParserNode::FillParserSettings(std::int32_t Slice, TKex9Texture* Texture) {
    auto* settings = dynamic_cast<TKex9TextureSettings*>(Texture->NewSettings.get());
    if (!settings) return;
    settings->Width = IntegerOf(WidthPin, Slice, 1);
    settings->Height = IntegerOf(HeightPin, Slice, 1);
    settings->ResourceType = 3;
    settings->Format = ex9::D3DFMT_R8G8B8;  // the device takes the display's format
    settings->Repair = RepairPin->GetValue(Slice) >= 0.5;
    settings->MipLevels = std::max(MipMapCountPin->GetValidOrd(Slice), 0);
    settings->Usage = 0;
}

void TKex9AviParserNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    for (TKPin* pin : {static_cast<TKPin*>(MipMapCountPin), static_cast<TKPin*>(CurrentStreamPin),
                       static_cast<TKPin*>(PosterFramePin), static_cast<TKPin*>(WidthPin),
                       static_cast<TKPin*>(HeightPin), static_cast<TKPin*>(RepairPin)})
        pin->CallUpdate(0, Count - 1, true);
    FilenamePin->Update(true);
    // Nobody asks for the picture: only the facts are read.
    const bool consumed = TextureOut->List.Devices.Count() > 0;
    if (Count < 0) Count = 0;
    while (static_cast<std::int32_t>(FSlices.size()) > Count) FSlices.pop_back();
    while (static_cast<std::int32_t>(FSlices.size()) < Count) FSlices.push_back(std::make_unique<TSlice>());
    // A side beyond the limit is clamped; said once for each new value.
    for (std::size_t i = 0; i < 2; ++i) {
        TKDiffValuePin* side = i == 0 ? WidthPin : HeightPin;
        double tooLarge = 0;
        for (std::int32_t s = 0; s < side->SliceCount && tooLarge == 0; ++s)
            if (side->GetValue(s) > kMaxPosterSide) tooLarge = side->GetValue(s);
        if (tooLarge != 0 && tooLarge != FTooLarge[i])
            LogWarningFmt("%s: %s %g is more than the %d pixels a poster frame may have; %d is used.",
                          GetDescription().c_str(), side->GetName().c_str(), tooLarge, kMaxPosterSide,
                          kMaxPosterSide);
        FTooLarge[i] = tooLarge;
    }
    ResolveFileNames(Count);
    bool changed = false;
    for (std::int32_t s = 0; s < Count; ++s) {
        TSlice& slice = *FSlices[static_cast<std::size_t>(s)];
        auto* texture = static_cast<TKex9DynamicTexture*>(TextureOut->List.GetTexture(s));
        FillParserSettings(s, texture);
        bool redraw = texture->CommitSettings() || FilenamePin->IsSliceChanged(s) ||
                      CurrentStreamPin->IsSliceChanged(s) || PosterFramePin->IsSliceChanged(s);
        const TRequest request = RequestOf(s, consumed);
        if (std::optional<TAnswer> answer = slice.Task.Take()) {
            // An answer to an older request is dropped, but for a picture of another
            // time of the same file, stream and size: a time that moves every frame
            // still shows pictures, each as the read of its time ends. The newest
            // request is read below.
            if (SamePicture(*slice.Running, request)) {
                slice.Shown = slice.Running;
                slice.Answer = std::move(answer);
                WriteFacts(s, *slice.Answer);
                redraw = true;
            }
            slice.Running.reset();
        }
        // What is shown no longer fits the request: nothing is shown, so the request
        // is read even when it goes back to what was shown before (a size asked
        // before, its picture dropped meanwhile, was never drawn again).
        if (!slice.Shown || !SamePicture(*slice.Shown, request)) {
            slice.Answer.reset();
            slice.Shown.reset();
        }
        const bool read =
            slice.Task.Pending() ? slice.Running->Name != request.Name : !(slice.Shown == request);
        if (read) {
            slice.Running = request;
            slice.Task.Start([request] { return Read(request); });
        }
        if (redraw) {
            texture->Invalidate();
            TextureOut->MarkSliceChanged(s);
            changed = true;
        }
    }
    FNames.clear();
    (void)From, (void)To;
    for (std::int32_t i = 0; i < Outputs.Count(); ++i)
        Outputs.Get(i)->CallRangeUpdated(0, Count - 1, changed || Outputs.Get(i) == TextureOut);
}

bool TKex9AviParserNode::SamePicture(const TRequest& A, const TRequest& B) {
    TRequest other = B;
    other.Time = A.Time;
    return A == other;
}

TKex9AviParserNode::TRequest TKex9AviParserNode::RequestOf(std::int32_t Slice, bool Picture) {
    TRequest r;
    r.Name = FileNameOf(Slice);
    // Every value that is no stream number asks for none; every time that is no
    // time asks for the first picture (as 0 does).
    const double stream = CurrentStreamPin->GetValue(Slice);
    r.Stream = std::isnan(stream) ? -1 : stream;
    const double time = PosterFramePin->GetValue(Slice);
    r.Time = std::isfinite(time) ? time : 0;
    r.Width = IntegerOf(WidthPin, Slice, 1);
    r.Height = IntegerOf(HeightPin, Slice, 1);
    r.Picture = Picture;
    return r;
}

void TKex9AviParserNode::ResolveFileNames(std::int32_t Count) {
    FNames.clear();
    const std::int32_t used = std::min(FilenamePin->SliceCount, Count);
    if (used <= 0) return;
    FNames.reserve(static_cast<std::size_t>(used));
    std::unordered_map<std::string_view, std::int32_t> seen;
    for (std::int32_t p = 0; p < used; ++p) {
        const std::string& text = FilenamePin->GetString(p);
        // A text like the one before it (the usual run of repeats) needs no look-up.
        if (p > 0 && text == FilenamePin->GetString(p - 1)) {
            FNames.push_back(FNames.back());
            continue;
        }
        const auto [it, added] = seen.try_emplace(std::string_view(text), p);
        if (!added) {
            FNames.push_back(FNames[static_cast<std::size_t>(it->second)]);
            continue;
        }
        TKNode* patch = ParentPatches.Count() > 0 ? GetParentPatch(0) : nullptr;
        FNames.push_back(text.empty() || media::IsUrl(text) || !patch ? text : FilenamePin->GetPath(p, patch));
    }
}

std::string TKex9AviParserNode::FileNameOf(std::int32_t Slice) {
    if (!FNames.empty() && FilenamePin->SliceCount > 0) {
        const std::size_t p = SliceIndex(Slice, FilenamePin->SliceCount);
        if (p < FNames.size()) return FNames[p];
    }
    const std::string& text = FilenamePin->GetString(Slice);
    if (text.empty() || media::IsUrl(text)) return text;
    TKNode* patch = ParentPatches.Count() > 0 ? GetParentPatch(0) : nullptr;
    return patch ? FilenamePin->GetPath(Slice, patch) : text;
}

void TKex9AviParserNode::ClearFacts(std::int32_t Slice) {
    for (TKValuePin* pin :
         {StreamCountPin, DurationPin, FrameratePin, VideoWidthPin, VideoHeightPin, BitDepthPin, AudioChannelsPin})
        pin->SetValue(Slice, 0);
    StreamTypePin->SetString(Slice, "");
}

TKex9AviParserNode::TAnswer TKex9AviParserNode::Read(const TRequest& Request) {
    TAnswer answer;
    media::TKMediaDetector detector;
    answer.Opened = Request.Name.empty() ? media::E_FAIL : detector.put_Filename(Request.Name);
    if (media::FAILED(answer.Opened)) return answer;
    detector.get_OutputStreams(&answer.Count);
    if (Request.Stream >= 0 && Request.Stream < answer.Count) {
        detector.put_CurrentStream(static_cast<std::int32_t>(Request.Stream));
        detector.get_StreamLength(&answer.Length);
        detector.get_FrameRate(&answer.Rate);
        answer.Stream.emplace();
        detector.get_StreamMediaType(&answer.Stream->Type);
        answer.Stream->FrameRate = answer.Rate;
    }
    // The picture comes from the first video stream whatever the stream asked. It
    // is an extra: whatever stops it (a poster too big for the memory free now,
    // which the decode needs twice) keeps the facts read above.
    std::int32_t size = 0;
    if (!Request.Picture ||
        media::FAILED(detector.GetBitmapBits(Request.Time, &size, nullptr, Request.Width, Request.Height)) ||
        size <= 0)
        return answer;
    if (!StorageFits(size, 2)) {
        answer.PictureRefusal = Format("a poster frame of %d x %d needs %.0f MB, more memory than this machine has free now",
                                       Request.Width, Request.Height, 2.0 * size / (1024.0 * 1024.0));
        return answer;
    }
    try {
        answer.Bitmap.resize(static_cast<std::size_t>(size));
        if (media::FAILED(detector.GetBitmapBits(Request.Time, &size, answer.Bitmap.data(), Request.Width,
                                                 Request.Height)))
            answer.Bitmap.clear();
    } catch (const std::bad_alloc&) {
        answer.Bitmap = {};
        answer.PictureRefusal = Format("no memory for a poster frame of %d x %d", Request.Width, Request.Height);
    }
    return answer;
}

void TKex9AviParserNode::WriteFacts(std::int32_t Slice, const TAnswer& Answer) {
    if (media::FAILED(Answer.Opened)) {
        if (Answer.Opened == media::VFW_E_INVALID_FILE_FORMAT)
            LogWarning("Cannot read " + FileNameOf(Slice) + ": " + media::MediaFileRefusal(Answer.Opened));
        ClearFacts(Slice);
        return;
    }
    if (!Answer.PictureRefusal.empty())
        LogWarning("Cannot draw " + FileNameOf(Slice) + ": " + Answer.PictureRefusal);
    if (!Answer.Stream) {
        ClearFacts(Slice);
        return;
    }
    const media::AM_MEDIA_TYPE& type = Answer.Stream->Type;
    StreamCountPin->SetValue(Slice, Answer.Count);
    DurationPin->SetValue(Slice, Answer.Length);
    FrameratePin->SetValue(Slice, Answer.Rate);
    std::string major, sub;
    MajorTypeName(type.majortype, major);
    VideoSubTypeName(type, sub);
    StreamTypePin->SetString(Slice, major + " " + sub + " - " + GuidToString(type.majortype));
    double width = 0, height = 0, depth = 0, channels = 0;
    if (type.formattype == media::FORMAT_VideoInfo && type.cbFormat >= sizeof(media::VIDEOINFOHEADER)) {
        media::VIDEOINFOHEADER vih;
        std::memcpy(&vih, type.pbFormat, sizeof vih);
        width = vih.bmiHeader.biWidth;
        height = vih.bmiHeader.biHeight;
        depth = vih.bmiHeader.biBitCount;
    } else if (type.formattype == media::FORMAT_WaveFormatEx && type.cbFormat >= sizeof(media::WAVEFORMATEX)) {
        media::WAVEFORMATEX wave;
        std::memcpy(&wave, type.pbFormat, sizeof wave);
        depth = wave.wBitsPerSample;
        channels = wave.nChannels;
    }
    VideoWidthPin->SetValue(Slice, width);
    VideoHeightPin->SetValue(Slice, height);
    BitDepthPin->SetValue(Slice, depth);
    AudioChannelsPin->SetValue(Slice, channels);
}

void TKex9AviParserNode::Fill(TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice) {
    if (!DeviceTexture || !DeviceTexture->Texture) return;
    if (Slice < 0 || Slice >= static_cast<std::int32_t>(FSlices.size())) return;
    const std::optional<TAnswer>& answer = FSlices[static_cast<std::size_t>(Slice)]->Answer;
    if (!answer) return;  // drawn once the answer is there
    // A file that cannot be opened, or has no picture to show, leaves the texture white.
    if (answer->Bitmap.empty()) {
        DeviceTexture->ClearWhite();
        return;
    }
    // The bitmap with a file header in front: a BMP file in memory.
    const std::uint32_t size = static_cast<std::uint32_t>(answer->Bitmap.size());
    std::vector<std::uint8_t> file(14 + static_cast<std::size_t>(size));
    std::memcpy(file.data() + 14, answer->Bitmap.data(), size);
    const std::uint32_t fileSize = 14 + size;
    const std::uint32_t offset = 54;
    file[0] = 'B', file[1] = 'M';
    std::memcpy(&file[2], &fileSize, 4);
    std::memcpy(&file[10], &offset, 4);
    ex9::ComPtr<ex9::IDirect3DSurface9> level0;
    if (ex9::FAILED(DeviceTexture->Texture->GetSurfaceLevel(0, level0.ReleaseAndGetAddressOf())) ||
        ex9::FAILED(ex9::D3DXLoadSurfaceFromFileInMemory(level0.Get(), nullptr, nullptr, file.data(), fileSize, nullptr,
                                                    ex9::D3DX_FILTER_NONE, 0, nullptr)))
        return;
    level0 = nullptr;  // the level is written back before the levels below are made from it
    FillLowerMipLevels(DeviceTexture);
}

}  // namespace zarn
