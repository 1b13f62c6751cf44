// AviParser (EX9.Texture): the streams of media files, one slice per file name, and a
// poster frame of each file as a texture. The facts of the chosen stream ("Current
// Stream") and the picture at "Poster Frame" seconds are read by the media detector when
// the texture is filled; without a texture consumer the facts are read in the node's
// own evaluation.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/texture/DisplayFormatTexture.h"
#include "platform/media/MediaDetector.h"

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

    void FillParserSettings(std::int32_t Slice, TKex9Texture* Texture);
    // Opens the slice's file and writes the facts of its current stream; false (the
    // facts cleared) when the file cannot be opened.
    bool ReadFacts(std::int32_t Slice);
    // The fill handler: facts, then the poster frame into level 0 and the levels below.
    void Fill(TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice);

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
    std::unique_ptr<media::TKMediaDetector> MediaDet;

private:
    void Evaluate(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void ClearFacts(std::int32_t Slice);
    std::string FileNameOf(std::int32_t Slice);
};

}  // namespace zarn
