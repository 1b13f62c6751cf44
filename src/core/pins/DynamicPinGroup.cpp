#include "core/pins/DynamicPinGroup.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

#include "core/node/BasicNode.h"
#include "core/node/PinBatch.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/Format.h"

namespace zarn {

TKDynamicPinGroup::TKDynamicPinGroup(std::int32_t AMinCount, TKPin* ATemplatePin, const TKPinNamer& ANamer,
                                     bool CreateCountPin)
    : Owner(ATemplatePin->GetOwner()), MinCount(AMinCount > 0 ? AMinCount : 0), TemplatePin(ATemplatePin) {
    BaseName = TemplatePin->GetEntryName(0);
    TemplatePin->SetEntryVisibility(0, 0);
    if (TemplatePin->IsConfig()) {
        EvaluateMethod = TemplatePin->OnChangeMethod;
        TemplatePin->OnChangeMethod = TKPinMethod();
    } else {
        EvaluateMethod = TemplatePin->OnEvaluateMethod;
        TemplatePin->OnEvaluateMethod = TKPinMethod();
    }
    Namer = ANamer.Assigned() ? ANamer : TKPinNamer::Of<&TKDynamicPinGroup::DefaultPinNamer>(this);
    if (CreateCountPin) {
        TKValueSubType* subType;
        switch (MinCount) {
            case 0:
                subType = GValueIntegerMin0;
                break;
            case 1:
                subType = GValueIntegerMin1;
                break;
            case 2:
                subType = GValueIntegerMin2;
                break;
            default:
                FCountSubType = TKValueSubType::CreateCopy(GValueIntegerMin1, "");
                FCountSubType->SetMinimum(MinCount);
                subType = FCountSubType;
        }
        CountPin = TKDiffValuePin::New(Owner, BaseName + " Count",
                                       ZK_PIN_METHOD(this, TKDynamicPinGroup, CountPinChanged),
                                       cmpdConfiguration, subType, cmpsmSingle, 100000);
    }
    SetPinCount(MinCount);
}

TKDynamicPinGroup::~TKDynamicPinGroup() {
    // The count pin outlives the group (the node frees it): it must not call
    // back into a freed group, nor keep a sub-type that goes with it.
    if (CountPin) CountPin->OnChangeMethod = TKPinMethod();
    if (!FCountSubType) return;
    // The catalogue of value sub-types must not keep an entry for a freed one
    // (enumeration pins on it hand out the entry's object).
    if (GAllValueSubtypes)
        GAllValueSubtypes->DeleteEntry(GAllValueSubtypes->Entries.IndexOfObject(FCountSubType));
    delete FCountSubType;
}

TKPin* TKDynamicPinGroup::CloneTemplate() { return TemplatePin->CreateLike(Owner, TemplatePin); }

void TKDynamicPinGroup::SetPinCount(std::int32_t Count) {
    std::int32_t n = std::max(Count, MinCount);
    if (n > KMaxPinCount) {
        Owner->LogWarningFmt("%s: %d %s pins asked for, made %d.", Owner->GetDescription(), n, BaseName,
                             KMaxPinCount);
        n = KMaxPinCount;
    }
    while (Pins.Count() > n) DeletePin(Pins.Count() - 1);
    {
        // The node sorts its pins once, before the change is told.
        TKPinBatch batch(Owner);
        for (std::int32_t i = Pins.Count(); i < n; ++i) {
            TKPin* pin = CloneTemplate();
            try {
                if (pin->IsConfig())
                    pin->OnChangeMethod = EvaluateMethod;
                else
                    pin->OnEvaluateMethod = EvaluateMethod;
                Namer(this, pin, BaseName, i);
                pin->GroupIndex = i;
            } catch (...) {
                pin->Free();  // no half-made clone stays on the node
                throw;
            }
            AddPin(pin);
        }
    }
    NotifyPinsChanged();
}

void TKDynamicPinGroup::AddPin(TKPin* Pin) { Pins.Add(Pin); }

void TKDynamicPinGroup::DeletePin(std::int32_t Index) {
    TKPin* pin = Pins.Get(Index);
    Pins.Delete(Index);
    pin->Free();
}

void TKDynamicPinGroup::NotifyPinsChanged() {
    Owner->OnPinsChanged.Call(static_cast<TKDynamicPinGroup*>(this), TKVariant(3));
}

void TKDynamicPinGroup::CountPinChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    const std::int32_t old = Pins.Count();
    try {
        SetPinCount(std::max(MinCount, CountPin->GetInteger(0)));
        if (OnCountChanged.Assigned()) OnCountChanged(this, old, Pins.Count());
    } catch (const std::exception& E) {
        // Before, a failure here left a single pin and said nothing: the running
        // patch lost pins and links its document still held.
        Owner->LogWarningFmt("changing %s failed: %s", CountPin->GetName(), std::string(E.what()));
        try {
            SetPinCount(old);
        } catch (const std::exception&) {
            // Nothing more to do: the warning is out.
        }
    }
}

