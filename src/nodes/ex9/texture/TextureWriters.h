// Texture writers (EX9.Texture): "Writer" saves the slices whose "Save" is on as image
// files, "AsString" turns the slices whose "Read" is on into strings holding image-file
// bytes, and "Writer" version "AVI" appends a frame to an uncompressed AVI file in
// every frame in which its texture changed while "Write" is on.
//
// Each slice is saved in the format of its own "File Format" entry, whose extension is
// appended to its file name. Files are written beside their target and renamed over it
// when complete, and only where the program's write confinement allows (a refused path
// is logged with the name as typed). The AVI writer's frame rate is at least 1; its
// file gets its sizes and index when "Write" turns off and when the node goes.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nodes/ex9/texture/TextureNodeBases.h"
#include "platform/gfx/ex9x/D3DX9Image.h"

namespace zarn {

class TKAviWriter;
class TKStringPin;

// "Texture File Formats for saving a Texture to a File": BMP, JPG, PNG, DDS, DIB, HDR,
// PFM; each entry's object is its D3DX file format.
extern TKEnumSubType* GEnumTextureFileFormat;
void InitTextureWriters();
void FinalizeTextureWriters();
// The D3DX file format and the extension (".png") of a slice of an enumeration pin of
// GEnumTextureFileFormat.
ex9::D3DXIMAGE_FILEFORMAT TextureFileFormat(const TKEnumPin* Pin, std::int32_t Slice);
std::string TextureFileExtension(const TKEnumPin* Pin, std::int32_t Slice);

// What the writers share: the slice a texture input records, file names resolved
// against the node's patch and checked against the write confinement.
class TKex9TextureWriterBase : public TKex9TextureSinkNodeBase {
public:
    using TKex9TextureSinkNodeBase::TKex9TextureSinkNodeBase;
    // The upstream's texture of the slice "Texture" records for Slice.
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> TextureOf(std::int32_t Slice);
    // Slice of Pin resolved against the node's patch; empty (and a warning with the
    // name as typed) where writing is not allowed.
    std::string WritablePath(const TKStringPin* Pin, std::int32_t Slice, const std::string& Suffix);
};

class TKex9TextureWriterNode : public TKex9TextureWriterBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Writer"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9TextureWriterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void WriteFiles(void* Sender, const TKVariant& Value);

    TKStringPin* FileNamePin;
    TKValuePin* SavePin;
    TKValuePin* OnlyRenderOnSavePin;
    TKEnumPin* FileFormatPin;
};

class TKex9TextureAsStringNode : public TKex9TextureWriterBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AsString"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9TextureAsStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void ReadStrings(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKEnumPin* FileFormatPin;
    TKValuePin* ReadPin;
    TKStringPin* ContentPin;
};

class TKex9TextureAVIWriterNode : public TKex9TextureWriterBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Writer"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9TextureAVIWriterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Closes an open file (with its index) first.
    void Destroy() override;
    void WriteFrame(void* Sender, const TKVariant& Value);

    TKValuePin* WritePin;
    TKValuePin* FrameRatePin;
    TKStringPin* FileNamePin;
    std::unique_ptr<TKAviWriter> Avi;

private:
    void CloseFile();
    std::string FFrameFormat;  // the BITMAPINFOHEADER of the open file's frames
};

}  // namespace zarn
