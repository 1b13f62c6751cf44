#include "nodes/color/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/color/ColorNodes.h"
#include "nodes/color/Palettes.h"
#include "nodes/math/SwitchNodes.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

void InitColorNodes() {
    EnsureCoreSingletons();
    CreateUnitEnum<TKColorOpMode>(GEnumColorOpMode, "ColorOp Mode", comColor);
    GNodeFactory->Register<TKHSLJoinNode>();
    GNodeFactory->Register<TKHSLSplitNode>();
    GNodeFactory->Register<TKRGBAJoinNode>();
    GNodeFactory->Register<TKColorAddNode>();
    GNodeFactory->Register<TKColorSubNode>();
    GNodeFactory->Register<TKColorComplementNode>();
    GNodeFactory->Register<TKColorConsNode>();
    GNodeFactory->Register<TKColorSpectrumNode>();
    GNodeFactory->Register<TKColorTint>();
    GNodeFactory->Register<TKColorBlend>();
    GNodeFactory->Register<TKColorSetAlphaNode>();
    GNodeFactory->Register<TKRGBASplitNode>();
    GNodeFactory->Register<TKColorScaleNode>();
    GNodeFactory->Register<TKHSLToHSVNode>();
    GNodeFactory->Register<TKHSVToHSLNode>();
    GNodeFactory->Register<TKHSVJoinNode>();
    GNodeFactory->Register<TKHSVSplitNode>();
    GNodeFactory->Register<TKAsStringColorNode>();
    GNodeFactory->Register<TKAsColorStringNode>();
    GNodeFactory->Register<TKColorReverseNode>();
}

void FinalizeColorNodes() { FreeUnitEnum(GEnumColorOpMode); }

void InitPaletteNodes() {
    EnsureCoreSingletons();
    InitPaletteEnums();
    GNodeFactory->Register<TKRetroColor>();
    GNodeFactory->Register<TKWindowsColor>();
    GNodeFactory->Register<TKNetscapeColor>();
    GNodeFactory->Register<TKColorInputSwitchNode>();
    GNodeFactory->Register<TKColorOutputSwitchNode>();
}

void FinalizePaletteNodes() {
    FreeUnitEnum(GEnumNetscapeColors);
    FreeUnitEnum(GEnumWinSysColors);
    FreeUnitEnum(GEnumRetroColorMode);
}

}  // namespace zarn
