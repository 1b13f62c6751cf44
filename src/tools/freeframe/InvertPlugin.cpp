// "Invert Colors": every colour channel of the frame inverted, scaled by
// "Amount". It offers one parameter of each kind a host may show and two
// outputs: the frames processed and the caption it was given.
#include "PluginKit.h"

namespace {

using namespace zarn::freeframe;
using namespace zarn::freeframe::kit;

void InvertFrame(TKInstance& Instance, std::uint8_t* Frame) {
    const std::size_t pixelBytes = Instance.Video.BitDepth == FF_CAP_32BITVIDEO ? 4 : 3;
    const std::size_t n = static_cast<std::size_t>(Instance.Video.FrameWidth) * Instance.Video.FrameHeight;
    const float amount = Instance.Values[0] < 0 ? 0 : Instance.Values[0] > 1 ? 1 : Instance.Values[0];
    if (amount == 1) {  // the usual case: a plain inversion
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t* p = Frame + i * pixelBytes;
            p[0] = static_cast<std::uint8_t>(255 - p[0]);
            p[1] = static_cast<std::uint8_t>(255 - p[1]);
            p[2] = static_cast<std::uint8_t>(255 - p[2]);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* p = Frame + i * pixelBytes;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] + (255 - 2 * p[c]) * amount + 0.5f);
    }
}

void InvertOutput(TKInstance& Instance, std::uint32_t Index) {
    if (Index == 0) {
        Instance.OutValues.push_back(static_cast<float>(Instance.Frames));
    } else {
        Instance.OutText = Instance.Texts[11];
        Instance.OutTexts.push_back(Instance.OutText.c_str());
    }
}

TKPluginSpec GInvert{MakeInfo("ZINV", "Invert Colors"),
                     {
                         {"Amount", FF_TYPE_STANDARD, 1.0f},
                         {"Flash", FF_TYPE_EVENT, 0.0f},
                         {"Active", FF_TYPE_BOOLEAN, 1.0f},
                         {"Red Tint", FF_TYPE_RED, 0.5f},
                         {"Green Tint", FF_TYPE_GREEN, 0.25f},
                         {"Blue Tint", FF_TYPE_BLUE, 1.0f},
                         {"X", FF_TYPE_XPOS, 0.5f},
                         {"Y", FF_TYPE_YPOS, 0.5f},
                         {"Levels", FF_TYPE_VALUE_ARRAY, 0.0f},
                         {"Palette", FF_TYPE_COLOR_ARRAY, 0.0f},
                         {"Words", FF_TYPE_TEXT_ARRAY, 0.0f, ""},
                         {"Caption", FF_TYPE_TEXT, 0.0f, "hello"},
                         {"Picture", FF_TYPE_TEXT, 0.0f, "*.png"},
                     },
                     {{"Frames", FF_TYPE_STANDARD}, {"Caption Out", FF_TYPE_TEXT}},
                     &InvertFrame,
                     &InvertOutput};

}  // namespace

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(std::uint32_t Code, FFMixed Input,
                                                                   std::uintptr_t Instance) {
    return Dispatch(GInvert, Code, Input, Instance);
}
