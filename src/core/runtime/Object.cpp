#include "core/runtime/Object.h"

#include <utility>

namespace zarn {

bool TNonRefCountedObject::QueryInterface(TKInterfaceId, void*& Obj) {
    Obj = nullptr;
    return false;
}

TKObject::TKObject() : FDescription("no description available") {}

TKObject::TKObject(std::string ADescription) : FDescription(std::move(ADescription)) {}

TKObject::~TKObject() = default;

void TKObject::SetDescription(const std::string& Text) {
    OnDescriptionChange.Call(static_cast<TKObject*>(this), TKVariant(Text));
    FDescription = Text;
}

void TKObject::Log(std::string_view Msg, TKFormatArgs Args, TKLogSeverity Severity) {
    if (!GLog) EnsureLog();
    if (Args.empty())
        GLog->Add(Msg, Severity);
    else
        GLog->Add(FormatArgs(Msg, Args), Severity);
    if (Severity > MaxLogSeverity) MaxLogSeverity = Severity;
}

}  // namespace zarn
