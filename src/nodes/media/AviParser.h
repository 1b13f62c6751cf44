// AviParser (EX9.Texture): the streams of media files, one slice per file name, and a
// poster frame of each file as a texture. The facts of the chosen stream ("Current
// Stream") and the picture at "Poster Frame" seconds are read by the media detector on
// a thread of its own for each slice (opening a damaged file may take the probe's whole
// limit, a picture a decode step's limit); the frame never waits for it. The facts and
// the texture change in the first frame after the answer came; meanwhile the facts keep
// what they showed. The picture is only decoded while a consumer uses the texture.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/texture/DisplayFormatTexture.h"
#include "platform/media/MediaProbe.h"

namespace zarn {

class TKex9AviParserTexture : public TKex9DisplayFormatTexture {
public:
    TKex9AviParserTexture() : TKex9DisplayFormatTexture("AviParser") {}
};

class TKex9AviParserNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AviParser"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKex9AviParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    // Each slice reads a file (its facts, its poster frame), as a file node's
    // slice does: a count is held to the storage rule with KSliceFileBytes a
    // slice.
    std::size_t OwnBytesPerSlice() const override { return KSliceFileBytes; }

    void FillParserSettings(std::int32_t Slice, TKex9Texture* Texture);
    // The fill handler: the slice's poster frame into level 0 and the levels below
    // (white when the file has none); nothing while the slice's answer is pending.
    void Fill(TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice);
    // Whether a slice waits for its answer.
    bool Reading() const;

    TKEnumPin* MipMapCountPin;
    TKStringPin* FilenamePin;
    TKDiffValuePin* CurrentStreamPin;
    TKDiffValuePin* PosterFramePin;
    TKDiffValuePin* WidthPin;
    TKDiffValuePin* HeightPin;
    TKDiffValuePin* RepairPin;
    TKex9TexturePin* TextureOut;
    TKValuePin* StreamCountPin;
    TKValuePin* DurationPin;
    TKValuePin* FrameratePin;
    TKValuePin* VideoWidthPin;
    TKValuePin* VideoHeightPin;
    TKValuePin* BitDepthPin;
    TKValuePin* AudioChannelsPin;
    TKStringPin* StreamTypePin;

    // What a slice asks of its file, and what the detector answered.
    struct TRequest {
        std::string Name;
        double Stream = 0, Time = 0;
        std::int32_t Width = 1, Height = 1;
        bool Picture = false;
        bool operator==(const TRequest&) const = default;
    };
    struct TAnswer {
        media::HRESULT Opened = media::E_FAIL;
        std::int32_t Count = 0;
        double Length = 0, Rate = 0;
        std::optional<media::TKProbedStream> Stream;  // none: the stream is out of range
        std::vector<std::uint8_t> Bitmap;             // a BITMAPINFOHEADER and the pixels; none: white
        std::string PictureRefusal;                   // why no picture was drawn, when it was refused
    };
    // Runs on the reading thread: the detector on Request's file.
    static TAnswer Read(const TRequest& Request);

private:
    // One read runs per slice; a request for another file supersedes it at once, any
    // other waits for it to end (so a time that changes every frame starts no pile of
    // reads).
    struct TSlice {
        std::optional<TRequest> Running;  // what Task reads
        media::TKMediaTask<TAnswer> Task;
        std::optional<TRequest> Shown;  // what Answer belongs to
        std::optional<TAnswer> Answer;
    };
    void Evaluate(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void ClearFacts(std::int32_t Slice);
    void WriteFacts(std::int32_t Slice, const TAnswer& Answer);
    TRequest RequestOf(std::int32_t Slice, bool Picture);
    // Whether A and B ask the same but for the time.
    static bool SamePicture(const TRequest& A, const TRequest& B);
    std::string FileNameOf(std::int32_t Slice);
    // Resolves each distinct text of "Filename" once into FNames (slices of
    // one name looked its folder up each, in every frame).
    void ResolveFileNames(std::int32_t Count);
    std::vector<std::unique_ptr<TSlice>> FSlices;
    // Per slice of "Filename" the node reads, its resolved name; empty outside Evaluate.
    std::vector<std::string> FNames;
    double FTooLarge[2] = {0, 0};  // the width and height last said to be clamped
};

}  // namespace zarn
