#include "platform/media/FreeFrameHost.h"

#include <dlfcn.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

namespace zarn::media {

using namespace freeframe;

const GUID CLSID_FreeFrameHost{0xDA700236, 0xF7FF, 0x43CA, {0x9B, 0x21, 0x18, 0x19, 0xB4, 0x30, 0x8E, 0xE6}};

namespace {

FFMixed Mixed(std::uintptr_t Value) {
    FFMixed m;
    m.UIntValue = Value;
    return m;
}

// A 16-character name from the plug-in, cut at the first zero.
std::string Name16(const void* Text) {
    if (!Text) return {};
    const char* t = static_cast<const char*>(Text);
    return std::string(t, strnlen(t, 16));
}

}  // namespace

TKFreeFrameHostFilter::TKFreeFrameHostFilter() : IBaseFilter(CLSID_FreeFrameHost, gst_bin_new("FreeFrame"), "", "") {
    GstElement* in = gst_element_factory_make("videoconvert", nullptr);
    FCapsFilter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* process = MakeInPlaceElement(this);
    GstElement* out = gst_element_factory_make("videoconvert", nullptr);
    gst_bin_add_many(GST_BIN(Bin()), in, FCapsFilter, process, out, nullptr);
    gst_element_link_many(in, FCapsFilter, process, out, nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(FCapsFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstPad* sink = gst_element_get_static_pad(in, "sink");
    GstPad* src = gst_element_get_static_pad(out, "src");
    AddPin(sink, "In", PINDIR_INPUT);
    AddPin(src, "Out", PINDIR_OUTPUT);
    gst_object_unref(sink);
    gst_object_unref(src);
}

TKFreeFrameHostFilter::~TKFreeFrameHostFilter() {
    gst_element_set_state(Bin(), GST_STATE_NULL);  // no frame reaches the plug-in after this
    std::lock_guard<std::recursive_mutex> lock(FLock);
    DropInstance();
    if (FMain) Call(FF_DEINITIALISE, Mixed(0));
    if (FLibrary) dlclose(FLibrary);
}

FFMixed TKFreeFrameHostFilter::Call(std::uint32_t Code, FFMixed Input, std::uintptr_t Instance) {
    if (!FMain) return Mixed(FF_FAIL);
    return FMain(Code, Input, Instance);
}

FFMixed TKFreeFrameHostFilter::CallPointer(std::uint32_t Code, void* Input, std::uintptr_t Instance) {
    FFMixed m;
    m.PointerValue = Input;
    return Call(Code, m, Instance);
}

HRESULT TKFreeFrameHostFilter::LoadPlugin(const char* FileName) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FLibrary || !FileName) return E_FAIL;
    void* library = dlopen(FileName, RTLD_NOW | RTLD_LOCAL);
    if (!library) return E_FAIL;
    auto main = reinterpret_cast<FF_Main_FuncPtr>(dlsym(library, "plugMain"));
    if (!main) {
        dlclose(library);
        return E_FAIL;
    }
    FLibrary = library;
    FMain = main;
    const bool has32 = Call(FF_GETPLUGINCAPS, Mixed(FF_CAP_32BITVIDEO)).UIntValue == FF_TRUE;
    const bool has24 = Call(FF_GETPLUGINCAPS, Mixed(FF_CAP_24BITVIDEO)).UIntValue == FF_TRUE;
    if ((!has32 && !has24) || Call(FF_INITIALISE, Mixed(0)).UIntValue != FF_SUCCESS) {
        FMain = nullptr;
        FLibrary = nullptr;
        dlclose(library);
        return E_FAIL;
    }
    FBitDepth = has32 ? FF_CAP_32BITVIDEO : FF_CAP_24BITVIDEO;
    GstCaps* caps = gst_caps_from_string(has32 ? "video/x-raw,format=BGRx" : "video/x-raw,format=BGR");
    g_object_set(FCapsFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    auto* info = static_cast<PlugInfoStruct*>(Call(FF_GETINFO, Mixed(0)).PointerValue);
    FName = info ? Name16(info->PluginName) : std::string();
    return S_OK;
}

HRESULT TKFreeFrameHostFilter::GetPluginName(const char*& Name) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Name = FName.c_str();
    return FMain ? S_OK : E_FAIL;
}

HRESULT TKFreeFrameHostFilter::SetEnabled(bool Enabled) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FEnabled = Enabled;
    return S_OK;
}

