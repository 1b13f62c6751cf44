// ComPtr<T>: an owning pointer to an ex9 object (AddRef on copy, Release on reset).
// Only ex9 objects (classes derived from ex9::IUnknown) go into it; the program's own
// interfaces are not reference counted and never do.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/gfx/ex9/D3D9.h"

namespace zarn::ex9 {

template <class T>
class ComPtr {
    static_assert(std::is_base_of_v<IUnknown, T>, "ComPtr holds ex9 objects only");

public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit ComPtr(T* p) : FPtr(p) {
        if (FPtr) FPtr->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.FPtr) {}
    ComPtr(ComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns (the result of a Create/Get call).
    static ComPtr Attach(T* p) {
        ComPtr r;
        r.FPtr = p;
        return r;
    }
    // Gives up ownership without releasing.
    T* Detach() { return std::exchange(FPtr, nullptr); }

    void Reset() {
        if (T* p = std::exchange(FPtr, nullptr)) p->Release();
    }
    void Swap(ComPtr& other) noexcept { std::swap(FPtr, other.FPtr); }

    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    T& operator*() const { return *FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

    // Releases what is held and returns the slot for an out-parameter.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &FPtr;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.FPtr == b.FPtr; }
    friend bool operator==(const ComPtr& a, const T* b) { return a.FPtr == b; }

private:
    T* FPtr = nullptr;
};

}  // namespace zarn::ex9
