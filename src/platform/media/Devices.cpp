#include "platform/media/Devices.h"

#include <gst/gst.h>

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

class TKDescriptionMoniker : public IMoniker {
public:
    TKDescriptionMoniker(const GUID& Clsid, std::string Description, std::string PinName, bool IsSink)
        : FClsid(Clsid),
          FDescription(std::move(Description)),
          FPinName(std::move(PinName)),
          FIsSink(IsSink) {}
    HRESULT BindToObject(IBaseFilter** Filter) override {
        return CreateElementFilter(FClsid, FDescription, FIsSink ? FPinName : "", FIsSink ? "" : FPinName,
                                   Filter);
    }

private:
    GUID FClsid;
    std::string FDescription, FPinName;
    bool FIsSink;
};

class TKGstDeviceMoniker : public IMoniker {
public:
    TKGstDeviceMoniker(const GUID& Clsid, GstDevice* Device, const TKCategoryRow& Row)
        : FClsid(Clsid), FDevice(GST_DEVICE(gst_object_ref(Device))), FRow(Row) {}
    ~TKGstDeviceMoniker() override { gst_object_unref(FDevice); }
    HRESULT BindToObject(IBaseFilter** Filter) override {
        *Filter = nullptr;
        GstElement* element = gst_device_create_element(FDevice, nullptr);
        if (!element) return E_FAIL;
        GstElement* bin = gst_bin_new(nullptr);
        gst_bin_add(GST_BIN(bin), element);
        *Filter =
            new IBaseFilter(FClsid, bin, FRow.IsSink ? FRow.PinName : "", FRow.IsSink ? "" : FRow.PinName);
        return S_OK;
    }

private:
    GUID FClsid;
    GstDevice* FDevice;
    const TKCategoryRow& FRow;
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
            entry.Moniker = std::make_shared<TKGstDeviceMoniker>(clsid, device, *row);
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
const char* const TKFakeDeviceProvider::KTestMicrophoneElements =
    "audiotestsrc is-live=false ! capsfilter "
    "caps=audio/x-raw,format=S16LE,layout=interleaved,channels=2,rate=44100";

TKFakeDeviceProvider* TKFakeDeviceProvider::WithTestDevices() {
    auto* p = new TKFakeDeviceProvider();
    p->Add({CLSID_VideoInputDeviceCategory,
            {{"FriendlyName", "Test Camera"},
             {"CLSID", GuidToString(CLSID_VideoCaptureSource)},
             {"DevicePath", "/dev/video-test0"}},
            KTestCameraElements,
            "Capture",
            false});
    p->Add({CLSID_AudioInputDeviceCategory,
            {{"FriendlyName", "Test Microphone"}, {"CLSID", GuidToString(CLSID_AudioCaptureSource)}},
            KTestMicrophoneElements,
            "Capture",
            false});
    return p;
}

void TKFakeDeviceProvider::Add(const TKFakeDevice& Device) {
    std::lock_guard<std::mutex> lock(FLock);
    FDevices.push_back(Device);
}

bool TKFakeDeviceProvider::Remove(const std::string& FriendlyName) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto n = std::erase_if(FDevices, [&](const TKFakeDevice& d) {
        const auto it = d.Properties.find("FriendlyName");
        return it != d.Properties.end() && it->second == FriendlyName;
    });
    return n > 0;
}

HRESULT TKFakeDeviceProvider::CreateClassEnumerator(const GUID& Category,
                                                    std::vector<TKDeviceEntry>& Devices) {
    std::lock_guard<std::mutex> lock(FLock);
    Devices.clear();
    for (const TKFakeDevice& d : FDevices) {
        if (!(d.Category == Category)) continue;
        TKDeviceEntry entry;
        entry.Properties = d.Properties;
        GUID clsid = DeviceClassOfCategory(Category);
        const auto it = d.Properties.find("CLSID");
        if (it != d.Properties.end()) StringToGuid(it->second, clsid);
        entry.Moniker = std::make_shared<TKDescriptionMoniker>(clsid, d.Description, d.PinName, d.IsSink);
        Devices.push_back(std::move(entry));
    }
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