HRESULT TKFreeFrameHostFilter::HasOutputs() {
    std::int32_t count = 0;
    return SUCCEEDED(GetOutputCount(count)) && count > 0 ? S_OK : E_FAIL;
}

HRESULT TKFreeFrameHostFilter::GetParameterCount(std::int32_t& Count) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Count = 0;
    const std::uintptr_t n = Call(FF_GETNUMPARAMETERS, Mixed(0)).UIntValue;
    if (!FMain || n == FF_FAIL || n > 1024) return E_FAIL;
    Count = static_cast<std::int32_t>(n);
    return S_OK;
}

HRESULT TKFreeFrameHostFilter::GetParameterName(std::int32_t Index, const char*& Name) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (Index < 0) return E_INVALIDARG;
    if (FParameterNames.size() <= static_cast<std::size_t>(Index)) FParameterNames.resize(Index + 1);
    FParameterNames[Index] = Name16(Call(FF_GETPARAMETERNAME, Mixed(Index)).PointerValue);
    Name = FParameterNames[Index].c_str();
    return S_OK;
}

HRESULT TKFreeFrameHostFilter::GetParameterType(std::int32_t Index, std::int32_t& Type) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const std::uintptr_t t = Call(FF_GETPARAMETERTYPE, Mixed(Index)).UIntValue;
    Type = t == FF_FAIL ? static_cast<std::int32_t>(FF_TYPE_STANDARD) : static_cast<std::int32_t>(t);
    return t == FF_FAIL ? E_FAIL : S_OK;
}

bool TKFreeFrameHostFilter::IsTextType(std::int32_t Index) {
    std::int32_t type = 0;
    return SUCCEEDED(GetParameterType(Index, type)) && (type == FF_TYPE_TEXT || type == FF_TYPE_TEXT_ARRAY);
}

HRESULT TKFreeFrameHostFilter::GetParameterDefault(std::int32_t Index, FFMixed& Default) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Default = Call(FF_GETPARAMETERDEFAULT, Mixed(Index));
    if (!IsTextType(Index) && Default.UIntValue == FF_FAIL) Default.FloatValue = 0;
    return S_OK;
}

HRESULT TKFreeFrameHostFilter::SetParameter(std::int32_t Index, FFMixed Value) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (IsTextType(Index)) {
        FTexts[Index] = Value.PointerValue ? static_cast<const char*>(Value.PointerValue) : "";
        Value.PointerValue = const_cast<char*>(FTexts[Index].c_str());
    } else {
        FValues[Index] = Value.FloatValue;
    }
    if (!FHasInstance) return S_OK;
    SetParameterStruct p{static_cast<std::uint32_t>(Index), Value};
    return CallPointer(FF_SETPARAMETER, &p, FInstance).UIntValue == FF_SUCCESS ? S_OK : E_FAIL;
}

HRESULT TKFreeFrameHostFilter::SetParameterArray(std::int32_t Index, std::int32_t Count, const void* Data) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::int32_t type = 0;
    if (Count < 0 || (Count > 0 && !Data) || FAILED(GetParameterType(Index, type))) return E_INVALIDARG;
    std::vector<const char*> pointers;
    SetParameterArrayStruct p{static_cast<std::uint32_t>(Index), static_cast<std::uint32_t>(Count), nullptr};
    if (type == FF_TYPE_TEXT_ARRAY) {
        auto* texts = static_cast<const char* const*>(Data);
        std::vector<std::string>& kept = FTextArrays[Index];
        kept.assign(texts, texts + Count);
        for (const std::string& t : kept) pointers.push_back(t.c_str());
        p.Data = pointers.data();
    } else {
        const std::size_t n = static_cast<std::size_t>(Count) * (type == FF_TYPE_COLOR_ARRAY ? 4 : 1);
        auto* values = static_cast<const double*>(Data);
        FArrays[Index].assign(values, values + n);
        p.Data = FArrays[Index].data();
    }
    if (!FHasInstance) return S_OK;
    return CallPointer(FF_SET_PARAMETER_ARRAY, &p, FInstance).UIntValue == FF_SUCCESS ? S_OK : E_FAIL;
}

HRESULT TKFreeFrameHostFilter::GetOutputCount(std::int32_t& Count) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Count = 0;
    const std::uintptr_t n = Call(FF_GET_NUM_OUTPUTS, Mixed(0)).UIntValue;
    if (!FMain || n == FF_FAIL || n > 1024) return E_FAIL;
    Count = static_cast<std::int32_t>(n);
    return S_OK;
}

