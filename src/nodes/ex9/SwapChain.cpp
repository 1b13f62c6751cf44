#include "nodes/ex9/SwapChain.h"

#include <algorithm>
#include <charconv>

#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"

namespace zarn {

using namespace ex9;

namespace {

constexpr D3DFORMAT KCandidateFormats[] = {D3DFMT_A1R5G5B5, D3DFMT_A2R10G10B10, D3DFMT_A8R8G8B8,
                                           D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,    D3DFMT_X8R8G8B8};
constexpr D3DFORMAT KCandidateDepthFormats[] = {D3DFMT_D16, D3DFMT_D16_LOCKABLE, D3DFMT_D32F_LOCKABLE, D3DFMT_D24X8,
                                                D3DFMT_D32};

// A name the device does not offer (a value stored for another adapter, or one a
// pin holds while the device is away) stays an entry of its own, so the pin keeps
// it; an index outside the entries means the default entry.
std::unique_ptr<TKEnumSubType> NewEnum(const char* Name) {
    auto e = std::make_unique<TKEnumSubType>(Name);
    e->UnknownNamePolicy = unpAdd;
    e->OutOfRangePolicy = orpDefault;
    return e;
}

void* Code(std::intptr_t Value) { return reinterpret_cast<void*>(Value); }

D3DPRESENT_PARAMETERS Defaults(bool Windowed) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = Windowed ? 0 : 1024;
    pp.BackBufferHeight = Windowed ? 0 : 768;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = Windowed ? 1 : 0;
    pp.Flags = D3DPRESENTFLAG_DEVICECLIP;
    pp.FullScreen_RefreshRateInHz = Windowed ? 0 : 60;
    return pp;
}

std::int32_t ParseInt(const std::string& Text) {
    std::int32_t v = 0;
    std::from_chars(Text.data(), Text.data() + Text.size(), v);
    return v;
}

}  // namespace

TKex9SwapChain::TKex9SwapChain()
    : WindowedParameters(Defaults(true)),
      FullscreenParameters(Defaults(false)),
      FullscreenFormats(NewEnum("FullscreenFormats")),
      FullscreenDepthFormats(NewEnum("FullscreenDepthFormats")),
      FullscreenDimensions(NewEnum("FullscreenDimensions")),
      FullscreenRefreshRates(NewEnum("FullscreenRefreshRates")),
      FullscreenMultiSampleQualities(NewEnum("Windowed MultiSampleQualities")),
      FullscreenSwapEffects(NewEnum("Fullscreen SwapEffects")),
      WindowedFormats(NewEnum("WindowedFormats")),
      WindowedDepthFormats(NewEnum("WindowedDepthFormats")),
      WindowedMultiSampleQualities(NewEnum("Windowed MultiSampleQualities")),
      WindowedSwapEffects(NewEnum("Windowed SwapEffects")),
      PresentationIntervals(NewEnum("PresentationIntervals")) {}

TKex9SwapChain::~TKex9SwapChain() { SetDevice(nullptr); }

void TKex9SwapChain::Release() {
    DepthSurface = nullptr;
    SwapChain = nullptr;
}

void TKex9SwapChain::SetDevice(TKex9Device* ADevice) {
    if (ADevice == Device) return;
    if (Device) {
        Release();
        Device->OnCreateDevice.Unsubscribe(ZK_METHOD(this, TKex9SwapChain, DeviceCreated));
        Device->OnResetDevice.Unsubscribe(ZK_METHOD(this, TKex9SwapChain, DeviceReset));
        Device->OnLostDevice.Unsubscribe(ZK_METHOD(this, TKex9SwapChain, DeviceLost));
        Device->OnDestroyDevice.Unsubscribe(ZK_METHOD(this, TKex9SwapChain, DeviceDestroyed));
        Device->RemoveReference();
    }
    Device = ADevice;
    if (!Device) return;
    Device->OnCreateDevice.SubscribeAt(-2, ZK_METHOD(this, TKex9SwapChain, DeviceCreated));
    Device->OnResetDevice.SubscribeAt(-2, ZK_METHOD(this, TKex9SwapChain, DeviceReset));
    Device->OnLostDevice.SubscribeAt(2, ZK_METHOD(this, TKex9SwapChain, DeviceLost));
    Device->OnDestroyDevice.SubscribeAt(2, ZK_METHOD(this, TKex9SwapChain, DeviceDestroyed));
    Device->AddReference();
    FullRebuild();  // what the create and reset handlers do
    NeedsRecreate = true;
}

