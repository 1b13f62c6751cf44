// The machine's media devices by category, as the graph API's system device
// enumerator lists them: each device with a property bag ("FriendlyName",
// "CLSID", "DevicePath") and a moniker that binds it to a filter.
//
// The program lists devices through GStreamer's device monitor (asked anew on
// every enumeration; its bus is not watched). Tests and reviewer runs put a
// fake provider in its place (ZARN_MEDIA_FAKE_DEVICES=1, or SetDeviceProvider).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/Capture.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/Guid.h"

namespace zarn::media {

// Binds one listed device to a new filter.
class IMoniker {
public:
    virtual ~IMoniker() = default;
    virtual HRESULT BindToObject(IBaseFilter** Filter) = 0;
};

struct TKDeviceEntry {
    // The property bag: a missing property is absent from the map.
    std::map<std::string, std::string> Properties;
    std::shared_ptr<IMoniker> Moniker;

    // S_OK with Value, or E_INVALIDARG when the device has no such property.
    HRESULT Read(const std::string& Name, std::string& Value) const;
};

class IKDeviceProvider {
public:
    virtual ~IKDeviceProvider() = default;
    // The devices of Category in enumeration order; S_FALSE and an empty list
    // when there are none (as a category without devices gives no enumerator).
    virtual HRESULT CreateClassEnumerator(const GUID& Category, std::vector<TKDeviceEntry>& Devices) = 0;
};

// Devices that tests describe: each one a GStreamer bin description.
class TKFakeDeviceProvider : public IKDeviceProvider {
public:
    struct TKFakeDevice {
        GUID Category;
        std::map<std::string, std::string> Properties;
        std::string Description;  // the filter's elements ("videotestsrc ! ...")
        std::string PinName;      // the filter's one pin ("Capture" for sources)
        bool IsSink = false;
    };
    // "Test Camera" (video capture, videotestsrc with two capabilities: BGRx
    // 320x240 and YUY2 640x480, both at 30 fps), "Test Microphone" (audio
    // capture, audiotestsrc) and "Test Speakers" (audio renderer, fakesink).
    static TKFakeDeviceProvider* WithTestDevices();

    // Controls: a capture device's controls, analog inputs and standards
    // (none when null).
    void Add(const TKFakeDevice& Device, std::shared_ptr<IKCaptureControls> Controls = nullptr);
    // Takes out every device of that friendly name; false when there was none.
    bool Remove(const std::string& FriendlyName);
    HRESULT CreateClassEnumerator(const GUID& Category, std::vector<TKDeviceEntry>& Devices) override;

    // The test devices' descriptions, for tests that build graphs of them.
    static const char* const KTestCameraElements;
    static const char* const KTestMicrophoneElements;

private:
    std::mutex FLock;
    std::vector<std::pair<TKFakeDevice, std::shared_ptr<IKCaptureControls>>> FDevices;
};

// The provider in use: the one set, else the fake with the test devices when
// ZARN_MEDIA_FAKE_DEVICES=1, else GStreamer's device monitor.
IKDeviceProvider* GetDeviceProvider();
// Provider (not owned) replaces it; null goes back to the default choice.
void SetDeviceProvider(IKDeviceProvider* Provider);

// Capture devices bind to a capture filter (Capture.h), audio renderers to an
// audio renderer filter and MIDI renderers to a MIDI renderer filter
// (AudioOutputs.h). MIDI renderers are the MIDI layer's output ports,
// whichever provider is in use.

// The class every device of a category is listed under.
GUID DeviceClassOfCategory(const GUID& Category);

}  // namespace zarn::media
