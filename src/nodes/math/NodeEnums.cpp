#include "nodes/math/NodeEnums.h"

#include "core/types/PredefinedEnums.h"

namespace zarn {

TKEnumSubType* PublishNamedEnum(const char* Name, std::initializer_list<const char*> Names,
                                std::int32_t Default) {
    auto* e = new TKEnumSubType(Name);
    for (const char* n : Names) e->AddName(n);
    e->SetDefaultIndex(Default);
    AllEnums()->RegisterEnum(e, true);
    return e;
}

void UnpublishEnum(TKEnumSubType*& Enum) {
    if (!Enum) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Enum);
    delete Enum;
    Enum = nullptr;
}

}  // namespace zarn
