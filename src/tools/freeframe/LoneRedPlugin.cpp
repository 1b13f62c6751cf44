// "Lone Red": a first parameter of the red type that no green and blue
// follow, then two standard ones. Its outputs are one of a type hosts do not
// know and the last "Gain" it was given, so a host that skips or shifts
// parameters shows it. Leaves the frame as it is; no array extension.
#include "PluginKit.h"

namespace {

using namespace zarn::freeframe;
using namespace zarn::freeframe::kit;

void KeepFrame(TKInstance&, std::uint8_t*) {}

void LoneRedOutput(TKInstance& Instance, std::uint32_t Index) {
    if (Index == 0)
        Instance.OutValues.push_back(1);
    else
        Instance.OutValues.push_back(Instance.Values[1]);
}

TKPluginSpec GLoneRed{MakeInfo("ZRED", "Lone Red"),
                      {{"Red", FF_TYPE_RED, 0.2f}, {"Gain", FF_TYPE_STANDARD, 0.3f}, {"Bias", FF_TYPE_STANDARD, 0.4f}},
                      {{"Mystery", 50}, {"Echo Gain", FF_TYPE_STANDARD}},
                      &KeepFrame,
                      &LoneRedOutput};

}  // namespace

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(std::uint32_t Code, FFMixed Input,
                                                                   std::uintptr_t Instance) {
    return Dispatch(GLoneRed, Code, Input, Instance);
}
