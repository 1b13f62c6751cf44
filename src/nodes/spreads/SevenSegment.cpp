#include "nodes/spreads/SevenSegment.h"

#include <array>

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

namespace {

struct TSegment {
    long double X, Y, W, H;  // in units of the size
};
constexpr TSegment KSegments[8] = {
    {0, 0, 1.0L / 9, 1.0L / 9},                 // decimal point
    {-1.0L / 3, 1, 1.0L / 3, 1.0L / 9},         // top
    {-1.0L / 9, 7.0L / 9, 1.0L / 9, 1.0L / 3},  // upper right
    {-1.0L / 9, 1.0L / 3, 1.0L / 9, 1.0L / 3},  // lower right
    {-1.0L / 3, 1.0L / 9, 1.0L / 3, 1.0L / 9},  // bottom
    {-5.0L / 9, 1.0L / 3, 1.0L / 9, 1.0L / 3},  // lower left
    {-5.0L / 9, 7.0L / 9, 1.0L / 9, 1.0L / 3},  // upper left
    {-1.0L / 3, 5.0L / 9, 1.0L / 3, 1.0L / 9},  // middle
};

// Marks per segment 0 .. 7, "X" lit.
struct TPattern {
    char Ch;
    const char* Marks;
};
constexpr TPattern KPatterns[] = {
    {' ', "--------"}, {',', "X-------"}, {'-', "-------X"}, {'.', "X-------"}, {'0', "-XXXXXX-"},
    {'1', "--XX----"}, {'2', "-XX-XX-X"}, {'3', "-XXXX--X"}, {'4', "--XX--XX"}, {'5', "-X-XX-XX"},
    {'6', "-X-XXXXX"}, {'7', "-XXX----"}, {'8', "-XXXXXXX"}, {'9', "-XXXX-XX"}, {'A', "-XXX-XXX"},
    {'B', "---XXXXX"}, {'C', "-X--XXX-"}, {'D', "--XXXX-X"}, {'E', "-X--XXXX"}, {'F', "-X---XXX"},
    {'H', "--XX-XXX"}, {'I', "--XX----"}, {'J', "--XXXX--"}, {'L', "----XXX-"}, {'O', "-XXXXXX-"},
    {'P', "-XX--XXX"}, {'S', "-X-XX-XX"}, {'U', "--XXXXX-"}, {'^', "-X------"}, {'_', "----X---"},
    {'a', "-XXX-XXX"}, {'b', "---XXXXX"}, {'c', "----XX-X"}, {'d', "--XXXX-X"}, {'f', "-X---XXX"},
    {'h', "---X-XXX"}, {'o', "---XXX-X"}, {'r', "-----X-X"}, {'t', "----XXXX"}, {'u', "---XXX--"},
    {'|', "-----XX-"},
};

std::array<std::int32_t, 256> BuildTable() {
    std::array<std::int32_t, 256> table;
    table.fill(-1);
    for (const TPattern& p : KPatterns) {
        std::int32_t bits = 0;
        for (int s = 0; s < 8; ++s)
            if (p.Marks[s] == 'X') bits |= 1 << s;
        table[static_cast<unsigned char>(p.Ch)] = bits;
    }
    return table;
}

const std::array<std::int32_t, 256> KTable = BuildTable();

bool IsDot(char C) { return C == '.' || C == ','; }

}  // namespace

std::int32_t SevenSegmentPattern(unsigned char Ch) { return KTable[Ch]; }

void TKSevenSegmentSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Creates geometry and brightness information for the segments of a seven-segnent "
                      "display when displaying a "
                      "given string");
}

TKSevenSegmentSpreadNode::TKSevenSegmentSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod geometry = ZK_PIN_METHOD(this, TKSevenSegmentSpreadNode, EvaluateGeometry);
    CenterXPin = TKValuePin::New(this, "Center X", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle);
    CenterYPin = TKValuePin::New(this, "Center Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle);
    SizePin = TKValuePin::New(this, "Size", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmSingle);
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->SevenSegmentDigits,
                                cmpsmSingle);
    XPin = TKValuePin::New(this, "X", geometry, cmpdOutput, GValueReal);
    YPin = TKValuePin::New(this, "Y", geometry, cmpdOutput, GValueReal);
    WidthPin = TKValuePin::New(this, "Width", geometry, cmpdOutput, GValueReal);
    HeightPin = TKValuePin::New(this, "Height", geometry, cmpdOutput, GValueReal);
    BrightnessPin =
        TKValuePin::New(this, "Brightness", ZK_PIN_METHOD(this, TKSevenSegmentSpreadNode, EvaluateBrightness),
                        cmpdOutput, GValueNormalized);
}

std::int32_t TKSevenSegmentSpreadNode::CalcSliceCount() {
    Digits.clear();
    Dots.clear();
    if (HasEmptyInput()) return 0;
    InputPin->Update(true);
    if (InputPin->SliceCount <= 0) return 0;
    char previous = 0;
    bool first = true;
    for (char c : InputPin->GetString(0)) {
        if (KTable[static_cast<unsigned char>(c)] < 0) continue;
        if (first || IsDot(previous) || !IsDot(c)) {
            Digits += c;
            Dots += ' ';
        } else {
            Dots.back() = '.';
        }
        first = false;
        previous = c;
    }
    return static_cast<std::int32_t>(8 * Digits.size());
}

void TKSevenSegmentSpreadNode::EvaluateGeometry(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (TKValuePin* pin : {YPin, WidthPin, HeightPin}) pin->GetSliceCount();
    const long double size = SizePin->GetValue(0), cx = CenterXPin->GetValue(0), cy = CenterYPin->GetValue(0);
    double* x = XPin->WriteData();
    double* y = YPin->WriteData();
    double* w = WidthPin->WriteData();
    double* h = HeightPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        const TSegment& s = KSegments[i % 8];
        const std::int32_t k = i / 8;
        x[i] = static_cast<double>((s.X + k * (-7.0L / 9)) * size + cx);
        y[i] = static_cast<double>(s.Y * size + cy);
        w[i] = static_cast<double>(s.W * size);
        h[i] = static_cast<double>(s.H * size);
    }
    for (TKValuePin* pin : {XPin, YPin, WidthPin, HeightPin}) pin->CallRangeUpdated(From, To, true);
}

void TKSevenSegmentSpreadNode::EvaluateBrightness(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = BrightnessPin->WriteData();
    const auto n = static_cast<std::int32_t>(Digits.size());
    for (std::int32_t i = From; i <= To; ++i) {
        const std::int32_t s = i % 8;
        const std::int32_t k = i / 8;
        if (k >= n) {
            out[i] = 0;
            continue;
        }
        // The k-th character from the right.
        const auto at = static_cast<std::size_t>(n - 1 - k);
        const std::int32_t digit = KTable[static_cast<unsigned char>(Digits[at])];
        const std::int32_t dot = KTable[static_cast<unsigned char>(Dots[at])];
        out[i] = ((digit | dot) >> s) & 1 ? 1.0 : 0.0;
    }
    BrightnessPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
