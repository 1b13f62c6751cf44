// The FreeFrame host filter: loads a FreeFrame 1.0 plug-in (a shared object
// exporting plugMain) and runs it on every video frame that passes, in place,
// in the 32- or 24-bit format the plug-in can take (pins "In" and "Out").
// The node drives it through four interfaces: the plug-in, its parameters,
// its outputs, and the update lock held while parameters and outputs move.
//
// Threads: frames are processed on the streaming thread; every call into the
// plug-in happens under one lock, which the update lock holds across a whole
// transfer, so a frame never sees half of one. Parameters set before the
// stream knows its frame size are kept and sent again to each new instance.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/FilterGraph.h"
#include "platform/media/FreeFrame.h"
#include "platform/media/InPlaceElement.h"

namespace zarn::media {

extern const GUID CLSID_FreeFrameHost;

class IFFPlugIn {
public:
    virtual ~IFFPlugIn() = default;
    // Loads the library; E_FAIL when it does not load, has no plugMain, fails
    // to initialise or offers neither 24- nor 32-bit video. Once per filter.
    virtual HRESULT LoadPlugin(const char* FileName) = 0;
    // The plug-in's name (its 16 characters, trimmed at the first zero).
    virtual HRESULT GetPluginName(const char*& Name) = 0;
    virtual HRESULT SetEnabled(bool Enabled) = 0;
    // E_FAIL when the plug-in offers no outputs.
    virtual HRESULT HasOutputs() = 0;
};

class IFFParameters {
public:
    virtual ~IFFParameters() = default;
    virtual HRESULT GetParameterCount(std::int32_t& Count) = 0;
    virtual HRESULT GetParameterName(std::int32_t Index, const char*& Name) = 0;
    virtual HRESULT GetParameterType(std::int32_t Index, std::int32_t& Type) = 0;
    // A Single, or a text pointer for the text types.
    virtual HRESULT GetParameterDefault(std::int32_t Index, FFMixed& Default) = 0;
    virtual HRESULT SetParameter(std::int32_t Index, FFMixed Value) = 0;
    // Doubles (types 20 and 21, four a colour) or text pointers (type 22).
    virtual HRESULT SetParameterArray(std::int32_t Index, std::int32_t Count, const void* Data) = 0;
};

class IFFOutputs {
public:
    virtual ~IFFOutputs() = default;
    virtual HRESULT GetOutputCount(std::int32_t& Count) = 0;
    virtual HRESULT GetOutputName(std::int32_t Index, const char*& Name) = 0;
    virtual HRESULT GetOutputType(std::int32_t Index, std::int32_t& Type) = 0;
    virtual HRESULT GetOutputValueCount(std::int32_t Index, std::int32_t& Count) = 0;
    // Singles, or text pointers for text outputs; valid until the lock goes.
    virtual HRESULT GetOutputData(std::int32_t Index, const void*& Data) = 0;
};

class IFFUpdateLock {
public:
    virtual ~IFFUpdateLock() = default;
    virtual HRESULT SetLocked(bool Locked) = 0;
};

class TKFreeFrameHostFilter : public IBaseFilter,
                              public IFFPlugIn,
                              public IFFParameters,
                              public IFFOutputs,
                              public IFFUpdateLock,
                              private TKInPlaceHandler {
public:
    TKFreeFrameHostFilter();

    HRESULT LoadPlugin(const char* FileName) override;
    HRESULT GetPluginName(const char*& Name) override;
    HRESULT SetEnabled(bool Enabled) override;
    HRESULT HasOutputs() override;

    HRESULT GetParameterCount(std::int32_t& Count) override;
    HRESULT GetParameterName(std::int32_t Index, const char*& Name) override;
    HRESULT GetParameterType(std::int32_t Index, std::int32_t& Type) override;
    HRESULT GetParameterDefault(std::int32_t Index, FFMixed& Default) override;
    HRESULT SetParameter(std::int32_t Index, FFMixed Value) override;
    HRESULT SetParameterArray(std::int32_t Index, std::int32_t Count, const void* Data) override;

    HRESULT GetOutputCount(std::int32_t& Count) override;
    HRESULT GetOutputName(std::int32_t Index, const char*& Name) override;
    HRESULT GetOutputType(std::int32_t Index, std::int32_t& Type) override;
    HRESULT GetOutputValueCount(std::int32_t Index, std::int32_t& Count) override;
    HRESULT GetOutputData(std::int32_t Index, const void*& Data) override;

    HRESULT SetLocked(bool Locked) override;

protected:
    ~TKFreeFrameHostFilter() override;

private:
    bool SetCaps(GstCaps* Caps) override;
    void Process(std::uint8_t* Data, std::size_t Size) override;
    FFMixed Call(std::uint32_t Code, FFMixed Input, std::uintptr_t Instance = 0);
    FFMixed CallPointer(std::uint32_t Code, void* Input, std::uintptr_t Instance = 0);
    void Instantiate(std::uint32_t Width, std::uint32_t Height);
    void DropInstance();
    bool IsTextType(std::int32_t Index);

    std::recursive_mutex FLock;
    void* FLibrary = nullptr;
    FF_Main_FuncPtr FMain = nullptr;
    std::uintptr_t FInstance = 0;
    bool FHasInstance = false;
    bool FEnabled = true;
    std::uint32_t FBitDepth = freeframe::FF_CAP_32BITVIDEO;
    std::uint32_t FWidth = 0, FHeight = 0;
    std::string FName;
    std::vector<std::string> FParameterNames, FOutputNames;
    GstElement* FCapsFilter = nullptr;
    // What the instance was given, to give a new instance again.
    std::map<std::int32_t, float> FValues;
    std::map<std::int32_t, std::string> FTexts;
    std::map<std::int32_t, std::vector<double>> FArrays;
    std::map<std::int32_t, std::vector<std::string>> FTextArrays;
};

}  // namespace zarn::media
