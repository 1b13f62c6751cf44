// VideoIn: a capture device as the head of a media patch. Chooses the
// device's stream format, size and frame rate, routes its analog inputs and
// TV standards, sets its camera and picture controls, and offers the captured
// video on "Video" and a preview on "Preview" (through a smart tee when the
// device has no preview pin of its own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/media/DirectShowNodes.h"
#include "platform/media/Capture.h"

namespace zarn {

class TKDiffValuePin;
class TKEnumSubType;
class TKValueSubType;

// "Actual StreamFormat": the sub-type's name, the size and the frame rate.
std::string ActualStreamFormatText(const AM_MEDIA_TYPE& Type, const media::REFERENCE_TIME* ActualInterval);

class TKVideoInputNode9 : public TKDirectShowSourceNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VideoIn"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVideoInputNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;

    void Evaluate() override;
    void AddToGraph() override;
    void UpdatePins() override;
    void Rebuild() override;
    void RemoveFromGraph() override;
    std::string GetFilterName() override { return DeviceName; }

    void SelectDevice();
    void ReleaseDevice();
    void FillFormats();
    void ApplyFormat();
    void FillAnalogInputs();

    TKDiffValuePin* EnabledPin;
    TKDiffValuePin* PropertyPagePin;
    TKDiffValuePin* FrameratePin;
    TKDiffValuePin* WidthPin;
    TKDiffValuePin* HeightPin;
    TKEnumPin* VideoFormatPin;
    TKEnumPin* AnalogStandardPin;
    TKEnumPin* AnalogInputPin;
    TKEnumPin* DriverPin;
    // Camera controls (Pan .. Focus), then picture controls (Brightness .. Gain).
    std::vector<TKDiffValuePin*> CameraPins;
    std::vector<TKDiffValuePin*> ImagePins;
    TKDirectShowNodePin* VideoPin;
    TKDirectShowNodePin* PreviewPin;
    TKStringPin* CapabilitiesPin;
    TKStringPin* ActualFormatPin;

    std::string DeviceName;
    media::ComPtr<media::ICaptureGraphBuilder2> CaptureBuilder;
    media::IAMStreamConfig* StreamConfig = nullptr;
    media::IAMVideoProcAmp* ProcAmp = nullptr;
    media::IAMVideoControl* VideoControl = nullptr;
    media::IAMCameraControl* CameraControl = nullptr;
    media::IAMAnalogVideoDecoder* Decoder = nullptr;
    media::IAMCrossbar* Crossbar = nullptr;
    media::ComPtr<IPin> CapturePin, DevicePreviewPin;
    media::ComPtr<IBaseFilter> SmartTee;
    std::int32_t FormatIndex = -1;
    // The crossbar pin of each "Analog Video Input" entry, in entry order.
    std::vector<std::int32_t> AnalogInputPins;

private:
    void SetUpControls(media::TKCaptureControlInterface* Controls, const std::vector<TKDiffValuePin*>& Pins);
    void BindOutput(TKDirectShowNodePin* Output, IPin* Source);
    TKEnumSubType* FFormats;
    TKEnumSubType* FAnalogInputs;
    TKEnumSubType* FAnalogFormats;
    TKValueSubType* FFramerateType;
    TKValueSubType* FWidthType;
    TKValueSubType* FHeightType;
    std::vector<std::unique_ptr<TKValueSubType>> FControlTypes;
    std::unique_ptr<TKPPageThread> FPageThread;
};

}  // namespace zarn
