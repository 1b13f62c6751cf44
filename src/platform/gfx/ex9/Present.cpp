#include "platform/gfx/ex9/Present.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace zarn::ex9 {

namespace {

struct Registry {
    std::mutex Lock;
    std::unordered_map<HWND, PresentTarget*> Targets;
    uintptr_t Next = 0x10000;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // lives to the end of the process
    return *registry;
}

}  // namespace

HWND WindowRegistry::Register(PresentTarget* target) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.Lock);
    HWND window = reinterpret_cast<HWND>(r.Next);
    r.Next += 0x10;
    r.Targets[window] = target;
    return window;
}

void WindowRegistry::Unregister(HWND window) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.Lock);
    r.Targets.erase(window);
}

PresentTarget* WindowRegistry::Find(HWND window) {
    if (!window) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.Lock);
    auto it = r.Targets.find(window);
    return it == r.Targets.end() ? nullptr : it->second;
}

}  // namespace zarn::ex9
