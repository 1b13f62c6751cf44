// Enumerations that node units publish: made at unit start, registered locked
// in "All Enums", and taken out and freed again by the unit's finalization.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/types/EnumSubType.h"

namespace zarn {

// A new enumeration with these entries in order, Default its default index,
// registered locked.
TKEnumSubType* PublishNamedEnum(const char* Name, std::initializer_list<const char*> Names,
                                std::int32_t Default = 0);
// Unregisters and frees Enum; nothing when it is null. Enum becomes null.
void UnpublishEnum(TKEnumSubType*& Enum);

}  // namespace zarn