void TKex9SwapChain::DeviceCreated(void*, const TKVariant&) { FullRebuild(); }

void TKex9SwapChain::DeviceReset(void*, const TKVariant&) {
    if (Device && Device->Windowed) NeedsRecreate = true;
}

void TKex9SwapChain::DeviceLost(void*, const TKVariant&) { Release(); }

void TKex9SwapChain::Fill(TKEnumSubType& Enum,
                          const std::vector<std::pair<std::string, std::intptr_t>>& Entries,
                          const std::string& Default) {
    // One change: the pins see the old and the new entries together and keep the entry
    // of their name. Emptied first, every pin fell to the first entry of the new list.
    if (!Enum.BeginUpdate(2)) return;
    Enum.Clear();
    for (const auto& entry : Entries) {
        std::string name = entry.first;
        Enum.AddEntry(name, Code(entry.second));
    }
    const std::int32_t index = std::max(Enum.IndexOf(Default), 0);
    Enum.DefaultName = Entries.empty() ? std::string() : Enum.GetEntryName(index);
    FOffered[&Enum] = static_cast<std::int32_t>(Entries.size());
    Enum.EndUpdate();
    if (!Entries.empty()) Enum.SetDefaultIndex(index);
}

bool TKex9SwapChain::Offers(const TKEnumSubType* Enum, std::int32_t Index) const {
    const auto it = FOffered.find(Enum);
    return it != FOffered.end() && Index >= 0 && Index < it->second;
}

std::int32_t TKex9SwapChain::OfferedCount(const TKEnumSubType* Enum) const {
    const auto it = FOffered.find(Enum);
    return it == FOffered.end() ? 0 : it->second;
}

void TKex9SwapChain::EmptyAll() {
    for (TKEnumSubType* e : {FullscreenFormats.get(), FullscreenDepthFormats.get(), FullscreenDimensions.get(),
                             FullscreenRefreshRates.get(), FullscreenMultiSampleQualities.get(),
                             FullscreenSwapEffects.get(), WindowedFormats.get(), WindowedDepthFormats.get(),
                             WindowedMultiSampleQualities.get(), WindowedSwapEffects.get(),
                             PresentationIntervals.get()})
        Fill(*e, {}, std::string());
    DimensionWidths.clear();
    DimensionHeights.clear();
}

void TKex9SwapChain::FullRebuild() {
    FullscreenRebuild = WindowedRebuild = 4;
    if (Device && Device->Ready && Device->Device) {
        RebuildFormats(true);
        RebuildFormats(false);
        RebuildIntervals();
        FullscreenRebuild = WindowedRebuild = 0;
    } else {
        EmptyAll();
    }
}

void TKex9SwapChain::RebuildFormats(bool Fullscreen) {
    IDirect3D9* root = Gex9Base ? Gex9Base->Direct3D.Get() : nullptr;
    if (!root || !Device) return;
    const UINT adapter = Device->Adapter;
    std::vector<std::pair<std::string, std::intptr_t>> entries;
    D3DDISPLAYMODE current{};
    root->GetAdapterDisplayMode(adapter, &current);
    for (D3DFORMAT format : KCandidateFormats) {
        const bool ok = Fullscreen ? root->GetAdapterModeCount(adapter, format) > 0
                                   : SUCCEEDED(root->CheckDeviceType(adapter, Device->DeviceType, current.Format,
                                                                     format, 1));
        if (ok) entries.emplace_back(D3DFormatToName(format), format);
    }
    Fill(Fullscreen ? *FullscreenFormats : *WindowedFormats, entries, "X8R8G8B8");
    if ((Fullscreen ? FullscreenRebuild : WindowedRebuild) >= 4) RebuildDepthFormats(Fullscreen);
    else RebuildQualities(Fullscreen);
    if (Fullscreen) RebuildModes();
}

