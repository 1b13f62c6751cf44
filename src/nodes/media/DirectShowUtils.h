// What the media nodes share: device lists of a category and finding a
// device's filter again, a filter's pins, the readable names of media types,
// device categories, connectors and TV standards, and property dialogs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/FilterGraph.h"
#include "platform/media/Guid.h"
#include "platform/media/MediaType.h"

namespace zarn {

using media::AM_MEDIA_TYPE;
using media::GUID;
using media::IBaseFilter;
using media::IPin;

// The devices of one category, three parallel lists in enumeration order.
class TKGuidList {
public:
    void Add(const std::string& Name, const std::string& Clsid, const std::string& DevicePath);
    std::int32_t Count() const { return static_cast<std::int32_t>(Names.size()); }
    std::string GetClsid(std::int32_t Index) const;       // "" out of range
    std::string GetDevicePath(std::int32_t Index) const;  // "" out of range
    // The class of the device named Name. An unknown name converts the empty
    // text, which fails: Guid is zeroed and EKError is raised.
    void GetGuid(const std::string& Name, GUID& Guid) const;

    std::vector<std::string> Names;        // friendly names (what users pick)
    std::vector<std::string> Clsids;       // "CLSID" in registry form
    std::vector<std::string> DevicePaths;  // "DevicePath", "" when none
};

// Lists the devices of Category (start-up log: "enumeratig <category>..." and
// "found <category>: <names>"). A device without "CLSID" is skipped; one
// without "FriendlyName" is listed under its CLSID text. Never null.
std::unique_ptr<TKGuidList> EnumerateDevices(const GUID& Category);
// Enumerates Category again and binds the first device whose "DevicePath" is
// DevicePath (when that is not empty), else the first whose "FriendlyName" is
// FriendlyName. Filter (with a reference) is null when nothing matches.
void FindDeviceFilter(const GUID& Category, const std::string& DevicePath, const std::string& FriendlyName,
                      IBaseFilter** Filter);
// The Index-th pin (from 0) of Direction (0 input, 1 output), or null (no reference added).
IPin* GetFilterPin(IBaseFilter* Filter, std::int32_t Direction, std::int32_t Index);

// ---- names (Name is left unchanged where the routine has none)
void DeviceCategoryName(const GUID& Category, std::string& Name);
void MajorTypeName(const GUID& MajorType, std::string& Name);
void VideoSubTypeName(const AM_MEDIA_TYPE& MediaType, std::string& Name);
bool IsDXVASubType(const AM_MEDIA_TYPE& MediaType);
void FreeMediaTypeContents(AM_MEDIA_TYPE& MediaType);
std::uint32_t TVStandardFromName(const std::string& Name);
void AddTVStandardNames(std::uint32_t Flags, std::vector<std::string>& Strings);
void PhysicalConnectorName(std::int32_t ConnectorType, std::string& Name);

// ---- property dialogs
// S_FALSE for a null filter; else the registered dialog service shows the
// filter's settings, captioned with its name, without waiting for the user.
// Without a service: E_NOINTERFACE (logged once per run).
media::HRESULT ShowFilterPropertyPages(IBaseFilter* Filter);

// A node's open property page: asks for the dialog at once and keeps the
// filter referenced. Freeing it never waits for the user (the dialog is
// modeless; a second request for the same filter raises the open one).
class TKPPageThread {
public:
    explicit TKPPageThread(IBaseFilter* Filter);
    ~TKPPageThread();
    TKPPageThread(const TKPPageThread&) = delete;
    TKPPageThread& operator=(const TKPPageThread&) = delete;
    media::HRESULT Result() const { return FResult; }

private:
    media::ComPtr<IBaseFilter> FFilter;
    media::HRESULT FResult;
};

}  // namespace zarn
