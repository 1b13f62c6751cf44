// Colours from fixed tables (category "Color"): RetroColors gives the
// palettes of classic home computers and video standards, Windows98Colors the
// user-interface colours of a desktop, NetscapeColors the named web colours.
//
// There is no system palette to ask on this platform: the user-interface
// colours are a fixed table of the classic defaults. The named colours keep
// alpha 0, as their stored values have always had.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "utils/ColorUtils.h"

namespace zarn {

enum TKRetroColorMode : std::uint8_t {
    rcmCommodore64,
    rcmIBMPC,
    rcmSinclairZXSpectrum,
    rcmAppleII,
    rcmAppleIIHiRes,
    rcmNTSC
};

// "RetroColorMode", "WinSysColors" and "NetscapeColors", published by InitPaletteNodes.
extern TKEnumSubType* GEnumRetroColorMode;
extern TKEnumSubType* GEnumWinSysColors;
extern TKEnumSubType* GEnumNetscapeColors;

// Builds and publishes the three enumerations (once).
void InitPaletteEnums();

// Entry Index of a retro palette, wrapping (-1 is the last entry).
TKColor RetroColor(std::int32_t Mode, std::int32_t Index);
// The user-interface colour of that system-colour index (0..27); black outside.
TKColor SystemColor(std::int32_t Index);
// The named colour of that table index (0..128); black with alpha 0 outside.
TKColor NamedColor(std::int32_t Index);

class TKRetroColor : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RetroColors"; }
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRetroColor(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin* IndexPin;
    TKEnumPin* ModePin;
    TKColorPin* OutputPin;
};

// A colour per slice of one enumeration pin "Color" looked up in a table.
class TKTableColorNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    TKTableColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, TKEnumSubType* Enum,
                     TKColor (*Lookup)(std::int32_t));
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKEnumPin* ColorPin;
    TKColorPin* OutputPin;
    TKColor (*FLookup)(std::int32_t);
};

class TKWindowsColor : public TKTableColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Windows98Colors"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKWindowsColor(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKTableColorNode(Class, ParentPatch, NodeId, GEnumWinSysColors, &SystemColor) {}
};

class TKNetscapeColor : public TKTableColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "NetscapeColors"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNetscapeColor(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKTableColorNode(Class, ParentPatch, NodeId, GEnumNetscapeColors, &NamedColor) {}
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKRetroColorMode, "rcmCommodore64", "rcmIBMPC", "rcmSinclairZXSpectrum", "rcmAppleII",
              "rcmAppleIIHiRes", "rcmNTSC");
