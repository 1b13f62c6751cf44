#include "platform/media/Devices.h"

#include <gst/gst.h>

#include "platform/media/AudioOutputs.h"
#include "platform/os/MidiBackend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zarn::media {

HRESULT TKDeviceEntry::Read(const std::string& Name, std::string& Value) const {
    const auto it = Properties.find(Name);
    if (it == Properties.end()) return E_INVALIDARG;
    Value = it->second;
    return S_OK;
}

GUID DeviceClassOfCategory(const GUID& Category) {
    if (Category == CLSID_VideoInputDeviceCategory) return CLSID_VideoCaptureSource;
    if (Category == CLSID_AudioInputDeviceCategory) return CLSID_AudioCaptureSource;
    if (Category == CLSID_AudioRendererCategory) return CLSID_AudioRendererDevice;
    if (Category == CLSID_TransmitCategory) return CLSID_VideoRendererDevice;
    if (Category == CLSID_MidiRendererCategory) return CLSID_MidiRendererDevice;
    return GUID_NULL;
}

namespace {

// The GStreamer device class and the pin name of a category's filters; null
// for categories GStreamer has no devices of (MIDI renderers, compressors).
struct TKCategoryRow {
    const GUID* Category;
    const char* DeviceClass;
    const char* PinName;
    bool IsSink;
};
const TKCategoryRow KCategoryRows[] = {
    {&CLSID_VideoInputDeviceCategory, "Video/Source", "Capture", false},
    {&CLSID_AudioInputDeviceCategory, "Audio/Source", "Capture", false},
    {&CLSID_AudioRendererCategory, "Audio/Sink", "Audio Input pin (rendered)", true},
    {&CLSID_TransmitCategory, "Video/Sink", "Input", true},
};

const TKCategoryRow* FindCategory(const GUID& Category) {
    for (const TKCategoryRow& r : KCategoryRows)
        if (*r.Category == Category) return &r;
    return nullptr;
}

// The filter of a device around its elements: capture devices and audio
// renderers get theirs; anything else is a plain filter of the elements.
HRESULT BindDeviceFilter(const GUID& Category, const GUID& Clsid, GstElement* Elements, const std::string& PinName,
                         bool IsSink, std::shared_ptr<IKCaptureControls> Controls, IBaseFilter** Filter) {
    *Filter = nullptr;
    if (Category == CLSID_VideoInputDeviceCategory || Category == CLSID_AudioInputDeviceCategory) {
        *Filter = new TKCaptureFilter(Clsid, Elements, Category == CLSID_AudioInputDeviceCategory, std::move(Controls));
    } else if (Category == CLSID_AudioRendererCategory) {
        *Filter = new TKAudioRendererFilter(Clsid, Elements);
    } else {
        GstElement* bin = gst_bin_new(nullptr);
        gst_bin_add(GST_BIN(bin), Elements);
        *Filter = new IBaseFilter(Clsid, bin, IsSink ? PinName : "", IsSink ? "" : PinName);
    }
    return S_OK;
}

class TKDescriptionMoniker : public IMoniker {
public:
    TKDescriptionMoniker(const GUID& Category, const GUID& Clsid, std::string Description, std::string PinName,
                         bool IsSink, std::shared_ptr<IKCaptureControls> Controls)
        : FCategory(Category),
          FClsid(Clsid),
          FDescription(std::move(Description)),
          FPinName(std::move(PinName)),
          FIsSink(IsSink),
          FControls(std::move(Controls)) {}
    HRESULT BindToObject(IBaseFilter** Filter) override {
        *Filter = nullptr;
        if (!InitializeMediaLayer()) return E_FAIL;
        GError* error = nullptr;
        GstElement* bin = gst_parse_bin_from_description(FDescription.c_str(), TRUE, &error);
        if (error) {
            g_error_free(error);
            if (bin) gst_object_unref(bin);
            return E_FAIL;
        }
        if (!bin) return E_FAIL;
        return BindDeviceFilter(FCategory, FClsid, bin, FPinName, FIsSink, FControls, Filter);
    }

private:
    GUID FCategory, FClsid;
    std::string FDescription, FPinName;
    bool FIsSink;
    std::shared_ptr<IKCaptureControls> FControls;
};

// One output port of the MIDI layer.
class TKMidiPortMoniker : public IMoniker {
public:
    explicit TKMidiPortMoniker(std::int32_t Index) : FIndex(Index) {}
    HRESULT BindToObject(IBaseFilter** Filter) override {
        *Filter = nullptr;
        if (!InitializeMediaLayer()) return E_FAIL;
        std::unique_ptr<midi::IKMidiOutput> port;
        try {
            port = midi::GetMidiBackend()->CreateOutput(FIndex);
        } catch (const std::exception&) {
            return E_FAIL;
        }
        if (!port) return E_FAIL;
        *Filter = new TKMidiRendererFilter(std::move(port));
        return S_OK;
    }

private:
    std::int32_t FIndex;
};

// The MIDI layer's output ports as MIDI renderers.
void AddMidiRenderers(std::vector<TKDeviceEntry>& Devices) {
    const std::vector<std::string> names = midi::GetMidiBackend()->OutputNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        TKDeviceEntry entry;
        entry.Properties["FriendlyName"] = names[i];
        entry.Properties["CLSID"] = GuidToString(CLSID_MidiRendererDevice);
        entry.Moniker = std::make_shared<TKMidiPortMoniker>(static_cast<std::int32_t>(i));
        Devices.push_back(std::move(entry));
    }
}

