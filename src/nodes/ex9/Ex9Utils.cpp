#include "nodes/ex9/Ex9Utils.h"

#include <cmath>
#include <cstring>

#include "core/runtime/CoreSingletons.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Errors.h"
#include "platform/gfx/ex9/Formats.h"
#include "utils/MemoryAccount.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

using namespace ex9;

const D3DXMATRIX IdentityMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

namespace {
D3DXMATRIX MakeDefaultOrthoProjection() {
    D3DXMATRIX m;
    D3DXMatrixOrthoLH(&m, 2, 2, -1, 1);
    return m;
}
}  // namespace

const D3DXMATRIX DefaultOrthoProjection = MakeDefaultOrthoProjection();

TKEnumSubType* GEnumD3DFormat = nullptr;
TKEnumSubType* GEnumTextureFormat = nullptr;

namespace {

// One row per format of the "D3D Format" list, in its order. Bits: alpha, red, green,
// blue; -1 leaves the caller's values unchanged.
struct FormatRow {
    D3DFORMAT Code;
    int Bytes;
    int Bits[4];
    bool Alpha;
    bool Texture;  // also in "Texture Format"
    const char* Description;
};

constexpr int kNone = -1;

// clang-format off
constexpr FormatRow kFormatRows[] = {
    {D3DFMT_R8G8B8, 3, {0, 8, 8, 8}, false, true, "R8G8B8 : 24-bit RGB pixel format with 8 bits per channel."},
    {D3DFMT_A8R8G8B8, 4, {8, 8, 8, 8}, true, true, "A8R8G8B8 : 32-bit RGB pixel format with 8 bits of alpha and 8 bits per colour channel."},
    {D3DFMT_X8R8G8B8, 4, {8, 8, 8, 8}, false, true, "X8R8G8B8 : 32-bit RGB pixel format with 8 bits per channel and 8 unused bits."},
    {D3DFMT_R5G6B5, 2, {0, 5, 6, 5}, false, true, "R5G6B5 : 16-bit RGB pixel format with 5 bits of red, 6 of green and 5 of blue."},
    {D3DFMT_X1R5G5B5, 2, {1, 5, 5, 5}, false, true, "X1R5G5B5 : 16-bit RGB pixel format with 5 bits per channel and 1 unused bit."},
    {D3DFMT_A1R5G5B5, 2, {1, 5, 5, 5}, true, true, "A1R5G5B5 : 16-bit RGB pixel format with 5 bits per channel and 1 bit of alpha."},
    {D3DFMT_A4R4G4B4, 2, {4, 4, 4, 4}, true, true, "A4R4G4B4 : 16-bit RGB pixel format with 4 bits of alpha and 4 bits per colour channel."},
    {D3DFMT_R3G3B2, 1, {0, 3, 3, 2}, false, true, "R3G3B2 : 8-bit RGB texture format with 3 bits of red, 3 of green and 2 of blue."},
    {D3DFMT_A8, 1, {8, 0, 0, 0}, true, true, "A8 : 8-bit alpha only."},
    {D3DFMT_A8R3G3B2, 2, {8, 3, 3, 2}, true, true, "A8R3G3B2 : 16-bit RGB texture format with 8 bits of alpha, 3 of red, 3 of green and 2 of blue."},
    {D3DFMT_X4R4G4B4, 2, {4, 4, 4, 4}, false, true, "X4R4G4B4 : 16-bit RGB pixel format with 4 bits per channel and 4 unused bits."},
    {D3DFMT_A2B10G10R10, 4, {2, 10, 10, 10}, true, true, "A2B10G10R10 : 32-bit pixel format with 10 bits per colour channel and 2 bits of alpha."},
    {D3DFMT_A8B8G8R8, 4, {8, 8, 8, 8}, true, true, "A8B8G8R8 : 32-bit pixel format with 8 bits of alpha and 8 bits per colour channel, red lowest."},
    {D3DFMT_X8B8G8R8, 4, {8, 8, 8, 8}, false, true, "X8B8G8R8 : 32-bit pixel format with 8 bits per channel, red lowest, and 8 unused bits."},
    {D3DFMT_G16R16, 4, {0, 16, 16, 0}, false, true, "G16R16 : 32-bit pixel format with 16 bits each of green and red."},
    {D3DFMT_A2R10G10B10, 4, {2, 10, 10, 10}, true, true, "A2R10G10B10 : 32-bit pixel format with 10 bits per colour channel and 2 bits of alpha, blue lowest."},
    {D3DFMT_A16B16G16R16, 8, {16, 16, 16, 16}, true, true, "A16B16G16R16 : 64-bit pixel format with 16 bits per channel."},
    {D3DFMT_A8P8, 2, {8, 8, 0, 0}, true, true, "A8P8 : 8-bit palette index with 8 bits of alpha."},
    {D3DFMT_P8, 1, {8, 0, 0, 0}, false, true, "P8 : 8-bit palette index."},
    {D3DFMT_L8, 1, {8, 0, 0, 0}, false, true, "L8 : 8-bit luminance only."},
    {D3DFMT_A8L8, 2, {8, 8, 0, 0}, true, true, "A8L8 : 16-bit format with 8 bits of alpha and 8 bits of luminance."},
    {D3DFMT_A4L4, 1, {4, 4, 0, 0}, true, true, "A4L4 : 8-bit format with 4 bits of alpha and 4 bits of luminance."},
    {D3DFMT_V8U8, 2, {8, 8, 0, 0}, false, true, "16-bit bump-map format with 8 bits each for u and v."},
    {D3DFMT_L6V5U5, 2, {6, 5, 5, 0}, false, true, "16-bit bump-map format with 6 bits of luminance and 5 bits each for v and u."},
    {D3DFMT_X8L8V8U8, 4, {8, 8, 8, 8}, false, true, "32-bit bump-map format with 8 bits of luminance, 8 bits each for v and u and 8 unused bits."},
    {D3DFMT_Q8W8V8U8, 4, {8, 8, 8, 8}, false, true, "32-bit bump-map format with 8 bits each for q, w, v and u."},
    {D3DFMT_V16U16, 4, {16, 16, 0, 0}, false, true, "32-bit bump-map format with 16 bits each for v and u."},
    {D3DFMT_A2W10V10U10, 4, {2, 10, 10, 10}, true, true, "32-bit bump-map format with 2 bits of alpha and 10 bits each for w, v and u."},
    {D3DFMT_UYVY, 4, {8, 8, 8, 8}, false, true, "UYVY format (PC98 compliance)"},
    {D3DFMT_YUY2, 4, {8, 8, 8, 0}, false, true, "YUY2 format (PC98 compliance)"},
    {D3DFMT_DXT1, 4, {0, 0, 0, 0}, false, true, "DXT1 compression texture format."},
    {D3DFMT_DXT2, 4, {0, 0, 0, 0}, false, true, "DXT2 compression texture format."},
    {D3DFMT_DXT3, 4, {0, 0, 0, 0}, false, true, "DXT3 compression texture format."},
    {D3DFMT_DXT4, 4, {0, 0, 0, 0}, false, true, "DXT4 compression texture format."},
    {D3DFMT_DXT5, 4, {0, 0, 0, 0}, false, true, "DXT5 compression texture format."},
    {D3DFMT_D16_LOCKABLE, 2, {kNone}, false, false, "Lockable 16-bit depth buffer format."},
    {D3DFMT_D32, 4, {kNone}, false, false, "32-bit depth buffer format."},
    {D3DFMT_D15S1, 2, {kNone}, false, false, "16-bit depth buffer format with 15 bits of depth and 1 bit of stencil."},
    {D3DFMT_D24S8, 4, {kNone}, false, false, "32-bit depth buffer format with 24 bits of depth and 8 bits of stencil."},
    {D3DFMT_D24X8, 4, {kNone}, false, false, "32-bit depth buffer format with 24 bits of depth and 8 unused bits."},
    {D3DFMT_D24X4S4, 4, {kNone}, false, false, "32-bit depth buffer format with 24 bits of depth, 4 bits of stencil and 4 unused bits."},
    {D3DFMT_D16, 2, {kNone}, false, false, "16-bit depth buffer format."},
    {D3DFMT_D32F_LOCKABLE, 4, {kNone}, false, false, "Lockable depth buffer format holding each depth as a 32-bit floating-point number."},
    {D3DFMT_D24FS8, 4, {kNone}, false, false, "Depth buffer format with 24 bits of floating-point depth and 8 bits of stencil."},
    {D3DFMT_L16, 2, {16, 0, 0, 0}, false, true, "L16 : 16-bit luminance only."},
    {D3DFMT_VERTEXDATA, 0, {kNone}, false, false, "Vertex buffer data."},
    {D3DFMT_INDEX16, 2, {kNone}, false, false, "Index buffer with 16-bit indices."},
    {D3DFMT_INDEX32, 4, {kNone}, false, false, "Index buffer with 32-bit indices."},
    {D3DFMT_Q16W16V16U16, 8, {16, 16, 16, 16}, false, true, "64-bit bump-map format with 16 bits each for q, w, v and u."},
    {D3DFMT_MULTI2_ARGB8, 4, {8, 8, 8, 8}, false, true, "Multi-element texture format of two uncompressed 32-bit elements."},
    {D3DFMT_R16F, 2, {0, 16, 0, 0}, false, true, "R16F : 16-bit floating-point format with 16 bits of red."},
    {D3DFMT_G16R16F, 4, {16, 16, 0, 0}, false, true, "G16R16F : 32-bit floating-point format with 16 bits each of green and red."},
    {D3DFMT_A16B16G16R16F, 8, {16, 16, 16, 16}, true, true, "A16B16G16R16F : 64-bit floating-point format with 16 bits per channel."},
    {D3DFMT_R32F, 4, {0, 32, 0, 0}, false, true, "R32F : 32-bit floating-point format with 32 bits of red."},
    {D3DFMT_G32R32F, 8, {32, 32, 0, 0}, false, true, "G32R32F : 64-bit floating-point format with 32 bits each of green and red."},
    {D3DFMT_A32B32G32R32F, 16, {32, 32, 32, 32}, true, true, "A32B32G32R32F : 128-bit floating-point format with 32 bits per channel."},
    {D3DFMT_CxV8U8, 2, {8, 8, 0, 0}, false, true, "16-bit normal-map format with 8 bits each for v and u; the sampler derives the third component."},
};
// clang-format on
static_assert(std::size(kFormatRows) == 57);

const FormatRow* FindRow(D3DFORMAT format) {
    for (const FormatRow& r : kFormatRows)
        if (r.Code == format) return &r;
    return nullptr;
}

const char* RowName(const FormatRow& row) { return FindFormat(row.Code)->Name; }

std::string JoinFlags(DWORD flags, std::initializer_list<std::pair<DWORD, const char*>> names, const char* separator) {
    std::string text;
    for (const auto& [bit, name] : names) {
        if (!(flags & bit)) continue;
        if (!text.empty()) text += separator;
        text += name;
    }
    return text;
}

TKEnumSubType* MakeFormatEnum(const char* name, bool texturesOnly) {
    auto* e = new TKEnumSubType(name);
    e->AddName("No Specific", nullptr);
    for (const FormatRow& r : kFormatRows)
        if (r.Texture || !texturesOnly)
            e->AddName(RowName(r), reinterpret_cast<void*>(static_cast<uintptr_t>(r.Code)));
    e->SetDefaultName("No Specific");
    AllEnums()->RegisterEnum(e, true);
    return e;
}


struct HResultRow {
    uint32_t Code;
    const char* Text;
};

// The texts the media layer's result codes are logged with.
constexpr HResultRow kHResultTexts[] = {
    {0x80040200, "The media type is not valid."},
    {0x80040201, "The media subtype is not valid."},
    {0x80040204, "The pin is connected already."},
    {0x80040205, "The operation is not possible while the filter runs."},
    {0x80040206, "The pin offers no media types."},
    {0x80040207, "The pins have no media type in common."},
    {0x80040208, "The two pins have the same direction."},
    {0x80040209, "The pin is not connected."},
    {0x8004020B, "A run-time error occurred."},
    {0x80040216, "The object was not found."},
    {0x80040217, "No combination of filters connects the two pins."},
    {0x80040218, "No combination of filters can play the stream."},
    {0x80040224, "The graph must be stopped first."},
    {0x80040225, "The graph must be paused first."},
    {0x80040226, "The graph must be running first."},
    {0x80040227, "The operation is not possible in the current state."},
    {0x8004022A, "The media type was refused."},
    {0x8004022E, "The operation timed out."},
    {0x8004022F, "The file format is not valid."},
    {0x80040231, "The filters would form a cycle."},
    {0x80040240, "The file type is not recognised."},
    {0x80040241, "No source filter can read the file."},
};

}  // namespace

