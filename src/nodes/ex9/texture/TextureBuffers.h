// Queue (EX9.Texture) and Buffer (EX9.Texture) keep copies of past frames of a linked
// texture in a ring of "Frame Count" textures: while "Insert" is on, the Queue puts a
// copy of the current picture at output slice 0 and moves the older ones up, the
// Buffer writes it at "Index" (modulo the ring's size). Copies are made on every device
// the node is used on, after the linked texture brought itself up to date there, so
// they hold the picture of the frame they were taken in. A ring holds at most
// KMaxBufferedTextures textures; a larger "Frame Count" is clamped with a warning
// (2,000,000,000 made one texture object each and filled the memory).
//
// Once the ring is full, a copy goes into the texture it replaces, the oldest,
// when that one is of the source's size and format on every device: the ring
// keeps its textures instead of making one and dropping one at every insert.
// Four queues of 1,024 frames fed a 2048 x 2048 texture made and dropped 16 MB
// textures every frame once the device's memory was full (every copy refused
// left a slot empty and freed the room the next one took), and the copy that
// found no room was logged at every insert; it is now said once, by the node.
// When the device has no room for a new copy, the Queue's oldest copy takes
// the picture: it keeps fewer frames, the newest at slice 0.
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
    // Copies Source into the texture at Index, on every device of the ring, when
    // that texture is ready there with Source's settings; false (nothing copied)
    // when it is not.
    bool CopyInPlace(std::int32_t Index, TKex9Texture& Source);
    // Whether the texture at Index is ready on every device of the ring with
    // Source's settings (a copy of Source may go into it).
    bool Reusable(std::int32_t Index, TKex9Texture& Source);
    // When the device has no room for a new copy: the slot whose texture takes
    // the picture instead, -1 for none (the base: none).
    virtual std::int32_t OldestReusable(TKex9Texture&) { return -1; }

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
    // The reusable texture of the oldest picture.
    std::int32_t OldestReusable(TKex9Texture& Source) override;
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
