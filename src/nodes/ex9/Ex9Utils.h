// Plain routines the Direct3D 9 units share: names and texts of Direct3D codes, format
// tables, result-code logging for the media nodes, file-type tests, matrix reduction
// for effect parameters, vertex-declaration building, quaternion interpolation, the
// "D3D Format" and "Texture Format" enumerations and two process-wide matrices.
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime/Log.h"
#include "core/types/EnumSubType.h"
#include "platform/gfx/ex9/D3D9Types.h"
#include "platform/gfx/ex9x/D3DX9Math.h"
#include "utils/DxMath.h"
#include "utils/TypeUtils.h"

namespace zarn {

using ex9::D3DFORMAT;
using ex9::D3DMATRIX;
using ex9::D3DVERTEXELEMENT9;
using ex9::D3DXMATRIX;
using ex9::D3DXQUATERNION;
using ex9::DWORD;
using ex9::HRESULT;

// The 4 x 4 identity.
extern const D3DXMATRIX IdentityMatrix;
// D3DXMatrixOrthoLH(2, 2, -1, 1): maps z from -1 .. 1 to 0 .. 1. Every Direct3D 9
// projection is multiplied with it, so patch-side projections produce z in -1 .. 1.
extern const D3DXMATRIX DefaultOrthoProjection;

// "D3D Format": "No Specific" (no code) and the 57 formats, each entry's object holding
// its D3DFORMAT code; "Texture Format": the same without depth and buffer formats.
// Both default to "No Specific", registered in "All Enums" and locked.
extern TKEnumSubType* GEnumD3DFormat;
extern TKEnumSubType* GEnumTextureFormat;
// The format code an entry of either enumeration carries (0 for "No Specific" and for
// indexes without an entry).
D3DFORMAT FormatOfEnumEntry(const TKEnumSubType* Enum, std::int32_t Index);
// Unregisters Enum from the registry of enumerations, frees it and clears it.
void FreeEnum(TKEnumSubType*& Enum);

// Unit initialization (makes sure the core singletons exist, routes the device layer's
// diagnostic lines into GLog at debug severity, creates and registers the two
// enumerations once) and finalization (the reverse).
void InitEx9Utils();
void FinalizeEx9Utils();

// ---- texts of codes
// 0 "UNKNOWN", each format of "D3D Format" its name, anything else "Unknown Format".
std::string D3DFormatToName(D3DFORMAT Format);
// The inverse for the same names; 0 for any other name (also "NONE").
D3DFORMAT D3DFormatFromName(std::string_view Name);
std::string SwapEffectToText(DWORD Effect);
std::string PresentIntervalToText(DWORD Interval);
std::string DeviceTypeToText(DWORD Type);
std::string MultiSampleTypeToText(DWORD Type);
// The resource type's name; Text unchanged for other types.
std::string D3DResourceTypeToString(DWORD Type, const std::string& Text = std::string());

// ---- flag lists: the names of the set bits in a fixed order
std::string BehaviorFlagsToText(DWORD Flags);  // joined by ", "
std::string PresentFlagsToText(DWORD Flags);   // joined by ", "
std::string TextureCapsToText(DWORD Caps);     // concatenated
// A D3DX filter value: the filter type of the low byte, then its mirror, dither and
// sRGB bits ("Linear, Mirror XYZ, Dither").
std::string FilterFlagsToText(DWORD Flags);

// ---- format tables
// Bytes per pixel as the texture nodes count them (compressed and YUV formats 4);
// Default for codes not in the table.
int D3DFormatBytesPerPixel(D3DFORMAT Format, int Default);
// Bits per channel (padding bits of X formats count as alpha); other codes leave the
// four outputs unchanged.
void D3DFormatChannelBits(D3DFORMAT Format, int& Alpha, int& Red, int& Green, int& Blue);
bool D3DFormatHasAlpha(D3DFORMAT Format);
std::string D3DFormatToDescription(D3DFORMAT Format);

// ---- file tests (on the extension, upper-cased)
bool IsD3DXImageFile(std::string_view FileName);
bool IsXFile(std::string_view FileName);

// ---- refused creations of textures, surfaces and buffers
// What a node says when the device refused to create Subject ("a 12000 x 12000
// texture") with Code: for video memory, whether it can never fit on this
// device or does not fit beside the device's other textures and buffers now
// (ex9::VideoMemoryRefusalText, read right after the refused call on its
// thread); for the program's memory account, that it has no room left; else
// the code's name.
std::string CreationRefusalText(HRESULT Code, const std::string& Subject);

// ---- result codes of the media nodes
// S_OK, S_FALSE and 0x0004022D pass silently; any other code is logged on GLog with
// Severity as a readable text. Returns Code.
HRESULT LogHResult(HRESULT Code, TKLogSeverity Severity);
// The text LogHResult logs for Code.
std::string HResultText(HRESULT Code);

// ---- matrices of effect parameters for 2D transforms
struct TKMatrix4x3 {
    float m[4][3];
};
struct TKMatrix3x3 {
    float m[3][3];
};
// A without its third column.
void ReduceMatrixTo4x3(const D3DMATRIX& A, TKMatrix4x3& R);
// A without its third row and third column.
void ReduceMatrixTo3x3(const D3DMATRIX& A, TKMatrix3x3& R);

// ---- vertex declarations
// Writes one element at Cursor and advances Cursor by one element and Offset by the
// size of Type.
void AddVertexElement(D3DVERTEXELEMENT9*& Cursor, ex9::WORD Stream, ex9::WORD& Offset, ex9::BYTE Type,
                      ex9::BYTE Method, ex9::BYTE Usage, ex9::BYTE UsageIndex);
// Writes the end element and advances Cursor.
void EndVertexElements(D3DVERTEXELEMENT9*& Cursor);
// Bytes of a D3DDECLTYPE (0 for UNUSED and unknown types).
int DeclTypeSize(ex9::BYTE Type);

// ---- quaternions (the slerp of the row-vector math layer, on D3DX quaternions)
// Spherical interpolation from Q1 (T = 0) to Q2 (T = 1) in single precision; Mode
// decides which of Q2 and -Q2 is the target (dxmath::QuaternionSlerp).
void SlerpQuaternion(const D3DXQUATERNION& Q1, const D3DXQUATERNION& Q2, TKSlerpMode Mode, D3DXQUATERNION& Q,
                     float T);
// The same after normalizing both inputs.
void SlerpQuaternionNormalized(const D3DXQUATERNION& Q1, const D3DXQUATERNION& Q2, TKSlerpMode Mode,
                               D3DXQUATERNION& Q, float T);

}  // namespace zarn

