#include "nodes/media/AviParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/media/DirectShowUtils.h"
#include "platform/media/FileSource.h"
#include "platform/gfx/ex9x/D3DX9Image.h"

namespace zarn {

namespace {

constexpr std::int32_t kRepairOrder = 100100;

std::int32_t IntegerOf(const TKBasicValuePin* Pin, std::int32_t Slice, std::int32_t Minimum) {
    const double v = Pin->GetValue(Slice);
    return std::isnan(v) ? Minimum : static_cast<std::int32_t>(std::clamp(std::floor(v), double(Minimum), 16384.0));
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
    MediaDet.reset();
    TKNode::Destroy();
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
    // Nobody asks for the picture: the facts are read here instead of in the fill.
    const bool consumed = TextureOut->List.Devices.Count() > 0;
    bool changed = false;
    for (std::int32_t s = 0; s < Count; ++s) {
        auto* texture = static_cast<TKex9DynamicTexture*>(TextureOut->List.GetTexture(s));
        FillParserSettings(s, texture);
        const bool settings = texture->CommitSettings();
        if (settings || FilenamePin->IsSliceChanged(s) || CurrentStreamPin->IsSliceChanged(s) ||
            PosterFramePin->IsSliceChanged(s)) {
            texture->Invalidate();
            TextureOut->MarkSliceChanged(s);
            if (!consumed) ReadFacts(s);
            changed = true;
        }
    }
    (void)From, (void)To;
    for (std::int32_t i = 0; i < Outputs.Count(); ++i)
        Outputs.Get(i)->CallRangeUpdated(0, Count - 1, changed || Outputs.Get(i) == TextureOut);
}

std::string TKex9AviParserNode::FileNameOf(std::int32_t Slice) {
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

bool TKex9AviParserNode::ReadFacts(std::int32_t Slice) {
    // One detector per node, made anew for every file.
    MediaDet = std::make_unique<media::TKMediaDetector>();
    const std::string name = FileNameOf(Slice);
    const media::HRESULT opened = name.empty() ? media::E_FAIL : MediaDet->put_Filename(name);
    if (media::FAILED(opened)) {
        if (opened == media::VFW_E_INVALID_FILE_FORMAT)
            LogWarning("Cannot read " + name + ": " + media::MediaFileRefusal(opened));
        ClearFacts(Slice);
        return false;
    }
    std::int32_t count = 0;
    MediaDet->get_OutputStreams(&count);
    const double stream = CurrentStreamPin->GetValue(Slice);
    if (!(stream >= 0 && stream < count)) {
        ClearFacts(Slice);
        return true;
    }
    MediaDet->put_CurrentStream(static_cast<std::int32_t>(stream));
    double length = 0, rate = 0;
    MediaDet->get_StreamLength(&length);
    MediaDet->get_FrameRate(&rate);
    media::AM_MEDIA_TYPE type;
    MediaDet->get_StreamMediaType(&type);
    StreamCountPin->SetValue(Slice, count);
    DurationPin->SetValue(Slice, length);
    FrameratePin->SetValue(Slice, rate);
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
    media::FreeMediaType(type);
    return true;
}

void TKex9AviParserNode::Fill(TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice) {
    const bool opened = ReadFacts(Slice);
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->MarkSliceChanged(Slice);
    if (!DeviceTexture || !DeviceTexture->Texture) return;
    // A file that cannot be opened, or has no picture to show, leaves the texture white.
    std::int32_t size = 0;
    const std::int32_t w = IntegerOf(WidthPin, Slice, 1), h = IntegerOf(HeightPin, Slice, 1);
    const double time = PosterFramePin->GetValue(Slice);
    if (!opened || media::FAILED(MediaDet->GetBitmapBits(time, &size, nullptr, w, h)) || size <= 0) {
        DeviceTexture->ClearWhite();
        return;
    }
    // The bitmap with a file header in front: a BMP file in memory.
    std::vector<std::uint8_t> file(14 + static_cast<std::size_t>(size));
    if (media::FAILED(MediaDet->GetBitmapBits(time, &size, file.data() + 14, w, h))) {
        DeviceTexture->ClearWhite();
        return;
    }
    const std::uint32_t fileSize = 14 + static_cast<std::uint32_t>(size);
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
