// Queue (EX9.Texture) and Buffer (EX9.Texture) keep copies of past frames of a linked
// texture in a ring of "Frame Count" textures: while "Insert" is on, the Queue puts a
// copy of the current picture at output slice 0 and moves the older ones up, the
// Buffer writes it at "Index" (modulo the ring's size). Copies are made on every device
// the node is used on, after the linked texture brought itself up to date there, so
// they hold the picture of the frame they were taken in. A ring holds at most
// KMaxBufferedTextures textures; a larger "Frame Count" is clamped with a warning
// (2,000,000,000 made one texture object each and filled the memory).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/ex9/texture/TextureNodeBases.h"

namespace zarn {

inline constexpr std::int32_t KMaxBufferedTextures = 1024;

class TKex9BufferTextureNodeBase : public TKex9TextureOperatorNodeBase {
public:
    TKex9BufferTextureNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // The ring index output slice Slice shows.
    virtual std::int32_t MapIndex(std::int32_t Slice) const { return Slice; }
    // Moves WritePosition to where the next copy goes.
    virtual void AdvanceWritePosition() {}

    // 0 when an input asks for none, else the ring's size (grown or shrunk from the end
    // to "Frame Count", at least 1, at most KMaxBufferedTextures).
    std::int32_t CalcSliceCount() override;
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) override;
    TKex9Texture* GetTextureResource(std::int32_t Slice) override;
    void EvaluateTextureIn(std::int32_t From, std::int32_t To) override;
    void EvaluateBuffer(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKex9ResourceList Textures;
    std::int32_t WritePosition = 0;
    std::int32_t FrameCount = 0;
    // The "Frame Count" last warned about, so that the warning comes once per value.
    std::int32_t FClampedFrameCount = 0;
    TKValuePin* InsertPin;
    TKDiffValuePin* FrameCountPin;
};

class TKex9QueueTextureNode : public TKex9BufferTextureNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Queue"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKex9BufferTextureNodeBase::TKex9BufferTextureNodeBase;
    std::int32_t MapIndex(std::int32_t Slice) const override;
    void AdvanceWritePosition() override;
};

class TKex9RandomAccessBufferTextureNode : public TKex9BufferTextureNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Buffer"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9RandomAccessBufferTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void AdvanceWritePosition() override;
    void EvaluateTextureIn(std::int32_t From, std::int32_t To) override;

    TKDiffValuePin* IndexPin;
};

}  // namespace zarn