void TKex9SwapChain::RebuildDepthFormats(bool Fullscreen) {
    RebuildQualities(Fullscreen);
    IDirect3D9* root = Gex9Base->Direct3D.Get();
    const D3DPRESENT_PARAMETERS& pp = Fullscreen ? FullscreenParameters : WindowedParameters;
    D3DDISPLAYMODE current{};
    root->GetAdapterDisplayMode(Device->Adapter, &current);
    const D3DFORMAT adapterFormat = Fullscreen ? pp.BackBufferFormat : current.Format;
    std::vector<std::pair<std::string, std::intptr_t>> entries = {{"NONE", 0}};
    for (D3DFORMAT depth : KCandidateDepthFormats)
        if (SUCCEEDED(root->CheckDeviceFormat(Device->Adapter, Device->DeviceType, adapterFormat,
                                              D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth)) &&
            SUCCEEDED(root->CheckDepthStencilMatch(Device->Adapter, Device->DeviceType, adapterFormat,
                                                   pp.BackBufferFormat, depth)))
            entries.emplace_back(D3DFormatToName(depth), depth);
    Fill(Fullscreen ? *FullscreenDepthFormats : *WindowedDepthFormats, entries, "NONE");
}

void TKex9SwapChain::RebuildQualities(bool Fullscreen) {
    RebuildSwapEffects(Fullscreen);
    if ((Fullscreen ? FullscreenRebuild : WindowedRebuild) < 2) return;
    const D3DPRESENT_PARAMETERS& pp = Fullscreen ? FullscreenParameters : WindowedParameters;
    std::vector<std::pair<std::string, std::intptr_t>> entries = {{"NONE", 0}};
    DWORD levels = 0;
    if (SUCCEEDED(Gex9Base->Direct3D->CheckDeviceMultiSampleType(Device->Adapter, Device->DeviceType,
                                                                 pp.BackBufferFormat, Fullscreen ? 0 : 1,
                                                                 D3DMULTISAMPLE_NONMASKABLE, &levels)))
        for (DWORD i = 1; i <= levels; ++i) entries.emplace_back(std::to_string(i), std::intptr_t(i));
    Fill(Fullscreen ? *FullscreenMultiSampleQualities : *WindowedMultiSampleQualities, entries, "NONE");
}

void TKex9SwapChain::RebuildSwapEffects(bool Fullscreen) {
    if ((Fullscreen ? FullscreenRebuild : WindowedRebuild) < 1) return;
    const D3DPRESENT_PARAMETERS& pp = Fullscreen ? FullscreenParameters : WindowedParameters;
    std::vector<std::pair<std::string, std::intptr_t>> entries = {{"discard", D3DSWAPEFFECT_DISCARD}};
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONMASKABLE) {
        entries.emplace_back("flip", D3DSWAPEFFECT_FLIP);
        if (pp.BackBufferCount < 2) entries.emplace_back("copy", D3DSWAPEFFECT_COPY);
    }
    Fill(Fullscreen ? *FullscreenSwapEffects : *WindowedSwapEffects, entries, "discard");
}

