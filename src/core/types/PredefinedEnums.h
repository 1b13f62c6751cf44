// The enumerations every patch can use, created at start-up, registered in
// "All Enums" and locked for the life of the process (so text that names no
// entry reads as the default).
#pragma once

#include <cstdint>

#include "core/types/EnumSubType.h"

namespace zarn {

// Serial ports as device nodes number them.
// clang-format off
enum TComPortNumber : std::uint8_t {
    pnCOM1, pnCOM2, pnCOM3, pnCOM4, pnCOM5, pnCOM6, pnCOM7, pnCOM8,
    pnCOM9, pnCOM10, pnCOM11, pnCOM12, pnCOM13, pnCOM14, pnCOM15, pnCOM16,
    pnCOM17, pnCOM18, pnCOM19, pnCOM20, pnCOM21, pnCOM22, pnCOM23, pnCOM24,
    pnCOM25, pnCOM26, pnCOM27, pnCOM28, pnCOM29, pnCOM30, pnCOM31, pnCOM32,
};
// clang-format on

// The basic enumerations.
extern TKEnumSubType* GEnumBoolean;          // "Boolean": False, True; default index 0, DefaultName "(nil)"
extern TKEnumSubType* GEnumTrueBoolean;      // "TrueBoolean": False, True; default True
extern TKEnumSubType* GEnumHorizontalAlign;  // Left, Center, Right; default Center
extern TKEnumSubType* GEnumVerticalAlign;    // Top, Center, Bottom; default Center
extern TKEnumSubType* GEnumDepthAlign;       // Front, Center, Back; default Center
extern TKEnumSubType* GEnumHemisphere;       // Forward, Rear, Upper, Lower, Left, Right
extern TKEnumSubType* GEnumCharEncoding;     // ANSI, UTF8
// The system enumerations.
extern TKEnumSubType* GEnumSystemFonts;  // the installed font families, sorted; default "Arial"
extern TKEnumSubType* GEnumComPorts;     // COM1 .. COM32
extern TKEnumSubType* GEnumLptPorts;     // LPT1, LPT2

// Unit initializations (each does nothing when its enumerations exist) and
// finalizations (unregister and free them). The system enumerations make sure
// the core singletons exist first; the font list is read once, here.
void InitBasicEnums();
void FinalizeBasicEnums();
void InitSystemEnums();
void FinalizeSystemEnums();

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TComPortNumber, "pnCOM1", "pnCOM2", "pnCOM3", "pnCOM4", "pnCOM5", "pnCOM6", "pnCOM7",
              "pnCOM8", "pnCOM9", "pnCOM10", "pnCOM11", "pnCOM12", "pnCOM13", "pnCOM14", "pnCOM15", "pnCOM16",
              "pnCOM17", "pnCOM18", "pnCOM19", "pnCOM20", "pnCOM21", "pnCOM22", "pnCOM23", "pnCOM24",
              "pnCOM25", "pnCOM26", "pnCOM27", "pnCOM28", "pnCOM29", "pnCOM30", "pnCOM31", "pnCOM32");
