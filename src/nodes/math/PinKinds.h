// What nodes that work alike on value, colour and string spreads need to
// know of each pin kind: its sub-type class and a raw copy of one slice.
#pragma once

#include <cstdint>

#include "core/pins/ColorPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/ColorSubType.h"
#include "core/types/StringSubType.h"
#include "core/types/ValueSubType.h"

namespace zarn {

template <typename TPin>
struct TKPinSubTypeOf;
template <>
struct TKPinSubTypeOf<TKValuePin> {
    using Type = TKValueSubType;
};
template <>
struct TKPinSubTypeOf<TKColorPin> {
    using Type = TKColorSubType;
};
template <>
struct TKPinSubTypeOf<TKStringPin> {
    using Type = TKStringSubType;
};

// Raw slice copies between pins of one kind.
inline void CopySlice(TKBasicValuePin* Out, std::int32_t OutSlice, const TKBasicValuePin* In,
                      std::int32_t InSlice) {
    Out->SetValue(OutSlice, In->GetValue(InSlice));
}
inline void CopySlice(TKBasicColorPin* Out, std::int32_t OutSlice, const TKBasicColorPin* In,
                      std::int32_t InSlice) {
    Out->SetColor(OutSlice, In->GetColor(InSlice));
}
inline void CopySlice(TKBasicStringPin* Out, std::int32_t OutSlice, const TKBasicStringPin* In,
                      std::int32_t InSlice) {
    Out->SetString(OutSlice, In->GetSharedString(InSlice));
}

}  // namespace zarn
