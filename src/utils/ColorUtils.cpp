#include "utils/ColorUtils.h"

#include <cmath>
#include <limits>

#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

// One 255th, applied by multiplication in extended precision, so a full byte
// gives exactly 1.
constexpr long double OneByte = 1.0L / 255.0L;

double ByteToComponent(std::uint32_t Byte) {
    return static_cast<double>(static_cast<long double>(Byte) * OneByte);
}

// The nearest integer with ties to even (the processor's rounding mode, which
// the program keeps at round-to-nearest). NaN and values beyond 64 bits give
// the invalid-conversion answer, whose low byte is 0.
std::int64_t RoundNearestEven(double X) {
    const double r = std::nearbyint(X);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::uint32_t LowByte(std::int64_t X) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(X) & 0xFFu);
}

// The hue as one of the six sectors and the position inside it; false for a
// hue that is no finite number.
bool HueSector(double H, std::int32_t& Sector, double& Fraction) {
    const double h = 6 * FloorFraction(H);
    if (!std::isfinite(h)) return false;
    Sector = TruncToInt(h);
    Fraction = h - Sector;
    return Sector >= 0 && Sector <= 5;
}

// The hexcone's colour in hue sector Sector (0 red to yellow .. 5 magenta to
// red): of the three channels one is at its maximum, one at its minimum and
// one rising or falling between them, by turns.
void SectorToRGB(std::int32_t Sector, double Max, double Rising, double Falling, double Min, double& R,
                 double& G, double& B) {
    switch (Sector) {
        case 0:
            R = Max, G = Rising, B = Min;
            break;
        case 1:
            R = Falling, G = Max, B = Min;
            break;
        case 2:
            R = Min, G = Max, B = Rising;
            break;
        case 3:
            R = Min, G = Falling, B = Max;
            break;
        case 4:
            R = Rising, G = Min, B = Max;
            break;
        default:
            R = Max, G = Min, B = Falling;
            break;
    }
}

void SetNaN(double& R, double& G, double& B) {
    R = std::numeric_limits<double>::quiet_NaN();
    G = R;
    B = R;
}

}  // namespace

// ---------------------------------------------------------------------------
// Making and packing

TKColor MakeColorRGB(double R, double G, double B) { return TKColor{R, G, B, 1}; }

TKColor MakeColorRGBA(double R, double G, double B, double A) { return TKColor{R, G, B, A}; }

std::uint32_t ColorToARGB(const TKColor& Color) {
    auto byte = [](double C) { return LowByte(RoundNearestEven(Clamp(C, 0, 1) * 255)); };
    return (byte(Color.A) << 24) | (byte(Color.R) << 16) | (byte(Color.G) << 8) | byte(Color.B);
}

std::uint32_t RGBToARGB(double R, double G, double B) { return ColorToARGB(MakeColorRGB(R, G, B)); }

TKColor ARGBToColor(std::uint32_t ARGB) {
    return TKColor{ByteToComponent((ARGB >> 16) & 0xFF), ByteToComponent((ARGB >> 8) & 0xFF),
                   ByteToComponent(ARGB & 0xFF), ByteToComponent(ARGB >> 24)};
}

void SplitARGB(std::uint32_t ARGB, std::uint8_t& R, std::uint8_t& G, std::uint8_t& B, std::uint8_t& A) {
    R = static_cast<std::uint8_t>(ARGB >> 16);
    G = static_cast<std::uint8_t>(ARGB >> 8);
    B = static_cast<std::uint8_t>(ARGB);
    A = static_cast<std::uint8_t>(ARGB >> 24);
}

std::uint32_t SwapRedBlue(std::uint32_t Packed) {
    return ((Packed & 0xFF) << 16) | (Packed & 0xFF00) | ((Packed >> 16) & 0xFF);
}

std::uint32_t ColorToColorRef(const TKColor& Color) {
    const std::int32_t r = RoundHalfUp(Clamp(Color.R, 0, 1) * 255);
    const std::int32_t g = RoundHalfUp(Clamp(Color.G, 0, 1) * 255);
    const std::int32_t b = RoundHalfUp(Clamp(Color.B, 0, 1) * 255);
    // A failed conversion (a NaN component) gives the invalid-integer answer.
    if (r < 0 || g < 0 || b < 0) return 0;
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
           (static_cast<std::uint32_t>(b) << 16);
}

