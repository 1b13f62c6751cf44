#include "nodes/ex9/texture/TextureWriters.h"

#include <algorithm>
#include <cstring>

#include "core/patch/Patch.h"
#include "core/patch/PatchFolder.h"
#include "core/patch/PatchClass.h"
#include "core/pins/StringPin.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "platform/gfx/ex9/Errors.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "utils/AviWriter.h"
#include "utils/FileUtils.h"
#include "utils/WritePath.h"
#include "utils/Paths.h"

namespace zarn {

using namespace ex9;

TKEnumSubType* GEnumTextureFileFormat = nullptr;

namespace {

constexpr struct {
    const char* Name;
    D3DXIMAGE_FILEFORMAT Format;
} kTextureFileFormats[] = {{"BMP", D3DXIFF_BMP}, {"JPG", D3DXIFF_JPG}, {"PNG", D3DXIFF_PNG}, {"DDS", D3DXIFF_DDS},
                           {"DIB", D3DXIFF_DIB}, {"HDR", D3DXIFF_HDR}, {"PFM", D3DXIFF_PFM}};

std::int32_t FileFormatIndex(const TKEnumPin* Pin, std::int32_t Slice) {
    return std::clamp(Pin->GetValidOrd(Slice), 0, std::int32_t(std::size(kTextureFileFormats)) - 1);
}

// A save that failed, with the error's name and the reason the image layer gave.
// A save asked for at every frame meets it at every frame: said once, then
// counted.
void LogSaveFailure(TKNode* Node, HRESULT Result) {
    const TKRepeatedLines repeated(Node, &NodeHolderName);
    Node->LogWarningFmt("%s: %s", ErrorName(Result), ImageLastError());
}

}  // namespace

void InitTextureWriters() {
    if (GEnumTextureFileFormat) return;
    GEnumTextureFileFormat = new TKEnumSubType("Texture File Formats for saving a Texture to a File");
    for (const auto& f : kTextureFileFormats)
        GEnumTextureFileFormat->AddName(f.Name, reinterpret_cast<void*>(std::uintptr_t(f.Format)));
    GEnumTextureFileFormat->SetDefaultIndex(0);
    AllEnums()->RegisterEnum(GEnumTextureFileFormat, true);
}

void FinalizeTextureWriters() {
    if (!GEnumTextureFileFormat) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GEnumTextureFileFormat);
    delete GEnumTextureFileFormat;
    GEnumTextureFileFormat = nullptr;
}

D3DXIMAGE_FILEFORMAT TextureFileFormat(const TKEnumPin* Pin, std::int32_t Slice) {
    return kTextureFileFormats[FileFormatIndex(Pin, Slice)].Format;
}

std::string TextureFileExtension(const TKEnumPin* Pin, std::int32_t Slice) {
    std::string extension = std::string(".") + kTextureFileFormats[FileFormatIndex(Pin, Slice)].Name;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// ---------------------------------------------------------------------------
// Shared

std::string TKex9TextureWriterBase::WritablePath(const TKStringPin* Pin, std::int32_t Slice,
                                                 const std::string& Suffix) {
    auto* patch = ParentPatchCount() > 0 ? dynamic_cast<TKPatch*>(GetParentPatch(0)) : nullptr;
    std::string path;
    const std::string folder = PatchFileFolder(this);
    if (patch) {
        path = Pin->GetPath(Slice, patch);
    } else {
        const std::string text = Pin->GetString(Slice);
        path = IsAbsolutePath(text) ? text : ResolveRelativePath(ExtractFilePath(ExecutablePath()), text);
    }
    path += Suffix;
    std::string reason;
    if (!IsWritePathAllowed(path, folder, &reason)) {
        const TKRepeatedLines repeated(this, &NodeHolderName);
        LogWarningFmt("not writing \"%s\": %s", Pin->GetString(Slice) + Suffix, reason);
        return std::string();
    }
    return path;
}

// ---------------------------------------------------------------------------
// Writer

void TKex9TextureWriterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Save the texture connected to the format selected");
}

TKex9TextureWriterNode::TKex9TextureWriterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9TextureWriterBase(Class, ParentPatch, NodeId) {
    TextureIn = NewTextureIn(cmpsmNode);
    FileNamePin = TKStringPin::New(this, "FileName", TKPinMethod(), cmpdInput, StringTypeLib()->Filename, cmpsmNode);
    SavePin = TKValuePin::New(this, "Save", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmNode);
    OnlyRenderOnSavePin =
        TKValuePin::New(this, "Only Render On Save", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    FileFormatPin = TKEnumPin::New(this, "File Format", TKPinMethod(), cmpdInput, GEnumTextureFileFormat, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKex9TextureWriterNode, WriteFiles));
}

void TKex9TextureWriterNode::WriteFiles(void*, const TKVariant&) {
    if (!Upstream) return;
    UpdateDevicePin();
    for (TKPin* pin : std::initializer_list<TKPin*>{SavePin, FileNamePin, FileFormatPin, OnlyRenderOnSavePin, TextureIn})
        pin->Update(true);
    bool anySave = false;
    for (std::int32_t i = 0; i < SavePin->SliceCount && !anySave; ++i) anySave = SavePin->GetBoolean(i);
    if (CurrentDevice && (anySave || !OnlyRenderOnSavePin->GetBoolean(0))) Upstream->UpdateForDevice(CurrentDevice);
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        if (!SavePin->GetBoolean(i)) continue;
        const ComPtr<IDirect3DBaseTexture9> texture = UpstreamTexture(i);
        if (!texture) continue;
        const std::string name = WritablePath(FileNamePin, i, TextureFileExtension(FileFormatPin, i));
        if (name.empty()) continue;
        const HRESULT hr = D3DXSaveTextureToFileA(name.c_str(), TextureFileFormat(FileFormatPin, i), texture.Get(),
                                                  nullptr);
        if (FAILED(hr)) LogSaveFailure(this, hr);
    }
}