void FreeEnum(TKEnumSubType*& Enum) {
    if (!Enum) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Enum);
    delete Enum;
    Enum = nullptr;
}

D3DFORMAT FormatOfEnumEntry(const TKEnumSubType* Enum, std::int32_t Index) {
    if (!Enum || Index < 0 || Index >= Enum->Count()) return D3DFMT_UNKNOWN;
    return static_cast<D3DFORMAT>(reinterpret_cast<uintptr_t>(Enum->GetEntryObject(Index)));
}

namespace {
void LogLayerLine(const char* Line) {
    if (GLog) GLog->Debug(Line);
}
}  // namespace

void InitEx9Utils() {
    if (GEnumD3DFormat) return;
    EnsureCoreSingletons();
    ex9::SetDebugSink(&LogLayerLine);
    GEnumD3DFormat = MakeFormatEnum("D3D Format", false);
    GEnumTextureFormat = MakeFormatEnum("Texture Format", true);
}

void FinalizeEx9Utils() {
    FreeEnum(GEnumTextureFormat);
    FreeEnum(GEnumD3DFormat);
    ex9::SetDebugSink(nullptr);
}

std::string D3DFormatToName(D3DFORMAT Format) {
    if (Format == D3DFMT_UNKNOWN) return "UNKNOWN";
    const FormatRow* r = FindRow(Format);
    return r ? RowName(*r) : "Unknown Format";
}

