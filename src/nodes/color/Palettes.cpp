#include "nodes/color/Palettes.h"

#include <algorithm>
#include <array>

#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/values/UnitEnums.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumRetroColorMode = nullptr;
TKEnumSubType* GEnumWinSysColors = nullptr;
TKEnumSubType* GEnumNetscapeColors = nullptr;

namespace {

struct TKRGB8 {
    std::uint8_t R, G, B;
};
struct TKPalette {
    const TKRGB8* Entries;
    std::int32_t Size;
    double Divisor;  // the IBM PC entries are percentages
};

constexpr TKRGB8 Commodore64[] = {{16, 16, 16},    {255, 255, 255}, {224, 64, 64},   {96, 255, 255},
                                  {224, 96, 224},  {64, 224, 64},   {64, 64, 224},   {255, 255, 64},
                                  {224, 160, 64},  {156, 116, 72},  {255, 160, 160}, {84, 84, 84},
                                  {136, 136, 136}, {160, 255, 160}, {160, 160, 255}, {192, 192, 192}};
constexpr TKRGB8 IBMPC[] = {{0, 0, 0},    {0, 0, 80},     {0, 60, 0},     {0, 60, 80},
                            {80, 0, 0},   {80, 0, 80},    {80, 60, 0},    {80, 80, 80},
                            {40, 40, 40}, {40, 40, 100},  {40, 100, 40},  {40, 100, 100},
                            {99, 40, 40}, {100, 40, 100}, {100, 100, 40}, {100, 100, 100}};
constexpr TKRGB8 SinclairZXSpectrum[] = {{0, 0, 0},   {0, 0, 207},   {0, 207, 0},   {0, 207, 207},
                                         {207, 0, 0}, {207, 0, 192}, {207, 207, 0}, {207, 207, 207},
                                         {0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                         {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
constexpr TKRGB8 AppleII[] = {{0, 0, 0},     {227, 30, 96},   {96, 78, 189},   {255, 68, 253},
                              {0, 163, 96},  {156, 156, 156}, {20, 207, 253},  {208, 195, 255},
                              {96, 114, 3},  {255, 106, 60},  {156, 156, 156}, {255, 160, 208},
                              {20, 245, 60}, {208, 221, 141}, {114, 255, 208}, {255, 255, 255}};
constexpr TKRGB8 AppleIIHiRes[] = {{0, 0, 0}, {20, 245, 60},  {255, 68, 253}, {255, 255, 255},
                                   {0, 0, 0}, {255, 106, 60}, {20, 207, 253}, {255, 255, 255}};
constexpr TKRGB8 NTSC[] = {{212, 212, 212}, {221, 198, 121}, {10, 245, 198}, {12, 234, 97},   {255, 40, 181},
                           {255, 28, 76},   {38, 65, 155},   {0, 224, 231},  {255, 255, 255}, {255, 81, 255},
                           {41, 41, 41},    {41, 41, 41},    {41, 41, 41}};
constexpr TKPalette RetroPalettes[] = {{Commodore64, 16, 255.0},        {IBMPC, 16, 100.0},
                                       {SinclairZXSpectrum, 16, 255.0}, {AppleII, 16, 255.0},
                                       {AppleIIHiRes, 8, 255.0},        {NTSC, 13, 255.0}};

// The classic default user-interface colours, as COLORREF (0x00BBGGRR), by system-colour index.
constexpr std::uint32_t SystemColorRefs[28] = {
    0xC8C8C8, 0x808000, 0x6A240A, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF,
    0xC0C0C0, 0xC0C0C0, 0x808080, 0x6A240A, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080, 0x000000, 0xC0C0C0,
    0xFFFFFF, 0x404040, 0xC0C0C0, 0x000000, 0xE1FFFF, 0x800000, 0xF0CAA6, 0xC0C0C0};

struct TKNamedColor {
    const char* Name;
    std::uint32_t ARGB;  // alpha byte 0
};
constexpr TKNamedColor NamedColors[] = {
    {"AliceBlue", 0x00F0F8FF},
    {"AntiqueWhite", 0x00FAEBD7},
    {"Aquamarine", 0x007FFFD4},
    {"Azure", 0x00F0FFFF},
    {"Beige", 0x00F5F5DC},
    {"Bisque", 0x00FFE4C4},
    {"Black", 0x00000000},
    {"BlanchedAlmond", 0x00FFEBCD},
    {"Blue", 0x000000FF},
    {"BlueViolet", 0x008A2BE2},
    {"Brown", 0x00A52A2A},
    {"Burlywood", 0x00DEB887},
    {"CadetBlue", 0x005F9EA0},
    {"Chartreuse", 0x007FFF00},
    {"Chocolate", 0x00D2691E},
    {"Coral", 0x00FF7F50},
    {"CornflowerBlue", 0x006495ED},
    {"Cornsilk", 0x00FFF8DC},
    {"Cyan", 0x0000FFFF},
    {"DarkGoldenrod", 0x00B8860B},
    {"DarkGreen", 0x00006400},
    {"DarkKhaki", 0x00BDB76B},
    {"DarkOlivegreen", 0x00556B2F},
    {"DarkOrange", 0x00FF8C00},
    {"DarkOrchid", 0x009932CC},
    {"DarkSalmon", 0x00E9967A},
    {"DarkSeagreen", 0x008FBC8F},
    {"DarkSlateBlue", 0x00483D8B},
    {"DarkSlateGray", 0x002F4F4F},
    {"DarkTurquoise", 0x0000CED1},
    {"DarkViolet", 0x009400D3},
    {"DeepPink", 0x00FF1493},
    {"DeepSkyBlue", 0x0000BFFF},
    {"DimGray", 0x00696969},
    {"DodgerBlue", 0x001E90FF},
    {"Firebrick", 0x00B22222},
    {"FloralWhite", 0x00FFFAF0},
    {"ForestGreen", 0x00228B22},
    {"Gainsboro", 0x00DCDCDC},
    {"GhostWhite", 0x00F8F8FF},
    {"Gold", 0x00FFD700},
    {"Goldenrod", 0x00DAA520},
    {"Gray", 0x00808080},
    {"Green", 0x00008000},
    {"GreenYellow", 0x00ADFF2F},
    {"Honeydew", 0x00F0FFF0},
    {"HotPink", 0x00FF69B4},
    {"IndianRed", 0x00CD5C5C},
    {"Ivory", 0x00FFFFF0},
    {"Khaki", 0x00F0E68C},
    {"Lavender", 0x00E6E6FA},
    {"LavenderBlush", 0x00FFF0F5},
    {"LawnGreen", 0x007CFC00},
    {"LemonChiffon", 0x00FFFACD},
    {"LightBlue", 0x00ADD8E6},
    {"LightCoral", 0x00F08080},
    {"LightCyan", 0x00E0FFFF},
    {"LightGoldenrod", 0x00EEDD82},
    {"LightGoldenrodYellow", 0x00FAFAD2},
    {"LightGray", 0x00D3D3D3},
    {"LightPink", 0x00FFB6C1},
    {"LightSalmon", 0x00FFA07A},
    {"LightSeaGreen", 0x0020B2AA},
    {"LightSkyBlue", 0x0087CEFA},
    {"LightSlate", 0x008470FF},
    {"LightSlateGray", 0x00778899},
    {"LightSteelBlue", 0x00B0C4DE},
    {"LightYellow", 0x00FFFFE0},
    {"LimeGreen", 0x0032CD32},
    {"Linen", 0x00FAF0E6},
    {"Magenta", 0x00FF00FF},
    {"Maroon", 0x00B03060},
    {"MediumAquaMarine", 0x0066CDAA},
    {"MediumBlue", 0x000000CD},
    {"MediumOrchid", 0x00BA55D3},
    {"MediumPurple", 0x009370DB},
    {"MediumSeaGreen", 0x003CB371},
    {"MediumSlateBlue", 0x007B68EE},
    {"MediumSpringGreen", 0x0000FA9A},
    {"MediumTurquoise", 0x0048D1CC},
    {"MediumViolet", 0x00C71585},
    {"MidnightBlue", 0x00191970},
    {"MintCream", 0x00F5FFFA},
    {"MistyRose", 0x00FFE4E1},
    {"Moccasin", 0x00FFE4B5},
    {"NavajoWhite", 0x00FFDEAD},
    {"Navy", 0x00000080},
    {"OldLace", 0x00FDF5E6},
    {"OliveDrab", 0x006B8E23},
    {"Orange", 0x00FFA500},
    {"OrangeRed", 0x00FF4500},
    {"Orchid", 0x00DA70D6},
    {"PaleGoldenrod", 0x00EEE8AA},
    {"PaleGreen", 0x0098FB98},
    {"PaleTurquoise", 0x00AFEEEE},
    {"PaleVioletRed", 0x00DB7093},
    {"PapayaWhip", 0x00FFEFD5},
    {"PeachPuff", 0x00FFDAB9},
    {"Peru", 0x00CD853F},
    {"Pink", 0x00FFC0CB},
    {"Plum", 0x00DDA0DD},
    {"PowderBlue", 0x00B0E0E6},
    {"Purple", 0x00A020F0},
    {"Red", 0x00FF0000},
    {"RosyBrown", 0x00BC8F8F},
    {"RoyalBlue", 0x004169E1},
    {"SaddleBrown", 0x008B4513},
    {"Salmon", 0x00FA8072},
    {"SandyBrown", 0x00F4A460},
    {"SeaGreen", 0x002E8B57},
    {"SeaShell", 0x00FFF5EE},
    {"Sienna", 0x00A0522D},
    {"SkyBlue", 0x0087CEEB},
    {"SlateBlue", 0x006A5ACD},
    {"SlateGray", 0x00708090},
    {"Snow", 0x00FFFAFA},
    {"SpringGreen", 0x0000FF7F},
    {"SteelBlue", 0x004682B4},
    {"Tan", 0x00D2B48C},
    {"Thistle", 0x00D8BFD8},
    {"Tomato", 0x00FF6347},
    {"Turquoise", 0x0040E0D0},
    {"Violet", 0x00EE82EE},
    {"VioletRed", 0x00D02090},
    {"Wheat", 0x00F5DEB3},
    {"White", 0x00FFFFFF},
    {"WhiteSmoke", 0x00F5F5F5},
    {"Yellow", 0x00FFFF00},
    {"YellowGreen", 0x009ACD32},
};
static_assert(std::size(NamedColors) == 129);

}  // namespace

TKColor RetroColor(std::int32_t Mode, std::int32_t Index) {
    if (Mode < 0 || Mode >= static_cast<std::int32_t>(std::size(RetroPalettes))) Mode = 0;
    const TKPalette& p = RetroPalettes[Mode];
    const TKRGB8& e = p.Entries[PositiveMod(Index, p.Size)];
    return MakeColorRGB(e.R / p.Divisor, e.G / p.Divisor, e.B / p.Divisor);
}

TKColor SystemColor(std::int32_t Index) {
    if (Index < 0 || Index >= 28) return MakeColorRGB(0, 0, 0);
    return ColorRefToColor(SystemColorRefs[Index]);
}

TKColor NamedColor(std::int32_t Index) {
    if (Index < 0 || Index >= static_cast<std::int32_t>(std::size(NamedColors))) return ARGBToColor(0);
    return ARGBToColor(NamedColors[Index].ARGB);
}

void InitPaletteEnums() {
    CreateUnitEnum<TKRetroColorMode>(GEnumRetroColorMode, "RetroColorMode", 0);
    if (!GEnumWinSysColors)
        GEnumWinSysColors = PublishNamedEnum("WinSysColors",
                                             {"Scrollbar",
                                              "Background",
                                              "ActiveCaption",
                                              "InactiveCaption",
                                              "Menu",
                                              "Window",
                                              "WindowFrame",
                                              "MenuText",
                                              "WindowText",
                                              "CaptionText",
                                              "ActiveBorder",
                                              "InactiveBorder",
                                              "AppWorkspace",
                                              "Highlight",
                                              "HighlightText",
                                              "BtnFace",
                                              "BtnShadow",
                                              "GrayText",
                                              "BtnText",
                                              "InactiveCaptionText",
                                              "BtnHighlight",
                                              "3dDkShadow",
                                              "3dLight",
                                              "InfoText",
                                              "InfoBk",
                                              "HotLight",
                                              "GradientActiveCaption",
                                              "GradientInactiveCaption"},
                                             15);
    if (!GEnumNetscapeColors) {
        std::vector<std::string> names;
        for (const TKNamedColor& c : NamedColors) names.emplace_back(c.Name);
        const auto black = std::find(names.begin(), names.end(), "Black") - names.begin();
        GEnumNetscapeColors = PublishNamedEnum("NetscapeColors", names, static_cast<std::int32_t>(black));
    }
}

// --- RetroColors --------------------------------------------------------------------------

void TKRetroColor::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "returns the system colors of various classic computer models");
}

TKRetroColor::TKRetroColor(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    IndexPin = TKValuePin::New(this, "Index", TKPinMethod(), cmpdInput, GValueInteger0To15);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumRetroColorMode, cmpsmSingle);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKRetroColor, EvaluateOutput), cmpdOutput,
                                GColorWhite);
}

void TKRetroColor::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t mode = ModePin->SliceCount > 0 ? ModePin->GetOrd(0) : 0;
    for (std::int32_t i = From; i <= To; ++i)
        OutputPin->SetColor(i, RetroColor(mode, IndexPin->GetInteger(i)));
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Windows98Colors and NetscapeColors ---------------------------------------------------

TKTableColorNode::TKTableColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                   TKEnumSubType* Enum, TKColor (*Lookup)(std::int32_t))
    : TKNode(Class, ParentPatch, NodeId), FLookup(Lookup) {
    ColorPin = TKEnumPin::New(this, "Color", TKPinMethod(), cmpdInput, Enum);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKTableColorNode, EvaluateOutput),
                                cmpdOutput, GColorWhite);
}

void TKTableColorNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) OutputPin->SetColor(i, FLookup(ColorPin->GetOrd(i)));
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKWindowsColor::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKTableColorNode>(
        Self, Info, "returns the sysrem wide user interface colors settings of the windows host");
}

void TKNetscapeColor::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKTableColorNode>(Self, Info, "returns a color of a given name");
}

}  // namespace zarn