void TKDynamicPinGroup::DefaultPinNamer(TKDynamicPinGroup*, TKPin* Pin, const std::string& ABaseName,
                                        std::int32_t Index) {
    Pin->SetEntryName(0, Format("%s %d", ABaseName, Index + 1));
}

TKPin* TKDynamicPinGroup::FindPin(const std::string& Name) const {
    for (std::int32_t i = 0; i < Pins.Count(); ++i)
        if (Pins.Get(i)->GetEntryName(0) == Name) return Pins.Get(i);
    return nullptr;
}

namespace {
// A clone without slices has no changed slice (and asking it would address an empty spread).
template <typename TPinClass>
bool AnyCloneSliceChanged(const TKPinList& Pins, std::int32_t Slice) {
    for (std::int32_t i = 0; i < Pins.Count(); ++i) {
        const auto* pin = static_cast<const TPinClass*>(Pins.Get(i));
        if (pin->SliceCount > 0 && pin->IsSliceChanged(Slice)) return true;
    }
    return false;
}
}  // namespace

bool TKDynamicPinGroup::IsSliceChanged(std::int32_t Slice) const {
    const std::type_info& cls = typeid(*TemplatePin);
    if (cls == typeid(TKDiffValuePin)) return AnyCloneSliceChanged<TKDiffValuePin>(Pins, Slice);
    if (cls == typeid(TKStringPin)) return AnyCloneSliceChanged<TKStringPin>(Pins, Slice);
    if (cls == typeid(TKColorPin)) return AnyCloneSliceChanged<TKColorPin>(Pins, Slice);
    if (cls == typeid(TKEnumPin)) return AnyCloneSliceChanged<TKEnumPin>(Pins, Slice);
    return true;
}

bool TKDynamicPinGroup::AnyPinChanged() const {
    for (std::int32_t i = 0; i < Pins.Count(); ++i)
        if (Pins.Get(i)->Changed) return true;
    return false;
}

void TKDynamicPinGroup::UpdatePins() {
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->Update(true);
}

void TKDynamicPinGroup::PinsRangeUpdated(std::int32_t From, std::int32_t To) {
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->RangeUpdated(From, To, true);
}

bool TKDynamicPinGroup::SetManualSliceCounts(std::int32_t Count) {
    std::size_t bytes = 0;
    for (std::int32_t i = 0; i < Pins.Count(); ++i) bytes += Pins.Get(i)->BytesPerSlice();
    const bool fits = Count <= 0 || NodeStorageFits(Owner, Count, bytes);
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->SetManualSliceCount(fits ? Count : 0);
    return fits;
}

void TKDynamicPinGroup::SetPinsEvaluated() {
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->SetEvaluated(true);
}

bool TKDynamicPinGroup::CountPinSliceChanged() {
    if (!CountPin) return false;
    const bool changed = CountPin->SliceCount > 0 && CountPin->IsSliceChanged(0);
    CountPin->SetEvaluated(true);
    return changed;
}

// ---------------------------------------------------------------------------

TKNamedDynamicPinGroup::TKNamedDynamicPinGroup(TKPin* ATemplatePin, const TKPinNamer& ANamer)
    : TKDynamicPinGroup(0, ATemplatePin, ANamer, false) {
    if (!ANamer.Assigned()) Namer = TKPinNamer::Of<&TKNamedDynamicPinGroup::NamePin>(this);
}

void TKNamedDynamicPinGroup::NamePin(TKDynamicPinGroup*, TKPin* Pin, const std::string& ABaseName,
                                     std::int32_t) {
    Pin->SetEntryName(0, ABaseName);
}

void TKNamedDynamicPinGroup::SetPinNames(const std::vector<std::string>& Names) {
    for (std::size_t i = 0; i < Names.size(); ++i) {
        const auto order = static_cast<std::int32_t>(i);
        if (TKPin* pin = FindPin(Names[i])) {
            LogMessage(Format("leaving pin %s alone", Names[i]));
            pin->SetEntryOrder(0, order);
        } else {
            pin = CloneTemplate();
            try {
                Namer(this, pin, Names[i], order);
                pin->SetEntryOrder(0, order);
            } catch (...) {
                pin->Free();
                throw;
            }
            AddPin(pin);
            LogMessage(Format("created pin %s", Names[i]));
        }
    }
    // Names are compared exactly here too. Before, this step ignored case while
    // the first did not, so a rename that only changed case ("a" to "A") kept
    // the old pin beside the new one.
    for (std::int32_t i = Pins.Count() - 1; i >= 0; --i) {
        TKPin* pin = Pins.Get(i);
        if (std::find(Names.begin(), Names.end(), pin->GetEntryName(0)) == Names.end()) {
            LogMessage(Format("delete pin %s", pin->GetDescription()));
            DeletePin(i);
        }
    }
    for (std::int32_t i = 0; i < Pins.Count(); ++i) Pins.Get(i)->GroupIndex = i;
    NotifyPinsChanged();
}

}  // namespace zarn