class TKGstDeviceMoniker : public IMoniker {
public:
    TKGstDeviceMoniker(const GUID& Clsid, GstDevice* Device, const TKCategoryRow& Row, std::string Path)
        : FClsid(Clsid), FDevice(GST_DEVICE(gst_object_ref(Device))), FRow(Row), FPath(std::move(Path)) {}
    ~TKGstDeviceMoniker() override { gst_object_unref(FDevice); }
    HRESULT BindToObject(IBaseFilter** Filter) override {
        *Filter = nullptr;
        GstElement* element = gst_device_create_element(FDevice, nullptr);
        if (!element) return E_FAIL;
        // V4L2 devices answer their controls, inputs and standards.
        std::shared_ptr<IKCaptureControls> controls;
        if (*FRow.Category == CLSID_VideoInputDeviceCategory) controls = CreateV4l2CaptureControls(FPath);
        return BindDeviceFilter(*FRow.Category, FClsid, element, FRow.PinName, FRow.IsSink, std::move(controls),
                                Filter);
    }

private:
    GUID FClsid;
    GstDevice* FDevice;
    const TKCategoryRow& FRow;
    std::string FPath;
};

// The device's node in the file system, when its properties name one.
std::string DevicePathOf(GstDevice* Device) {
    GstStructure* props = gst_device_get_properties(Device);
    std::string path;
    if (props) {
        for (const char* key :
             {"device.path", "api.v4l2.path", "api.alsa.path", "object.path", "device.bus_path"})
            if (const char* v = gst_structure_get_string(props, key)) {
                path = v;
                break;
            }
        gst_structure_free(props);
    }
    return path;
}

class TKMonitorDeviceProvider : public IKDeviceProvider {
public:
    HRESULT CreateClassEnumerator(const GUID& Category, std::vector<TKDeviceEntry>& Devices) override {
        Devices.clear();
        if (Category == CLSID_MidiRendererCategory) {
            AddMidiRenderers(Devices);
            return Devices.empty() ? S_FALSE : S_OK;
        }
        const TKCategoryRow* row = FindCategory(Category);
        if (!row || !InitializeMediaLayer()) return S_FALSE;
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, row->DeviceClass, nullptr);
        GList* list = gst_device_monitor_get_devices(monitor);
        const GUID clsid = DeviceClassOfCategory(Category);
        for (GList* l = list; l; l = l->next) {
            GstDevice* device = GST_DEVICE(l->data);
            TKDeviceEntry entry;
            gchar* name = gst_device_get_display_name(device);
            if (name) entry.Properties["FriendlyName"] = name;
            g_free(name);
            entry.Properties["CLSID"] = GuidToString(clsid);
            const std::string path = DevicePathOf(device);
            if (!path.empty()) entry.Properties["DevicePath"] = path;
            entry.Moniker = std::make_shared<TKGstDeviceMoniker>(clsid, device, *row, path);
            Devices.push_back(std::move(entry));
        }
        g_list_free_full(list, gst_object_unref);
        gst_object_unref(monitor);
        return Devices.empty() ? S_FALSE : S_OK;
    }
};

