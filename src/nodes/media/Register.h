// The media node library's unit: the node interface and sub-types of media
// pins, the media layer's start, the shared enumerations, the global device
// lists and their rescans on device arrival and removal.
#pragma once

#include <cstdint>

#include "core/runtime/Object.h"
#include "nodes/media/DirectShowUtils.h"

namespace zarn {

class TKEnumSubType;
class TKNodeSubType;

inline constexpr KIID IID_IKDirectShow{"DirectShow", "{B743E46B-4A4B-44BE-A7B1-A63D466A02F0}"};
extern TKNodeSubType* GDirectShowInSubType;   // "-> DirectShow"
extern TKNodeSubType* GDirectShowOutSubType;  // "DirectShow ->"

enum TKReferenceClocks : std::uint8_t { rcDefault, rcSystem, rcNone };
enum TKAudioMediaTypeBitsPerSample : std::uint8_t { cmamb8Bit, cmamb16Bit };
enum TKAudioMediaTypeChannels : std::uint8_t { cmamcMonaural, cmamcStereophonic };

// The device lists, rebuilt by the rescans.
extern TKGuidList* GAudioRenderers;
extern TKGuidList* GMidiRenderers;
extern TKGuidList* GAudioInputs;
extern TKGuidList* GVideoInputs;
extern TKGuidList* GVideoOutputs;

extern TKEnumSubType* GEnumDScalerModes;     // "DScaler Modes"
extern TKEnumSubType* GEnumAudioRenderers;   // "Audio Renderers"
extern TKEnumSubType* GEnumMidiRenderer;     // "Midi Renderer"
extern TKEnumSubType* GEnumAudioInputs;      // "Audio Inputs"
extern TKEnumSubType* GEnumReferenceClocks;  // "Reference Clocks"
extern TKEnumSubType* GEnumBitsPerSample;    // "Bits Per Sample"
extern TKEnumSubType* GEnumChannelMode;      // "Channel Mode"
extern TKEnumSubType* GEnumVideoOutputs;     // "Video Outputs"
extern TKEnumSubType* GEnumVideoInputs;      // "Video Inputs"

// List the category again and put its names into the enumeration (opened for
// the change and locked again). Subscribed to the device listener's USB and
// capture arrivals and removals.
void RescanVideoInputs();
void RescanVideoOutputs();

void InitDirectShowNodes();
void FinalizeDirectShowNodes();

}  // namespace zarn
