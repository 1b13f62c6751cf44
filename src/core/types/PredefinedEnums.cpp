#include "core/types/PredefinedEnums.h"

#include "core/runtime/CoreSingletons.h"
#include "core/types/SystemFonts.h"

namespace zarn {

TKEnumSubType* GEnumBoolean = nullptr;
TKEnumSubType* GEnumTrueBoolean = nullptr;
TKEnumSubType* GEnumHorizontalAlign = nullptr;
TKEnumSubType* GEnumVerticalAlign = nullptr;
TKEnumSubType* GEnumDepthAlign = nullptr;
TKEnumSubType* GEnumHemisphere = nullptr;
TKEnumSubType* GEnumCharEncoding = nullptr;
TKEnumSubType* GEnumSystemFonts = nullptr;
TKEnumSubType* GEnumComPorts = nullptr;
TKEnumSubType* GEnumLptPorts = nullptr;

namespace {
TKEnumSubType* Publish(TKEnumSubType* Enum) {
    AllEnums()->RegisterEnum(Enum, true);
    return Enum;
}

TKEnumSubType* FromNames(const char* Name, std::initializer_list<const char*> Names) {
    auto* e = new TKEnumSubType(Name);
    for (const char* n : Names) e->AddName(n);
    return e;
}

template <typename E>
TKEnumSubType* FromType(const char* Name, std::int32_t DefaultIndex) {
    auto* e = new TKEnumSubType(Name);
    e->AddTypeInfo<E>();
    e->SetDefaultIndex(DefaultIndex);
    return e;
}

void Free(TKEnumSubType*& Enum) { FreeRegisteredEnum(Enum); }
}  // namespace

void InitBasicEnums() {
    if (GEnumBoolean) return;
    AllEnums();
    GEnumBoolean = Publish(FromNames("Boolean", {"False", "True"}));
    TKEnumSubType* trueBoolean = FromNames("TrueBoolean", {"False", "True"});
    trueBoolean->SetDefaultIndex(1);
    GEnumTrueBoolean = Publish(trueBoolean);
    GEnumHorizontalAlign = Publish(FromType<TKHorizontalAlign>("HorizontalAlign", 1));
    GEnumVerticalAlign = Publish(FromType<TKVerticalAlign>("VerticalAlign", 1));
    GEnumDepthAlign = Publish(FromType<TKDepthAlign>("DepthAlign", 1));
    GEnumHemisphere = Publish(FromType<TKHemisphere>("Hemisphere", 0));
    GEnumCharEncoding = Publish(FromType<TKCharEncoding>("CharEncoding", 0));
}

void FinalizeBasicEnums() {
    Free(GEnumCharEncoding);
    Free(GEnumHemisphere);
    Free(GEnumDepthAlign);
    Free(GEnumVerticalAlign);
    Free(GEnumHorizontalAlign);
    Free(GEnumTrueBoolean);
    Free(GEnumBoolean);
}

void InitSystemEnums() {
    if (GEnumSystemFonts) return;
    EnsureCoreSingletons();
    AllEnums();
    auto* fonts = new TKEnumSubType("SystemFonts");
    TKStringList names;
    GetSystemFontNames(&names);
    fonts->AddStrings(names.Strings());
    // Appended as the last entry when no such font is installed.
    fonts->SetDefaultName("Arial");
    // Open, with its policy of adding a name it lacks: a font a patch names
    // that this machine does not have is kept as an entry of that name (drawn
    // with the face that stands in for it, saved as named). Locked, the list
    // read every such name as the default, and the next save wrote "Arial".
    AllEnums()->RegisterEnum(fonts, false);
    GEnumSystemFonts = fonts;
    GEnumComPorts = Publish(FromType<TComPortNumber>("ComPorts", 0));
    auto* lpt = new TKEnumSubType("LptPorts");
    lpt->AddNumbered("LPT", 1, 2, "");
    lpt->SetDefaultIndex(0);
    GEnumLptPorts = Publish(lpt);
}

void FinalizeSystemEnums() {
    Free(GEnumLptPorts);
    Free(GEnumComPorts);
    Free(GEnumSystemFonts);
}

}  // namespace zarn