IKDeviceProvider* GProvider = nullptr;

}  // namespace

const char* const TKFakeDeviceProvider::KTestCameraElements =
    "videotestsrc is-live=false pattern=smpte ! capsfilter caps=video/x-raw,format=BGRx,width=320,height=240,"
    "framerate=30/1";
namespace {
// The test camera as the device lists show it: the test elements' first
// capability and a second one in YUY2.
const char* const KTestCameraDeviceElements =
    "videotestsrc is-live=false pattern=smpte ! capsfilter caps=\"video/x-raw,format=BGRx,width=320,height=240,"
    "framerate=30/1;video/x-raw,format=YUY2,width=640,height=480,framerate=30/1\"";
}  // namespace

const char* const TKFakeDeviceProvider::KTestMicrophoneElements =
    "audiotestsrc is-live=false ! capsfilter "
    "caps=audio/x-raw,format=S16LE,layout=interleaved,channels=2,rate=44100";

TKFakeDeviceProvider* TKFakeDeviceProvider::WithTestDevices() {
    auto* p = new TKFakeDeviceProvider();
    p->Add({CLSID_VideoInputDeviceCategory,
            {{"FriendlyName", "Test Camera"},
             {"CLSID", GuidToString(CLSID_VideoCaptureSource)},
             {"DevicePath", "/dev/video-test0"}},
            KTestCameraDeviceElements,
            "Capture",
            false});
    p->Add({CLSID_AudioInputDeviceCategory,
            {{"FriendlyName", "Test Microphone"}, {"CLSID", GuidToString(CLSID_AudioCaptureSource)}},
            KTestMicrophoneElements,
            "Capture",
            false});
    p->Add({CLSID_AudioRendererCategory,
            {{"FriendlyName", "Test Speakers"}, {"CLSID", GuidToString(CLSID_AudioRendererDevice)}},
            "fakesink sync=true",
            "Audio Input pin (rendered)",
            true});
    return p;
}

void TKFakeDeviceProvider::Add(const TKFakeDevice& Device, std::shared_ptr<IKCaptureControls> Controls) {
    std::lock_guard<std::mutex> lock(FLock);
    FDevices.emplace_back(Device, std::move(Controls));
}

bool TKFakeDeviceProvider::Remove(const std::string& FriendlyName) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto n = std::erase_if(FDevices, [&](const auto& e) {
        const TKFakeDevice& d = e.first;
        const auto it = d.Properties.find("FriendlyName");
        return it != d.Properties.end() && it->second == FriendlyName;
    });
    return n > 0;
}

HRESULT TKFakeDeviceProvider::CreateClassEnumerator(const GUID& Category,
                                                    std::vector<TKDeviceEntry>& Devices) {
    std::lock_guard<std::mutex> lock(FLock);
    Devices.clear();
    for (const auto& [d, controls] : FDevices) {
        if (!(d.Category == Category)) continue;
        TKDeviceEntry entry;
        entry.Properties = d.Properties;
        GUID clsid = DeviceClassOfCategory(Category);
        const auto it = d.Properties.find("CLSID");
        if (it != d.Properties.end()) StringToGuid(it->second, clsid);
        entry.Moniker =
            std::make_shared<TKDescriptionMoniker>(Category, clsid, d.Description, d.PinName, d.IsSink, controls);
        Devices.push_back(std::move(entry));
    }
    if (Category == CLSID_MidiRendererCategory) AddMidiRenderers(Devices);
    return Devices.empty() ? S_FALSE : S_OK;
}

IKDeviceProvider* GetDeviceProvider() {
    if (GProvider) return GProvider;
    static IKDeviceProvider* fake = nullptr;
    static IKDeviceProvider* monitor = nullptr;
    const char* env = std::getenv("ZARN_MEDIA_FAKE_DEVICES");
    if (env && std::strcmp(env, "1") == 0) {
        if (!fake) fake = TKFakeDeviceProvider::WithTestDevices();
        return fake;
    }
    if (!monitor) monitor = new TKMonitorDeviceProvider();
    return monitor;
}

void SetDeviceProvider(IKDeviceProvider* Provider) { GProvider = Provider; }

}  // namespace zarn::media