D3DFORMAT D3DFormatFromName(std::string_view Name) {
    for (const FormatRow& r : kFormatRows)
        if (Name == RowName(r)) return r.Code;
    return D3DFMT_UNKNOWN;
}

std::string SwapEffectToText(DWORD Effect) {
    switch (Effect) {
        case D3DSWAPEFFECT_DISCARD: return "discard";
        case D3DSWAPEFFECT_FLIP: return "flip";
        case D3DSWAPEFFECT_COPY: return "copy";
        default: return "unknown swap effect";
    }
}

std::string PresentIntervalToText(DWORD Interval) {
    switch (Interval) {
        case D3DPRESENT_INTERVAL_DEFAULT: return "default";
        case D3DPRESENT_INTERVAL_ONE: return "wait for frame";
        case D3DPRESENT_INTERVAL_TWO: return "wait for 2 frames";
        case D3DPRESENT_INTERVAL_THREE: return "wait for 3 frames";
        case D3DPRESENT_INTERVAL_FOUR: return "wait for 4 frames";
        case D3DPRESENT_INTERVAL_IMMEDIATE: return "immediately";
        default: return "unknown presentation interval";
    }
}

std::string DeviceTypeToText(DWORD Type) {
    switch (Type) {
        case D3DDEVTYPE_HAL: return "HAL";
        case D3DDEVTYPE_REF: return "REF";
        case D3DDEVTYPE_SW: return "SOFTWARE";
        default: return "Unknown devType";
    }
}