std::uint32_t RGBToColorRef(double R, double G, double B) { return ColorToColorRef(MakeColorRGB(R, G, B)); }

TKColor ColorRefToColor(std::uint32_t ColorRef) {
    return TKColor{ByteToComponent(ColorRef & 0xFF), ByteToComponent((ColorRef >> 8) & 0xFF),
                   ByteToComponent((ColorRef >> 16) & 0xFF), 1};
}

std::int64_t HSLToColorRef(double H, double S, double L) {
    double r, g, b;
    HSLToRGB(H, S, L, r, g, b);
    return static_cast<std::int64_t>(LowByte(RoundNearestEven(b * 255))) * 65536 +
           static_cast<std::int64_t>(LowByte(RoundNearestEven(g * 255))) * 256 +
           static_cast<std::int64_t>(LowByte(RoundNearestEven(r * 255)));
}

double ColorRefLuminance(std::uint32_t ColorRef) {
    const TKColor c = ColorRefToColor(ColorRef);
    return c.R * 0.3086 + c.G * 0.6094 + c.B * 0.082;
}

// ---------------------------------------------------------------------------
// Blending

TKColor LerpColor(const TKColor& A, const TKColor& B, double T) {
    return TKColor{LerpWeighted(T, A.R, B.R), LerpWeighted(T, A.G, B.G), LerpWeighted(T, A.B, B.B),
                   LerpWeighted(T, A.A, B.A)};
}

TKColor MultiplyColors(const TKColor& A, const TKColor& B) {
    return TKColor{A.R * B.R, A.G * B.G, A.B * B.B, A.A * B.A};
}

TKColor MixColors(const TKColor& A, const TKColor& B) {
    return TKColor{(A.R + B.R) / 2, (A.G + B.G) / 2, (A.B + B.B) / 2, (A.A + B.A) / 2};
}

TKColor ClampColor(const TKColor& Color) {
    return TKColor{Clamp(Color.R, 0, 1), Clamp(Color.G, 0, 1), Clamp(Color.B, 0, 1), Clamp(Color.A, 0, 1)};
}

// ---------------------------------------------------------------------------
// Text

std::string ColorToText(const TKColor& Color) {
    return Format("%1.5f,%1.5f,%1.5f,%1.5f", Color.R, Color.G, Color.B, Color.A);
}

std::string ColorToPercentText(const TKColor& Color, bool WithAlpha) {
    const std::int32_t r = RoundHalfUp(Color.R * 100);
    const std::int32_t g = RoundHalfUp(Color.G * 100);
    const std::int32_t b = RoundHalfUp(Color.B * 100);
    if (WithAlpha) return Format("r=%3d%% g=%3d%% b=%3d%% a=%3d%% ", r, g, b, RoundHalfUp(Color.A * 100));
    return Format("r=%3d%% g=%3d%% b=%3d%% ", r, g, b);
}

// ---------------------------------------------------------------------------
// Colour models

namespace {
// The hue of a colour whose components differ by D = Max - Min (not 0).
double HueOf(double R, double G, double B, double Max, double D) {
    double h;
    if (R == Max)
        h = (G - B) / (6 * D);
    else if (G == Max)
        h = ((B - R) / D + 2) / 6;
    else
        h = ((R - G) / D + 4) / 6;
    if (h < 0) h += 1;
    return h;
}
}  // namespace

bool RGBToHSV(double R, double G, double B, double& H, double& S, double& V) {
    const double max = std::fmax(R, std::fmax(G, B));
    const double min = std::fmin(R, std::fmin(G, B));
    V = max;
    const double d = max - min;
    if (d != 0 && max != 0) {
        S = d / max;
        H = HueOf(R, G, B, max, d);
        return true;
    }
    H = 0;
    S = 0;
    return false;
}

