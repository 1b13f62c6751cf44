// Colour arithmetic shared by colour pins, colour editors, colour nodes and the
// renderers: conversions between RGB, HSV and HSL, packing into 32-bit words
// (the ARGB order of textures and vertex colours, the COLORREF order of GDI),
// the visible-spectrum colour of a wavelength, blending, and the two text
// forms of a colour. Plain functions without state.
//
// Components, hue, saturation, value and lightness are doubles nominally in
// 0..1 (hue 1 is a full turn). Packed forms:
//   ARGB      bits 24-31 alpha, 16-23 red, 8-15 green, 0-7 blue
//   COLORREF  bits 0-7 red, 8-15 green, 16-23 blue, bits 24-31 zero
//
// Two roundings are in use, each where the packing always used it: ARGB
// packing converts to the nearest integer with ties to even (127.5 gives 128,
// 126.5 gives 126); COLORREF packing rounds halves up. A NaN component packs
// as 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// One colour: R, G, B, A in this order.
struct TKColor {
    double R = 0;
    double G = 0;
    double B = 0;
    double A = 0;
    bool operator==(const TKColor&) const = default;
};
using TKColorArray = std::vector<TKColor>;

// --- making and packing ---------------------------------------------------------

// Alpha 1.
TKColor MakeColorRGB(double R, double G, double B);
TKColor MakeColorRGBA(double R, double G, double B, double A);

// Each component clamped to 0..1, times 255, to the nearest integer (ties to even).
std::uint32_t ColorToARGB(const TKColor& Color);
std::uint32_t RGBToARGB(double R, double G, double B);
// Each byte times 1/255; alpha from bits 24-31.
TKColor ARGBToColor(std::uint32_t ARGB);
// The bytes 2, 1, 0 and 3.
void SplitARGB(std::uint32_t ARGB, std::uint8_t& R, std::uint8_t& G, std::uint8_t& B, std::uint8_t& A);
// Exchanges bytes 0 and 2, keeps byte 1, clears byte 3 (ARGB to COLORREF and back).
std::uint32_t SwapRedBlue(std::uint32_t Packed);

// R, G, B clamped to 0..1, times 255, rounded half up; alpha ignored. 0 when a
// component is NaN.
std::uint32_t ColorToColorRef(const TKColor& Color);
std::uint32_t RGBToColorRef(double R, double G, double B);
// Bytes 0, 1, 2 times 1/255 as R, G, B; alpha 1.
TKColor ColorRefToColor(std::uint32_t ColorRef);
// HSLToRGB, then each of R, G, B times 255 to the nearest integer (ties to
// even) and cut to its low byte: B * 65536 + G * 256 + R. Nothing is clamped,
// so a component of 300/255 packs as 44.
std::int64_t HSLToColorRef(double H, double S, double L);
// R * 0.3086 + G * 0.6094 + B * 0.082 of ColorRefToColor.
double ColorRefLuminance(std::uint32_t ColorRef);

// --- blending -------------------------------------------------------------------

// Per component (1 - T) * a + T * b.
TKColor LerpColor(const TKColor& A, const TKColor& B, double T);
TKColor MultiplyColors(const TKColor& A, const TKColor& B);
// Per component (a + b) / 2.
TKColor MixColors(const TKColor& A, const TKColor& B);
// Every component clamped to 0..1.
TKColor ClampColor(const TKColor& Color);

// --- text -----------------------------------------------------------------------

// "%1.5f,%1.5f,%1.5f,%1.5f" of R, G, B, A with "." as decimal separator: the
// colour pin's slice text and the value text of colour edits.
std::string ColorToText(const TKColor& Color);
// Components times 100, rounded half up: "r=%3d%% g=%3d%% b=%3d%% a=%3d%% " with
// alpha, "r=%3d%% g=%3d%% b=%3d%% " without (both end in a blank).
std::string ColorToPercentText(const TKColor& Color, bool WithAlpha);

// --- colour models --------------------------------------------------------------

// V := the largest component, always. When the components differ and the
// largest is not 0: S, H and true; otherwise H := 0, S := 0 and false.
bool RGBToHSV(double R, double G, double B, double& H, double& S, double& V);
// R, G, B clamped to 0..1 first.
bool RGBToHSVClamped(double R, double G, double B, double& H, double& S, double& V);
// L := (largest + smallest) / 2, always. When the components differ and L is
// neither 0 nor 1: S, H and true; otherwise H := 0, S := 0 and false.
bool RGBToHSL(double R, double G, double B, double& H, double& S, double& L);
// The hue wraps (1.25 is 0.25, -0.25 is 0.75). A hue that is no finite number
// gives NaN in all three.
void HSVToRGB(double H, double S, double V, double& R, double& G, double& B);
// S and V clamped to 0..1 first.
void HSVToRGBClamped(double H, double S, double V, double& R, double& G, double& B);
// The hue wraps; a hue that is no finite number gives NaN in all three.
void HSLToRGB(double H, double S, double L, double& R, double& G, double& B);
// Saturation and value to saturation and lightness (the hue is shared).
void HSVToHSL(double SV, double V, double& SL, double& L);
void HSLToHSV(double SL, double L, double& SV, double& V);

// The colour of light of Wavelength nanometres, 360 .. 800 (black outside),
// its intensity falling off towards both ends, each non-zero component raised
// to Gamma (sign kept).
void WavelengthToRGB(double Wavelength, double Gamma, double& R, double& G, double& B);

}  // namespace zarn