std::string MultiSampleTypeToText(DWORD Type) {
    if (Type == D3DMULTISAMPLE_NONE) return "NONE";
    if (Type == D3DMULTISAMPLE_NONMASKABLE) return "Use Quality Level";
    if (Type >= 2 && Type <= 16) return std::to_string(Type) + " Samples";
    return "Unknown Multisample Type";
}

std::string D3DResourceTypeToString(DWORD Type, const std::string& Text) {
    switch (Type) {
        case D3DRTYPE_SURFACE: return "Surface";
        case D3DRTYPE_VOLUME: return "Volume";
        case D3DRTYPE_TEXTURE: return "Texture";
        case D3DRTYPE_VOLUMETEXTURE: return "Volume Texture";
        case D3DRTYPE_CUBETEXTURE: return "Cube Texture";
        case D3DRTYPE_VERTEXBUFFER: return "Vertex Buffer";
        case D3DRTYPE_INDEXBUFFER: return "Index Buffer";
        default: return Text;
    }
}

std::string BehaviorFlagsToText(DWORD Flags) {
    return JoinFlags(Flags,
                     {{0x200, "AdapterGroup"},
                      {0x100, "Disable Driver Management"},
                      {0x400, "Disable Driver Management EX"},
                      {0x02, "FPU Preserve"},
                      {0x40, "Hardware Vertex Processing"},
                      {0x80, "Mixed Vertex Processing"},
                      {0x04, "Multithreaded"},
                      {0x800, "No Windowchanges"},
                      {0x10, "Pure Device"},
                      {0x20, "Software Vertexprocessing"}},
                     ", ");
}