void TKex9SwapChain::RebuildModes() {
    IDirect3D9* root = Gex9Base->Direct3D.Get();
    const D3DFORMAT format = FullscreenParameters.BackBufferFormat;
    DimensionWidths.clear();
    DimensionHeights.clear();
    std::vector<std::pair<std::string, std::intptr_t>> dimensions, rates;
    const UINT count = root->GetAdapterModeCount(Device->Adapter, format);
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode{};
        if (FAILED(root->EnumAdapterModes(Device->Adapter, format, i, &mode))) continue;
        if (FAILED(root->CheckDeviceType(Device->Adapter, Device->DeviceType, mode.Format, format, 0))) continue;
        const std::string dimension = std::to_string(mode.Width) + " x " + std::to_string(mode.Height);
        if (std::none_of(dimensions.begin(), dimensions.end(), [&](const auto& e) { return e.first == dimension; })) {
            dimensions.emplace_back(dimension, std::intptr_t(dimensions.size()));
            DimensionWidths.push_back(std::to_string(mode.Width));
            DimensionHeights.push_back(std::to_string(mode.Height));
        }
        const std::string rate = std::to_string(mode.RefreshRate);
        if (std::none_of(rates.begin(), rates.end(), [&](const auto& e) { return e.first == rate; }))
            rates.emplace_back(rate, std::intptr_t(mode.RefreshRate));
    }
    std::sort(rates.begin(), rates.end());
    if (dimensions.empty()) {
        dimensions = {{"0", 0}};
        rates = {{"0", 0}};
    }
    Fill(*FullscreenDimensions, dimensions, "1024 x 768");
    Fill(*FullscreenRefreshRates, rates, "60");
}

void TKex9SwapChain::RebuildIntervals() {
    std::vector<std::pair<std::string, std::intptr_t>> entries = {{"default", D3DPRESENT_INTERVAL_DEFAULT}};
    const DWORD caps = Device->Caps.PresentationIntervals;
    for (DWORD interval : {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_ONE, D3DPRESENT_INTERVAL_TWO,
                           D3DPRESENT_INTERVAL_THREE, D3DPRESENT_INTERVAL_FOUR})
        if (caps & interval)
            entries.emplace_back(interval == D3DPRESENT_INTERVAL_IMMEDIATE ? std::string("immediately")
                                                                           : PresentIntervalToText(interval),
                                 std::intptr_t(interval));
    Fill(*PresentationIntervals, entries, "default");
}

void TKex9SwapChain::GetDimension(std::int32_t Index, std::int32_t& Width, std::int32_t& Height) const {
    Width = Height = 0;
    if (DimensionWidths.empty() || DimensionHeights.empty() || Index < 0 ||
        Index >= static_cast<std::int32_t>(std::min(DimensionWidths.size(), DimensionHeights.size())))
        return;
    Width = ParseInt(DimensionWidths[static_cast<std::size_t>(Index)]);
    Height = ParseInt(DimensionHeights[static_cast<std::size_t>(Index)]);
}

