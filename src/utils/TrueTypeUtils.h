// Text as geometry: the outline of a glyph as straight strokes, and the
// outline of a whole text resampled into a fixed number of points normalised
// to -1 .. 1 and looked up by a cyclic position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/Fonts.h"

namespace zarn {

// A straight stroke of a glyph outline, in glyph units (pixels at size 1024).
struct TKStroke {
    std::int32_t ContourIndex = 0;  // the closed contour it belongs to, from 0
    std::int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

struct TKRect {
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TKRect&) const = default;
};

// The smallest rectangle holding both.
TKRect RectUnion(const TKRect& A, const TKRect& B);

class TKStrokeCollection {
public:
    std::int32_t Count() const { return static_cast<std::int32_t>(Strokes.size()); }
    void Clear() { Strokes.clear(); }
    void Add(const TKStroke& Stroke) { Strokes.push_back(Stroke); }
    // An index outside 0 .. Count - 1 raises EKListError "GetFontStroke error".
    void GetStroke(std::int32_t Index, TKStroke& Stroke) const;
    // Left/right: the smallest/largest X of all end points, top/bottom the
    // smallest/largest Y; (0, 0, 0, 0) when empty.
    TKRect GetBounds() const;

    std::vector<TKStroke> Strokes;
};

// The font a converter uses: family and size (the converter sets the size to
// 1024 whenever it reads a glyph).
struct TKFontSpec {
    std::string Name = "Arial";
    std::int32_t Size = 28;
    bool Bold = false;
    bool Italic = false;
};

class TKTrueTypeConverter {
public:
    TKTrueTypeConverter() = default;
    virtual ~TKTrueTypeConverter() = default;
    virtual void SetFont(const TKFontSpec& AFont) { Font = AFont; }
    // Accepted only for 1 <= N <= 100.
    void SetCurveSteps(std::int32_t N) {
        if (N >= 1 && N <= 100) CurveSteps = N;
    }
    std::int32_t GetCurveSteps() const { return CurveSteps; }
    // The strokes of the glyph of CharCode (an ANSI code, or a Unicode
    // character with WideChars), each end point moved by the offsets and
    // rounded half up; false when the glyph has no outline (a blank) or the
    // font cannot be found.
    bool GetGlyphStrokes(std::uint32_t CharCode, double OffsetX, double OffsetY, TKStrokeCollection& Strokes);

    TKFontSpec Font;
    std::int32_t CurveSteps = 8;
    bool WideChars = false;
};

class TKTypoTrigonometry {
public:
    // Text "A", 60 curve steps, font "Arial", 10000 points.
    TKTypoTrigonometry();

    // XPoints / YPoints at round(frac(Position) * (N - 1)): cyclic with period 1.
    double GetX(double Position) const;
    double GetY(double Position) const;
    // Character Index (from 1): a byte, or with WideChars a Unicode character
    // of the text decoded from UTF-8.
    std::uint32_t GetCharCode(std::int32_t Index) const;
    std::int32_t GetTextLength() const;
    void Recalculate();

    void SetFontName(const std::string& Name);
    void SetResolution(std::int32_t N);
    void SetText(const std::string& AText);
    void SetFitWidth(bool Value);
    void SetSpacing(double Value);
    void SetWideChars(bool Value);

    std::int32_t Resolution = 0;
    TKTrueTypeConverter Converter;
    std::vector<double> XPoints;
    std::vector<double> YPoints;
    std::string Text = "A";
    std::int32_t CurveSteps = 60;
    bool FitWidth = false;
    double Spacing = 0;

private:
    std::size_t IndexOf(double Position) const;
    void Decode();
    std::u16string FWide;  // the decoded text while WideChars is set
};

}  // namespace zarn