std::string PresentFlagsToText(DWORD Flags) {
    return JoinFlags(Flags,
                     {{0x01, "Lockable Backbuffer"}, {0x02, "Discard DepthStencil"}, {0x04, "Device Clip"},
                      {0x10, "Video"}},
                     ", ");
}

std::string TextureCapsToText(DWORD Caps) {
    return JoinFlags(Caps,
                     {{4, "D3DPTEXTURECAPS_ALPHA"},
                      {128, "D3DPTEXTURECAPS_ALPHAPALETTE"},
                      {2048, "D3DPTEXTURECAPS_CUBEMAP"},
                      {0x20000, "D3DPTEXTURECAPS_CUBEMAP_POW2"},
                      {0x10000, "D3DPTEXTURECAPS_MIPCUBEMAP"},
                      {0x4000, "D3DPTEXTURECAPS_MIPMAP"},
                      {0x8000, "D3DPTEXTURECAPS_MIPVOLUMEMAP"},
                      {256, "D3DPTEXTURECAPS_NONPOW2CONDITIONAL"},
                      {0x200000, "D3DPTEXTURECAPS_NOPROJECTEDBUMPENV"},
                      {1, "D3DPTEXTURECAPS_PERSPECTIVE"},
                      {2, "D3DPTEXTURECAPS_POW2"},
                      {1024, "D3DPTEXTURECAPS_PROJECTED"},
                      {32, "D3DPTEXTURECAPS_SQUAREONLY"},
                      {64, "D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE"},
                      {8192, "D3DPTEXTURECAPS_VOLUMEMAP"},
                      {0x40000, "D3DPTEXTURECAPS_VOLUMEMAP_POW2"}},
                     "");
}

std::string FilterFlagsToText(DWORD Flags) {
    static const char* const kTypes[] = {"None", "Point", "Linear", "Triangle", "Box"};
    const DWORD type = Flags & 0xFF;
    std::string text = type >= 1 && type <= 5 ? kTypes[type - 1] : "";
    constexpr DWORD kMirrorU = 0x10000, kMirrorV = 0x20000, kMirrorW = 0x40000, kDither = 0x80000;
    constexpr DWORD kSrgbIn = 0x200000, kSrgbOut = 0x400000;
    if ((Flags & (kMirrorU | kMirrorV | kMirrorW)) == (kMirrorU | kMirrorV | kMirrorW)) {
        text += ", Mirror XYZ";
    } else {
        if (Flags & kMirrorU) text += ", Mirror X";
        if (Flags & kMirrorV) text += ", Mirror Y";
        if (Flags & kMirrorW) text += ", Mirror Z";
    }
    if (Flags & kDither) text += ", Dither";
    if ((Flags & (kSrgbIn | kSrgbOut)) == (kSrgbIn | kSrgbOut)) {
        text += ", Srgb";
    } else {
        if (Flags & kSrgbIn) text += ", Srgb In";
        if (Flags & kSrgbOut) text += ", Srgb Out";
    }
    return text;
}

int D3DFormatBytesPerPixel(D3DFORMAT Format, int Default) {
    if (Format == D3DFMT_UNKNOWN) return 0;
    const FormatRow* r = FindRow(Format);
    return r ? r->Bytes : Default;
}

void D3DFormatChannelBits(D3DFORMAT Format, int& Alpha, int& Red, int& Green, int& Blue) {
    if (Format == D3DFMT_UNKNOWN) {
        Alpha = Red = Green = Blue = 8;
        return;
    }
    const FormatRow* r = FindRow(Format);
    if (!r || r->Bits[0] == kNone) return;
    Alpha = r->Bits[0], Red = r->Bits[1], Green = r->Bits[2], Blue = r->Bits[3];
}

bool D3DFormatHasAlpha(D3DFORMAT Format) {
    const FormatRow* r = FindRow(Format);
    return r && r->Alpha;
}

std::string D3DFormatToDescription(D3DFORMAT Format) {
    const FormatRow* r = FindRow(Format);
    return r ? r->Description : "No description available!";
}

namespace {
bool ExtensionIsOneOf(std::string_view FileName, std::initializer_list<const char*> extensions) {
    const std::string extension = AnsiUpperCase(ExtractExtension(FileName));
    for (const char* e : extensions)
        if (extension == e) return true;
    return false;
}
}  // namespace