HRESULT TKFreeFrameHostFilter::GetOutputName(std::int32_t Index, const char*& Name) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (Index < 0) return E_INVALIDARG;
    if (FOutputNames.size() <= static_cast<std::size_t>(Index)) FOutputNames.resize(Index + 1);
    FOutputNames[Index] = Name16(Call(FF_GET_OUTPUT_NAME, Mixed(Index)).PointerValue);
    Name = FOutputNames[Index].c_str();
    return S_OK;
}

HRESULT TKFreeFrameHostFilter::GetOutputType(std::int32_t Index, std::int32_t& Type) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const std::uintptr_t t = Call(FF_GET_OUTPUT_TYPE, Mixed(Index)).UIntValue;
    Type = static_cast<std::int32_t>(t);
    return t == FF_FAIL ? E_FAIL : S_OK;
}

HRESULT TKFreeFrameHostFilter::GetOutputValueCount(std::int32_t Index, std::int32_t& Count) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Count = 0;
    if (!FHasInstance) return S_OK;  // no frame yet: nothing to show
    const std::uintptr_t n = Call(FF_GET_OUTPUT_VALUE_COUNT, Mixed(Index), FInstance).UIntValue;
    if (n == FF_FAIL || n > (1u << 24)) return E_FAIL;
    Count = static_cast<std::int32_t>(n);
    return S_OK;
}

HRESULT TKFreeFrameHostFilter::GetOutputData(std::int32_t Index, const void*& Data) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Data = FHasInstance ? Call(FF_GET_OUTPUT_DATA, Mixed(Index), FInstance).PointerValue : nullptr;
    return Data ? S_OK : E_FAIL;
}

HRESULT TKFreeFrameHostFilter::SetLocked(bool Locked) {
    if (Locked)
        FLock.lock();
    else
        FLock.unlock();
    return S_OK;
}

void TKFreeFrameHostFilter::DropInstance() {
    if (FHasInstance) Call(FF_DEINSTANTIATE, Mixed(0), FInstance);
    FHasInstance = false;
}

void TKFreeFrameHostFilter::Instantiate(std::uint32_t Width, std::uint32_t Height) {
    DropInstance();
    if (!FMain) return;
    VideoInfoStruct video{Width, Height, FBitDepth, 1};
    const std::uintptr_t id = CallPointer(FF_INSTANTIATE, &video).UIntValue;
    if (id == FF_FAIL) return;
    FInstance = id;
    FHasInstance = true;
    FWidth = Width;
    FHeight = Height;
    // The new instance learns what the old one was told.
    for (const auto& [index, value] : FValues) {
        FFMixed m;
        m.FloatValue = value;
        SetParameter(index, m);
    }
    for (auto& [index, text] : FTexts) {
        FFMixed m;
        m.PointerValue = text.data();
        SetParameterStruct p{static_cast<std::uint32_t>(index), m};
        CallPointer(FF_SETPARAMETER, &p, FInstance);
    }
    for (auto& [index, values] : FArrays) {
        SetParameterArrayStruct p{static_cast<std::uint32_t>(index), 0, values.data()};
        std::int32_t type = 0;
        GetParameterType(index, type);
        p.Count = static_cast<std::uint32_t>(values.size() / (type == FF_TYPE_COLOR_ARRAY ? 4 : 1));
        CallPointer(FF_SET_PARAMETER_ARRAY, &p, FInstance);
    }
    for (auto& [index, texts] : FTextArrays) {
        std::vector<const char*> pointers;
        for (const std::string& t : texts) pointers.push_back(t.c_str());
        SetParameterArrayStruct p{static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(texts.size()),
                                  pointers.data()};
        CallPointer(FF_SET_PARAMETER_ARRAY, &p, FInstance);
    }
}

bool TKFreeFrameHostFilter::SetCaps(GstCaps* Caps) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, Caps)) return false;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const auto w = static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
    const auto h = static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
    if (!FHasInstance || w != FWidth || h != FHeight) Instantiate(w, h);
    return true;
}

void TKFreeFrameHostFilter::Process(std::uint8_t* Data, std::size_t Size) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const std::size_t bytes = static_cast<std::size_t>(FWidth) * FHeight * (FBitDepth == FF_CAP_32BITVIDEO ? 4 : 3);
    // A frame of another size (row padding) is passed on untouched.
    if (!FEnabled || !FHasInstance || Size != bytes) return;
    CallPointer(FF_PROCESSFRAME, Data, FInstance);
}

}  // namespace zarn::media