bool RGBToHSVClamped(double R, double G, double B, double& H, double& S, double& V) {
    return RGBToHSV(Clamp(R, 0, 1), Clamp(G, 0, 1), Clamp(B, 0, 1), H, S, V);
}

bool RGBToHSL(double R, double G, double B, double& H, double& S, double& L) {
    const double max = std::fmax(R, std::fmax(G, B));
    const double min = std::fmin(R, std::fmin(G, B));
    L = (max + min) / 2;
    const double d = max - min;
    if (d != 0 && L != 0 && L != 1) {
        S = L <= 0.5 ? d / (2 * L) : d / (2 * (1 - L));
        H = HueOf(R, G, B, max, d);
        return true;
    }
    H = 0;
    S = 0;
    return false;
}

void HSVToRGB(double H, double S, double V, double& R, double& G, double& B) {
    std::int32_t i = 0;
    double f = 0;
    const bool sector = HueSector(H, i, f);
    if (S == 0) {
        R = G = B = V;
        return;
    }
    if (!sector) {
        SetNaN(R, G, B);
        return;
    }
    const double p = (1 - S) * V;
    const double q = V - V * S * f;
    const double t = p + V * S * f;
    SectorToRGB(i, V, t, q, p, R, G, B);
}

void HSVToRGBClamped(double H, double S, double V, double& R, double& G, double& B) {
    HSVToRGB(H, Clamp(S, 0, 1), Clamp(V, 0, 1), R, G, B);
}

void HSLToRGB(double H, double S, double L, double& R, double& G, double& B) {
    std::int32_t i = 0;
    double f = 0;
    const bool sector = HueSector(H, i, f);
    const double v = L <= 0.5 ? L * (1 + S) : L + S - L * S;
    if (v == 0) {
        R = G = B = 0;
        return;
    }
    if (!sector) {
        SetNaN(R, G, B);
        return;
    }
    const double m = 2 * L - v;
    const double sv = (v - m) / v;
    const double x = v * sv * f;
    const double mid1 = m + x;
    const double mid2 = v - x;
    SectorToRGB(i, v, mid1, mid2, m, R, G, B);
}

void HSVToHSL(double SV, double V, double& SL, double& L) {
    const double l = V - SV * V / 2;
    if (l == 0 || l == 1)
        SL = 0;
    else if (l <= 0.5)
        SL = (V - l) / l;
    else
        SL = (V - l) / (1 - l);
    L = l;
}

void HSLToHSV(double SL, double L, double& SV, double& V) {
    const double v = L <= 0.5 ? L * (1 + SL) : L + SL - L * SL;
    SV = v == 0 ? 0 : 2 - 2 * L / v;
    V = v;
}

void WavelengthToRGB(double Wavelength, double Gamma, double& R, double& G, double& B) {
    const double w = Wavelength;
    const std::int32_t t = TruncToInt(w);
    double r = 0, g = 0, b = 0;
    if (t >= 360 && t <= 439) {
        r = (440 - w) / 60;
        b = 1;
    } else if (t >= 440 && t <= 489) {
        g = (w - 440) / 50;
        b = 1;
    } else if (t >= 490 && t <= 509) {
        g = 1;
        b = (510 - w) / 20;
    } else if (t >= 510 && t <= 579) {
        r = (w - 510) / 70;
        g = 1;
    } else if (t >= 580 && t <= 644) {
        r = 1;
        g = (645 - w) / 65;
    } else if (t >= 645 && t <= 800) {
        r = 1;
    }
    double factor = 0;
    if (t >= 360 && t <= 379)
        factor = 0.3 * (w - 360) / 19;
    else if (t >= 380 && t <= 419)
        factor = 0.3 + 0.7 * (w - 380) / 40;
    else if (t >= 420 && t <= 700)
        factor = 1;
    else if (t >= 701 && t <= 780)
        factor = 0.3 + 0.7 * (780 - w) / 80;
    else if (t >= 781 && t <= 799)
        factor = 0.3 * (799 - w) / 18;
    auto adjust = [&](double Base) { return Base == 0 ? 0.0 : SignedPower(Base * factor, Gamma); };
    R = adjust(r);
    G = adjust(g);
    B = adjust(b);
}

}  // namespace zarn