bool IsD3DXImageFile(std::string_view FileName) {
    return ExtensionIsOneOf(FileName, {"BMP", "DDS", "DIB", "HDR", "JPG", "PFM", "PNG", "PPM", "TGA"});
}

bool IsXFile(std::string_view FileName) { return ExtensionIsOneOf(FileName, {"X"}); }

std::string CreationRefusalText(HRESULT Code, const std::string& Subject) {
    if (Code == D3DERR_OUTOFVIDEOMEMORY) return VideoMemoryRefusalText(Subject);
    if (Code == E_OUTOFMEMORY) return Subject + ": the program's memory account has no room left" + HoldersText();
    return Subject + ": " + ErrorName(Code);
}

std::string HResultText(HRESULT Code) {
    switch (static_cast<uint32_t>(Code)) {
        case 0x80004002: return "No interface.";
        case 0x80004003: return "This method tried to access an invalid pointer.";
        case 0x80004004: return "Operation aborted.";
        case 0x80040110: return "This class cannot be created as part of an aggregate.";
        case 0x80040154: return "A specified class is not registered in the registration database.";
        case 0x8007000E: return "Insufficient memory to complete the task.";
        case 0x80070057: return "One of the parameters is invalid.";
        default: break;
    }
    for (const HResultRow& r : kHResultTexts)
        if (r.Code == static_cast<uint32_t>(Code)) return r.Text;
    return "unknown error";
}

HRESULT LogHResult(HRESULT Code, TKLogSeverity Severity) {
    if (Code == S_OK || Code == S_FALSE || static_cast<uint32_t>(Code) == 0x0004022D) return Code;
    EnsureLog();
    GLog->Add(HResultText(Code), Severity);
    return Code;
}

void ReduceMatrixTo4x3(const D3DMATRIX& A, TKMatrix4x3& R) {
    for (int row = 0; row < 4; ++row) {
        R.m[row][0] = A.m[row][0];
        R.m[row][1] = A.m[row][1];
        R.m[row][2] = A.m[row][3];
    }
}

void ReduceMatrixTo3x3(const D3DMATRIX& A, TKMatrix3x3& R) {
    static const int kRows[3] = {0, 1, 3};
    for (int row = 0; row < 3; ++row) {
        R.m[row][0] = A.m[kRows[row]][0];
        R.m[row][1] = A.m[kRows[row]][1];
        R.m[row][2] = A.m[kRows[row]][3];
    }
}

int DeclTypeSize(ex9::BYTE Type) {
    static const int kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    return Type < std::size(kSizes) ? kSizes[Type] : 0;
}

void AddVertexElement(D3DVERTEXELEMENT9*& Cursor, ex9::WORD Stream, ex9::WORD& Offset, ex9::BYTE Type,
                      ex9::BYTE Method, ex9::BYTE Usage, ex9::BYTE UsageIndex) {
    *Cursor = {Stream, Offset, Type, Method, Usage, UsageIndex};
    ++Cursor;
    Offset = static_cast<ex9::WORD>(Offset + DeclTypeSize(Type));
}

void EndVertexElements(D3DVERTEXELEMENT9*& Cursor) {
    *Cursor = D3DDECL_END();
    ++Cursor;
}

namespace {
dxmath::TKQuaternion ToDx(const D3DXQUATERNION& Q) { return {Q.x, Q.y, Q.z, Q.w}; }
D3DXQUATERNION FromDx(const dxmath::TKQuaternion& Q) { return {Q.x, Q.y, Q.z, Q.w}; }
}  // namespace

void SlerpQuaternion(const D3DXQUATERNION& Q1, const D3DXQUATERNION& Q2, TKSlerpMode Mode, D3DXQUATERNION& Q,
                     float T) {
    Q = FromDx(dxmath::QuaternionSlerp(ToDx(Q1), ToDx(Q2), Mode, T));
}

void SlerpQuaternionNormalized(const D3DXQUATERNION& Q1, const D3DXQUATERNION& Q2, TKSlerpMode Mode,
                               D3DXQUATERNION& Q, float T) {
    Q = FromDx(dxmath::QuaternionSlerpNormalized(ToDx(Q1), ToDx(Q2), Mode, T));
}

}  // namespace zarn
