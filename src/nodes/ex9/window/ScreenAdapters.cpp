#include "nodes/ex9/window/ScreenAdapters.h"

#include <algorithm>
#include <memory>

#include "platform/ui/FlowCoords.h"

namespace zarn {

using namespace ex9;

ex9::UINT TKScreenAdapters::Count() const {
    std::lock_guard lock(FLock);
    return static_cast<UINT>(FCount);
}

const AdapterInfo& TKScreenAdapters::Get(UINT Adapter) const {
    std::lock_guard lock(FLock);
    return FAdapters.at(Adapter);
}

void TKScreenAdapters::Refresh() {
    const IKMonitorList& monitors = GetMonitorList();
    std::vector<TKMonitorInfo> screens;
    for (std::int32_t i = 0; i < monitors.MonitorCount(); ++i) screens.push_back(monitors.Monitor(i));
    // Without screens one adapter stands for the missing one: the monitor handle -1 is
    // what windows answer then.
    if (screens.empty()) screens.push_back({-1, {0, 0, 1920, 1080}});
    std::vector<HMONITOR> seen;
    for (const TKMonitorInfo& m : screens) seen.insert(seen.end(), {m.Handle, m.Rect.Width, m.Rect.Height});
    std::lock_guard lock(FLock);
    if (seen == FSeen) return;
    FSeen = seen;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const AdapterInfo adapter =
            StandardAdapter(screens[i].Handle, UINT(std::max(screens[i].Rect.Width, 1)),
                            UINT(std::max(screens[i].Rect.Height, 1)));
        if (i < FAdapters.size())
            FAdapters[i] = adapter;
        else
            FAdapters.push_back(adapter);
    }
    FCount = screens.size();
}

namespace {

std::shared_ptr<TKScreenAdapters> GScreenAdapters;

}  // namespace

void InstallScreenAdapters() {
    GScreenAdapters = std::make_shared<TKScreenAdapters>();
    SetAdapterProvider(GScreenAdapters);
}

void UninstallScreenAdapters() {
    if (GetAdapterProvider() == GScreenAdapters) SetAdapterProvider(nullptr);
    GScreenAdapters = nullptr;
}

void RefreshScreenAdapters() {
    if (GScreenAdapters) GScreenAdapters->Refresh();
}

}  // namespace zarn