// ---------------------------------------------------------------------------
// AsString

void TKex9TextureAsStringNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Converts the connected texture to a string");
}

TKex9TextureAsStringNode::TKex9TextureAsStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9TextureWriterBase(Class, ParentPatch, NodeId) {
    TextureIn = NewTextureIn(cmpsmNode);
    FileFormatPin = TKEnumPin::New(this, "File Format", TKPinMethod(), cmpdInput, GEnumTextureFileFormat, cmpsmNode);
    ReadPin = TKValuePin::New(this, "Read", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmNode);
    ContentPin = TKStringPin::New(this, "Content", ZK_PIN_METHOD(this, TKex9TextureAsStringNode, ReadStrings),
                                  cmpdOutput, StringTypeLib()->Multiline, cmpsmNode);
}

void TKex9TextureAsStringNode::ReadStrings(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateDevicePin();
    UpdateAllInputs();
    if (Upstream && CurrentDevice) {
        Upstream->UpdateForDevice(CurrentDevice);
        for (std::int32_t i = 0; i < SliceCount; ++i) {
            if (!ReadPin->GetBoolean(i)) continue;
            const ComPtr<IDirect3DBaseTexture9> texture = UpstreamTexture(i);
            if (!texture) continue;
            ComPtr<ID3DXBuffer> buffer;
            const HRESULT hr = D3DXSaveTextureToFileInMemory(buffer.ReleaseAndGetAddressOf(),
                                                             TextureFileFormat(FileFormatPin, i), texture.Get(), nullptr);
            if (FAILED(hr)) {
                LogSaveFailure(this, hr);
                continue;
            }
            ContentPin->SetString(
                i, std::string_view(static_cast<const char*>(buffer->GetBufferPointer()), buffer->GetBufferSize()));
            ContentPin->MarkSliceChanged(i);
        }
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// AVI writer

void TKex9TextureAVIWriterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Save the texture connected to an AVI file", "AVI");
}

TKex9TextureAVIWriterNode::TKex9TextureAVIWriterNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                     std::int32_t NodeId)
    : TKex9TextureWriterBase(Class, ParentPatch, NodeId), Avi(std::make_unique<TKAviWriter>()) {
    TextureIn = NewTextureIn(cmpsmNode);
    WritePin = TKValuePin::New(this, "Write", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmNode);
    FrameRatePin = TKValuePin::New(this, "FrameRate", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    FileNamePin = TKStringPin::New(this, "FileName", TKPinMethod(), cmpdInput, StringTypeLib()->Filename, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKex9TextureAVIWriterNode, WriteFrame));
}

void TKex9TextureAVIWriterNode::Destroy() {
    CloseFile();
    TKex9TextureWriterBase::Destroy();
}

void TKex9TextureAVIWriterNode::CloseFile() {
    if (!Avi || !Avi->IsOpen()) return;
    if (!Avi->Close()) LogWarningFmt("the AVI file could not be finished: %s", Avi->Error());
    FFrameFormat.clear();
}

void TKex9TextureAVIWriterNode::WriteFrame(void*, const TKVariant&) {
    if (!Upstream) return;
    UpdateDevicePin();
    for (TKPin* pin : std::initializer_list<TKPin*>{WritePin, FileNamePin, FrameRatePin, TextureIn}) pin->Update(true);
    if (!WritePin->GetBoolean(0)) {
        CloseFile();
        return;
    }
    if (!CurrentDevice) return;
    Upstream->UpdateForDevice(CurrentDevice);
    if (!TextureIn->IsSliceChanged(0)) return;
    const ComPtr<IDirect3DBaseTexture9> texture = UpstreamTexture(0);
    if (!texture) return;
    ComPtr<ID3DXBuffer> buffer;
    if (FAILED(D3DXSaveTextureToFileInMemory(buffer.ReleaseAndGetAddressOf(), D3DXIFF_BMP, texture.Get(), nullptr)))
        return;  // the frame is skipped
    const auto* bmp = static_cast<const std::uint8_t*>(buffer->GetBufferPointer());
    const std::size_t size = buffer->GetBufferSize();
    std::uint32_t offset = 0;
    if (size < 54) return;
    std::memcpy(&offset, bmp + 10, 4);
    if (offset > size || offset < 54) return;
    const std::string format(reinterpret_cast<const char*>(bmp + 14), 40);
    if (!Avi->IsOpen()) {
        const std::string name = WritablePath(FileNamePin, 0, std::string());
        if (name.empty()) return;
        if (!Avi->Open(name, format.data(), std::uint32_t(std::max(FrameRatePin->GetInteger(0), 1)))) {
            // Tried again at every new frame: said once, then counted.
            const TKRepeatedLines repeated(this, &NodeHolderName);
            LogWarningFmt("the AVI file \"%s\" cannot be written: %s", FileNamePin->GetString(0), Avi->Error());
            return;
        }
        FFrameFormat = format;
    } else if (format != FFrameFormat) {
        // A frame of another size or depth cannot join the stream.
        return;
    }
    if (!Avi->WriteFrame(bmp + offset, size - offset)) {
        const TKRepeatedLines repeated(this, &NodeHolderName);
        LogWarningFmt("AVI frame not written: %s", Avi->Error());
    }
}

}  // namespace zarn
