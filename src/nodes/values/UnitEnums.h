// How node units publish their enumerations: created once at start-up from
// the enumerated type's member names (registered in "All Enums" and locked),
// and unregistered and freed when the unit is finalized.
#pragma once

#include <cstdint>

#include "core/types/EnumSubType.h"

namespace zarn {

template <typename E>
void CreateUnitEnum(TKEnumSubType*& Global, const char* Name, std::int32_t DefaultIndex) {
    if (!Global) Global = TKEnumSubType::CreateFromTypeInfo<E>(Name, DefaultIndex);
}

inline void FreeUnitEnum(TKEnumSubType*& Global) {
    if (!Global) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Global);
    delete Global;
    Global = nullptr;
}

}  // namespace zarn
