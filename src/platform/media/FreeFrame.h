// The FreeFrame 1.0 plug-in interface as plug-ins and hosts on Linux use it
// here: a shared object exporting plugMain, which takes a function code, one
// pointer-sized argument and the instance, and answers in a pointer-sized
// union. The codes 0 to 15 and the parameter types are the published ones;
// array parameters, output values and their codes from 100 on are our own
// extension: a plug-in without them answers FF_FAIL.
#pragma once

#include <cstdint>

extern "C" {

typedef union FFMixed {
    std::uintptr_t UIntValue;
    float FloatValue;
    void* PointerValue;
} FFMixed;

typedef FFMixed (*FF_Main_FuncPtr)(std::uint32_t FunctionCode, FFMixed Input, std::uintptr_t InstanceID);

// The information record (getInfo).
typedef struct PlugInfoStruct {
    std::uint32_t APIMajorVersion;
    std::uint32_t APIMinorVersion;
    char PluginUniqueID[4];
    char PluginName[16];  // not terminated when all 16 are used
    std::uint32_t PluginType;
} PlugInfoStruct;

// instantiate's frame description; BitDepth is one of FF_CAP_*BITVIDEO.
typedef struct VideoInfoStruct {
    std::uint32_t FrameWidth;
    std::uint32_t FrameHeight;
    std::uint32_t BitDepth;
    std::uint32_t Orientation;
} VideoInfoStruct;

typedef struct SetParameterStruct {
    std::uint32_t ParameterNumber;
    FFMixed NewParameterValue;  // a float, or a text pointer for text parameters
} SetParameterStruct;

// FF_SET_PARAMETER_ARRAY: Count values; Doubles (Count for type 20, 4 x Count
// RGBA for type 21) or Count text pointers (type 22).
typedef struct SetParameterArrayStruct {
    std::uint32_t ParameterNumber;
    std::uint32_t Count;
    const void* Data;
} SetParameterArrayStruct;
}

namespace zarn::freeframe {

constexpr std::uintptr_t FF_SUCCESS = 0;
constexpr std::uintptr_t FF_FAIL = 0xFFFFFFFF;
constexpr std::uintptr_t FF_TRUE = 1;
constexpr std::uintptr_t FF_FALSE = 0;

constexpr std::uint32_t FF_GETINFO = 0;
constexpr std::uint32_t FF_INITIALISE = 1;
constexpr std::uint32_t FF_DEINITIALISE = 2;
constexpr std::uint32_t FF_PROCESSFRAME = 3;
constexpr std::uint32_t FF_GETNUMPARAMETERS = 4;
constexpr std::uint32_t FF_GETPARAMETERNAME = 5;
constexpr std::uint32_t FF_GETPARAMETERDEFAULT = 6;
constexpr std::uint32_t FF_GETPARAMETERDISPLAY = 7;
constexpr std::uint32_t FF_SETPARAMETER = 8;
constexpr std::uint32_t FF_GETPARAMETER = 9;
constexpr std::uint32_t FF_GETPLUGINCAPS = 10;
constexpr std::uint32_t FF_INSTANTIATE = 11;
constexpr std::uint32_t FF_DEINSTANTIATE = 12;
constexpr std::uint32_t FF_GETEXTENDEDINFO = 13;
constexpr std::uint32_t FF_PROCESSFRAMECOPY = 14;
constexpr std::uint32_t FF_GETPARAMETERTYPE = 15;
// Our extension (instance calls except the counts, names and types).
constexpr std::uint32_t FF_SET_PARAMETER_ARRAY = 100;    // SetParameterArrayStruct*
constexpr std::uint32_t FF_GET_NUM_OUTPUTS = 101;        // -> count
constexpr std::uint32_t FF_GET_OUTPUT_NAME = 102;        // index -> text (16 bytes)
constexpr std::uint32_t FF_GET_OUTPUT_TYPE = 103;        // index -> type
constexpr std::uint32_t FF_GET_OUTPUT_VALUE_COUNT = 104; // index -> values the output holds now
constexpr std::uint32_t FF_GET_OUTPUT_DATA = 105;        // index -> floats or text pointers

constexpr std::uint32_t FF_CAP_16BITVIDEO = 0;
constexpr std::uint32_t FF_CAP_24BITVIDEO = 1;
constexpr std::uint32_t FF_CAP_32BITVIDEO = 2;
constexpr std::uint32_t FF_CAP_PROCESSFRAMECOPY = 3;

constexpr std::uint32_t FF_TYPE_BOOLEAN = 0;
constexpr std::uint32_t FF_TYPE_EVENT = 1;
constexpr std::uint32_t FF_TYPE_RED = 2;
constexpr std::uint32_t FF_TYPE_GREEN = 3;
constexpr std::uint32_t FF_TYPE_BLUE = 4;
constexpr std::uint32_t FF_TYPE_XPOS = 5;
constexpr std::uint32_t FF_TYPE_YPOS = 6;
constexpr std::uint32_t FF_TYPE_STANDARD = 10;
constexpr std::uint32_t FF_TYPE_VALUE_ARRAY = 20;
constexpr std::uint32_t FF_TYPE_COLOR_ARRAY = 21;
constexpr std::uint32_t FF_TYPE_TEXT_ARRAY = 22;
constexpr std::uint32_t FF_TYPE_TEXT = 100;

}  // namespace zarn::freeframe