void TKex9SwapChain::SetParameter(std::int32_t Index, std::int64_t Value) {
    D3DPRESENT_PARAMETERS& fs = FullscreenParameters;
    D3DPRESENT_PARAMETERS& w = WindowedParameters;
    bool fullscreenChanged = false, windowedChanged = false, interval = false;
    auto raise = [](std::uint8_t& Level, std::uint8_t To) { Level = std::max(Level, To); };
    auto multisample = [](D3DPRESENT_PARAMETERS& pp, std::int64_t V) {
        pp.MultiSampleType = V > 0 ? D3DMULTISAMPLE_NONMASKABLE : D3DMULTISAMPLE_NONE;
        pp.MultiSampleQuality = V > 0 ? DWORD(V - 1) : 0;
    };
    switch (Index) {
        case 0: fs.BackBufferFormat = D3DFORMAT(Value), FullscreenRebuild = 4; break;
        case 1:
            fs.EnableAutoDepthStencil = Value > 0, fs.AutoDepthStencilFormat = D3DFORMAT(Value);
            raise(FullscreenRebuild, 3);
            break;
        case 2: {
            std::int32_t width, height;
            GetDimension(std::int32_t(Value), width, height);
            fs.BackBufferWidth = UINT(width), fs.BackBufferHeight = UINT(height);
            fullscreenChanged = true;
            break;
        }
        case 3: fs.FullScreen_RefreshRateInHz = UINT(Value), fullscreenChanged = true; break;
        case 4: multisample(fs, Value), raise(FullscreenRebuild, 2), fullscreenChanged = true; break;
        case 5: fs.SwapEffect = D3DSWAPEFFECT(Value + 1), raise(FullscreenRebuild, 3), fullscreenChanged = true; break;
        case 6: fs.BackBufferCount = UINT(Value), raise(FullscreenRebuild, 1), fullscreenChanged = true; break;
        case 7: w.BackBufferFormat = D3DFORMAT(Value), WindowedRebuild = 4; break;
        case 8: w.BackBufferWidth = UINT(std::max<std::int64_t>(Value, 0)), windowedChanged = true; break;
        case 9: w.BackBufferHeight = UINT(std::max<std::int64_t>(Value, 0)), windowedChanged = true; break;
        case 10:
            w.EnableAutoDepthStencil = Value > 0, w.AutoDepthStencilFormat = D3DFORMAT(Value);
            raise(WindowedRebuild, 3);
            break;
        case 11: multisample(w, Value), raise(WindowedRebuild, 2), windowedChanged = true; break;
        case 12: w.BackBufferCount = UINT(Value), raise(WindowedRebuild, 1), windowedChanged = true; break;
        case 13: w.SwapEffect = D3DSWAPEFFECT(Value + 1), raise(WindowedRebuild, 3), windowedChanged = true; break;
        case 14:
            if (Value) fs.Flags |= D3DPRESENTFLAG_DEVICECLIP, w.Flags |= D3DPRESENTFLAG_DEVICECLIP;
            else fs.Flags &= ~D3DPRESENTFLAG_DEVICECLIP, w.Flags &= ~D3DPRESENTFLAG_DEVICECLIP;
            windowedChanged = true;
            break;
        case 15:
            DiscardDepth = Value != 0;
            CreateDepthSurface();
            break;
        case 16: {
            void* object = PresentationIntervals->GetEntryObject(std::int32_t(Value));
            fs.PresentationInterval = w.PresentationInterval = UINT(reinterpret_cast<std::intptr_t>(object));
            interval = true;
            break;
        }
        case 17:
            fs.hDeviceWindow = w.hDeviceWindow = reinterpret_cast<HWND>(static_cast<std::intptr_t>(Value));
            break;
        default: return;
    }
    if (!Device) return;
    if (Device->Windowed && (windowedChanged || interval || WindowedRebuild > 0)) NeedsRecreate = true;
    if (!Device->Windowed && (fullscreenChanged || interval || FullscreenRebuild > 0)) NeedsRecreate = true;
}

void TKex9SwapChain::Update() {
    if (!Device) return;
    if (Device->Ready && Device->Device) {
        if (WindowedRebuild > 0) RebuildFormats(false);
        if (FullscreenRebuild > 0) RebuildFormats(true);
        if (WindowedRebuild > 0 || FullscreenRebuild > 0) RebuildIntervals();
    }
    WindowedRebuild = FullscreenRebuild = 0;
    if (!NeedsRecreate) return;
    NeedsRecreate = false;
    if (Device->Windowed) {
        Release();
        Device->CreateSwapChain(WindowedParameters, SwapChain);
        WindowedParameters.Flags &= ~D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        CreateDepthSurface();
    } else if (Device->AdoptedSwapChain == this) {
        Device->SetPresentParametersRef(&FullscreenParameters);
        Device->ResetPending = true;
    }
}

HRESULT TKex9SwapChain::Present() {
    if (!SwapChain) return D3DERR_DEVICELOST;
    return SwapChain->Present(nullptr, nullptr, WindowedParameters.hDeviceWindow, nullptr, 0);
}

void TKex9SwapChain::CreateDepthSurface() {
    DepthSurface = nullptr;
    if (!SwapChain || !Device || !WindowedParameters.EnableAutoDepthStencil) return;
    // The chain's own size: width and height 0 took the window's when it was made.
    D3DPRESENT_PARAMETERS pp{};
    SwapChain->GetPresentParameters(&pp);
    Device->CreateDepthStencilSurface(pp.BackBufferWidth, pp.BackBufferHeight, DepthSurface, DiscardDepth,
                                      pp.MultiSampleQuality, pp.MultiSampleType, WindowedParameters.AutoDepthStencilFormat);
}

bool TKex9SwapChain::IsAdditionalSwapChain() const { return !(Device && Device->AdoptedSwapChain == this); }

}  // namespace zarn
