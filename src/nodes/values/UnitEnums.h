// How node units publish their enumerations: created once at start-up from
// the enumerated type's member names or from a list of entries (registered in
// "All Enums" and locked), and unregistered and freed when the unit is
// finalized.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"

namespace zarn {

template <typename E>
void CreateUnitEnum(TKEnumSubType*& Global, const char* Name, std::int32_t DefaultIndex) {
    if (!Global) Global = TKEnumSubType::CreateFromTypeInfo<E>(Name, DefaultIndex);
}

// An enumeration of these entries in order (no enumerated type behind it),
// Default its default index, registered locked.
inline TKEnumSubType* PublishNamedEnum(const char* Name, const std::vector<std::string>& Names,
                                       std::int32_t Default = 0) {
    auto* e = new TKEnumSubType(Name);
    e->AddStrings(Names);
    e->SetDefaultIndex(Default);
    AllEnums()->RegisterEnum(e, true);
    return e;
}

inline void FreeUnitEnum(TKEnumSubType*& Global) {
    if (!Global) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Global);
    delete Global;
    Global = nullptr;
}

}  // namespace zarn
