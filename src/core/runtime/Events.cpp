#include "core/runtime/Events.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

#include "core/runtime/Log.h"
#include "utils/Errors.h"

namespace zarn {

namespace {

std::int64_t GNextEntryId = 0;

// "void zarn::TKMainLoop::Tick()" -> "TKMainLoop.Tick"; "" when there is nothing to name.
std::string RoutineName(const std::source_location& Caller) {
    std::string name = Caller.function_name() ? Caller.function_name() : "";
    const auto paren = name.find('(');
    if (paren != std::string::npos) name.resize(paren);
    const auto blank = name.rfind(' ');
    if (blank != std::string::npos) name.erase(0, blank + 1);
    if (name.rfind("zarn::", 0) == 0) name.erase(0, 6);
    for (std::size_t at = name.find("::"); at != std::string::npos; at = name.find("::", at + 1))
        name.replace(at, 2, ".");
    return name;
}

// Resets a "calling" flag however the call ends.
class TKCallingScope {
public:
    explicit TKCallingScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TKCallingScope() { FFlag = false; }
    TKCallingScope(const TKCallingScope&) = delete;
    TKCallingScope& operator=(const TKCallingScope&) = delete;

private:
    bool& FFlag;
};

}  // namespace

std::int64_t NextEntryId() { return GNextEntryId; }

std::string KClassName(const std::type_info& Info) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(Info.name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : Info.name();
    // Drop the namespaces: the class name is what the log has always shown.
    const auto bracket = name.find('<');
    const auto colons = name.rfind("::", bracket);
    if (colons != std::string::npos) name.erase(0, colons + 2);
    return name;
}

// ---------------------------------------------------------------- TKVariant

std::int64_t TKVariant::AsInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&FValue)) return *i;
    if (auto* d = std::get_if<double>(&FValue)) {
        // Out-of-range and NaN numbers have no integer; give 0 rather than
        // an undefined conversion.
        if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    }
    return 0;
}

double TKVariant::AsFloat() const {
    if (auto* d = std::get_if<double>(&FValue)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&FValue)) return static_cast<double>(*i);
    return 0;
}

const std::string& TKVariant::AsString() const {
    static const std::string empty;
    if (auto* s = std::get_if<std::string>(&FValue)) return *s;
    return empty;
}

// ---------------------------------------------------------------- TKEventEntry

TKEventEntry::TKEventEntry(TKEvent* Event, const KMethod& Method) { Join(Event, Method); }

void TKEventEntry::Join(TKEvent* Event, const KMethod& Method) {
    if (Event) AddToEvent(Event);
    SetMethod(Method);
}

TKEventEntry::~TKEventEntry() {
    // An owned entry is freed by its event, which has already let go of it.
    if (!FOwnedByEvent) TKEventEntry::SetMethod(KMethod());
}

void TKEventEntry::SetCurrentMethod(const KMethod& Value) {
    const void* old = FKey;
    FMethod = Value;
    FKey = Value.Data;
    if (FKey == old) return;
    for (std::int32_t i = 0; i < FEvents.Count(); ++i) {
        TKEvent* event = FEvents[i];
        if (!event->FByReceiver) continue;
        event->UnfileEntry(this, old);
        event->FileEntry(this);
    }
}

void TKEventEntry::SetMethod(const KMethod& Value) {
    const bool was = FNormalMethod.Assigned();
    const bool now = Value.Assigned();
    if (now && !was) {
        for (std::int32_t i = 0; i < FEvents.Count(); ++i) FEvents[i]->AddEntry(this);
    }
    FNormalMethod = Value;
    if (!FUsesAlternative) SetCurrentMethod(Value);
    if (was && !now) {
        // Last thing done: removing an owned entry from its event frees it.
        for (std::int32_t i = FEvents.Count() - 1; i >= 0; --i) {
            TKEvent* event = FEvents[i];
            if (FOwnedByEvent) {
                event->RemoveEntry(this);
                return;
            }
            event->RemoveEntry(this);
        }
    }
}

void TKEventEntry::SetAlternativeMethod(const KMethod& Value) {
    FAlternativeMethod = Value;
    if (FUsesAlternative) SetCurrentMethod(Value);
}

void TKEventEntry::UseAlternative(bool Value) {
    if (Value == FUsesAlternative) return;
    FUsesAlternative = Value;
    SetCurrentMethod(Value ? FAlternativeMethod : FNormalMethod);
}

void TKEventEntry::AddToEvent(TKEvent* Event) {
    FEvents.Add(Event);
    if (FNormalMethod.Assigned()) Event->AddEntry(this);
}

void TKEventEntry::RemoveFromEvent(TKEvent* Event) {
    FEvents.Remove(Event);
    // Last thing done: removing an owned entry from its event frees it.
    if (FNormalMethod.Assigned()) Event->RemoveEntry(this);
}

// ---------------------------------------------------------------- TKPriorityEventEntry

TKPriorityEventEntry::TKPriorityEventEntry(TKEvent* Event, double Priority, const KMethod& Method) {
    // The priority is in place before the entry joins, so the sorted event
    // that receives it marks itself for sorting with the right value.
    FPriority = Priority;
    Join(Event, Method);
}

void TKPriorityEventEntry::SetPriority(double Value) {
    if (Value == FPriority) return;
    FPriority = Value;
    for (std::int32_t i = 0; i < Events().Count(); ++i)
        if (auto* sorted = dynamic_cast<TKSortedEvent*>(Events()[i])) sorted->MarkForSort();
}

TKMultiPassEventEntry::TKMultiPassEventEntry(TKEvent* Event, std::int32_t Pass, double Priority,
                                             const KMethod& Method) {
    FPass = Pass;
    FPriority = Priority;
    Join(Event, Method);
}

void TKMultiPassEventEntry::SetPass(std::int32_t Value) {
    if (Value == FPass) return;
    FPass = Value;
    for (std::int32_t i = 0; i < Events().Count(); ++i)
        if (auto* sorted = dynamic_cast<TKSortedEvent*>(Events()[i])) sorted->MarkForSort();
}

// ---------------------------------------------------------------- TKEvent

TKEvent::TKEvent() = default;

TKEvent::~TKEvent() { Clear(); }

void TKEvent::AddEntry(TKEventEntry* Entry) {
    FEntries.Add(Entry);
    if (FByReceiver) FileEntry(Entry);
}

void TKEvent::FileEntry(TKEventEntry* Entry) { FByReceiver->emplace(Entry->FKey, Entry); }

void TKEvent::UnfileEntry(TKEventEntry* Entry, const void* Key) {
    auto [first, last] = FByReceiver->equal_range(Key);
    for (auto it = first; it != last; ++it)
        if (it->second == Entry) {
            FByReceiver->erase(it);
            return;
        }
}

void TKEvent::Subscribe(const KMethod& Method) {
    if (!Method.Assigned()) return;
    Own(new TKEventEntry(this, Method));
}

void TKEvent::Unsubscribe(const KMethod& Method) {
    if (!Method.Assigned()) return;
    if (!FByReceiver && FEntries.Count() >= KIndexedFrom) {
        // Entries mostly leave last first (a closing patch): look at the
        // newest ones; only when the match stands further back is it worth
        // filing every entry.
        const std::int32_t stop = FEntries.Count() - KIndexedFrom;
        for (std::int32_t i = FEntries.Count() - 1; i >= stop; --i) {
            TKEventEntry* entry = FEntries[i];
            if (entry && entry->GetMethod() == Method) {
                Delete(i);
                return;
            }
        }
        FByReceiver = std::make_unique<std::unordered_multimap<const void*, TKEventEntry*>>();
        FByReceiver->reserve(static_cast<std::size_t>(FEntries.Count()));
        for (std::int32_t i = 0; i < FEntries.Count(); ++i)
            if (TKEventEntry* entry = FEntries[i]) FileEntry(entry);
    }
    if (FByReceiver) {
        // The last entry with that method: of the few filed under its
        // receiver, the one standing furthest back.
        std::int32_t last = -1;
        auto [first, end] = FByReceiver->equal_range(Method.Data);
        for (auto it = first; it != end; ++it)
            if (it->second->GetMethod() == Method) last = std::max(last, FEntries.LastIndexOf(it->second));
        if (last >= 0) Delete(last);
        return;
    }
    for (std::int32_t i = FEntries.Count() - 1; i >= 0; --i) {
        TKEventEntry* entry = FEntries[i];
        if (entry && entry->GetMethod() == Method) {
            Delete(i);
            return;
        }
    }
}

void TKEvent::RemoveEntry(TKEventEntry* Entry) {
    const std::int32_t index = IndexOfEntry(Entry);
    if (index >= 0) Delete(index);
}

void TKEvent::Delete(std::int32_t Index) {
    TKEventEntry* entry = FEntries[Index];
    if (entry && FByReceiver) UnfileEntry(entry, entry->FKey);
    if (entry && entry->IsOwnedByEvent()) delete entry;
    if (FCalling) {
        FEntries.Put(Index, nullptr);
        FHasHoles = true;
    } else {
        FEntries.RemoveAt(Index);
    }
}

void TKEvent::Clear() {
    for (std::int32_t i = FEntries.Count() - 1; i >= 0; --i) {
        TKEventEntry* entry = FEntries[i];
        // Blank the slot first: a freed entry must not be reachable while
        // the next one is freed.
        FEntries.Put(i, nullptr);
        if (entry && entry->IsOwnedByEvent()) delete entry;
    }
    FEntries.Clear();
    FByReceiver.reset();
    FHasHoles = false;
}

void TKEvent::Pack() {
    TKEventEntry** items = FEntries.Items();
    const std::int32_t count = FEntries.Count();
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (items[i]) items[kept++] = items[i];
    // Shrinking from the end clears the stale tail slots, one at a time and
    // without moving anything.
    FEntries.SetCount(kept);
    FHasHoles = false;
}

KMethod TKEvent::GetMethod(std::int32_t Index) const {
    TKEventEntry* entry = FEntries[Index];
    return entry ? entry->GetMethod() : KMethod();
}

std::int32_t TKEvent::IndexOfEntry(const TKEventEntry* Entry) const {
    if (!Entry) return -1;
    return FEntries.IndexOf(Entry);
}

std::int32_t TKEvent::IndexOfMethod(const KMethod& Method) const {
    if (!Method.Assigned()) return -1;
    for (std::int32_t i = FEntries.Count() - 1; i >= 0; --i) {
        TKEventEntry* entry = FEntries[i];
        if (entry && entry->GetMethod() == Method) return i;
    }
    return -1;
}

void TKEvent::DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) {
    if (FCalling) return;
    if (FHasHoles) Pack();
    {
        TKCallingScope calling(FCalling);
        try {
            // The count is read again before every entry: entries added by a
            // subscriber run in this same call.
            for (std::int32_t i = 0; i < FEntries.Count(); ++i)
                if (FEntries[i]) CallEntry(i, Sender, Value, Caller);
        } catch (const std::exception& e) {
            LogCallFailure(e, Caller);
        }
    }
    if (FHasHoles) Pack();
}

void TKEvent::CallEntry(std::int32_t Index, void* Sender, const TKVariant& Value,
                        const std::source_location& Caller) {
    // A copy: the subscriber may free its own entry (unsubscribing itself).
    const KMethod method = FEntries[Index]->GetMethod();
    if (!method.Assigned()) return;  // an alternative method that was never set
    try {
        method.Code(method.Data, Sender, Value);
    } catch (const std::exception& e) {
        LogEntryFailure(method, e, Caller);
    }
}

void TKEvent::LogEntryFailure(const KMethod& Method, const std::exception& E,
                              const std::source_location& Caller) {
    std::string where;
    const std::string caller = RoutineName(Caller);
    if (Method.Label && !caller.empty()) {
        where = caller + ": error occured in " + Method.Label;
    } else {
        where = "event.call: error occured in ";
        if (Method.ClassNameOf) where += Method.ClassNameOf(Method.Data);
    }
    EnsureLog();
    GLog->WarningFmt("[%s]: %s", where, E.what());
}

void TKEvent::LogCallFailure(const std::exception& E, const std::source_location& Caller) {
    std::string caller = RoutineName(Caller);
    if (caller.empty()) caller = "event.call";
    EnsureLog();
    GLog->WarningFmt("[%s]: %s", caller, E.what());
}

// ---------------------------------------------------------------- TKSortedEvent

void TKSortedEvent::AddEntry(TKEventEntry* Entry) {
    auto* entry = dynamic_cast<TKPriorityEventEntry*>(Entry);
    ZK_ASSERT(entry, "Event Entry must be a a descendant of TKPriorityEventEntry");
    TKEvent::AddEntry(Entry);
    entry->FId = GNextEntryId++;
    // Appended at the end, which is rarely its place in the order (a client
    // entry that comes back after its method was unassigned included).
    FNeedsSort = true;
}

void TKSortedEvent::Subscribe(const KMethod& Method) { SubscribeAt(0.0, Method); }

void TKSortedEvent::SubscribeAt(double Priority, const KMethod& Method) {
    if (!Method.Assigned()) return;
    Own(new TKPriorityEventEntry(this, Priority, Method));
}

bool TKSortedEvent::Before(const TKPriorityEventEntry* A, const TKPriorityEventEntry* B) {
    const double a = A->GetPriority();
    const double b = B->GetPriority();
    // A strict order even with NaN priorities, which count as the lowest.
    const bool aNaN = std::isnan(a);
    const bool bNaN = std::isnan(b);
    if (aNaN != bNaN) return bNaN;
    if (!aNaN && a != b) return a > b;
    return A->GetId() < B->GetId();
}

void TKSortedEvent::Sort() {
    if (FCalling) return;
    if (FHasHoles) Pack();
    FNeedsSort = false;
    if (FEntries.Count() <= 1) return;
    TKEventEntry** items = FEntries.Items();
    std::sort(items, items + FEntries.Count(), [](TKEventEntry* A, TKEventEntry* B) {
        return Before(static_cast<TKPriorityEventEntry*>(A), static_cast<TKPriorityEventEntry*>(B));
    });
}

void TKSortedEvent::DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) {
    if (FCalling) return;
    if (FHasHoles) Pack();
    if (FNeedsSort) Sort();
    TKEvent::DoCall(Sender, Value, Caller);
}

// ---------------------------------------------------------------- TKMultiPassSortedEvent

TKMultiPassSortedEvent::TKMultiPassSortedEvent() = default;

TKMultiPassSortedEvent::~TKMultiPassSortedEvent() = default;

void TKMultiPassSortedEvent::AddEntry(TKEventEntry* Entry) {
    ZK_ASSERT(dynamic_cast<TKMultiPassEventEntry*>(Entry),
              "Event Entry must be a a descendant of TKMultiPassEventEntry");
    TKSortedEvent::AddEntry(Entry);
}

void TKMultiPassSortedEvent::Subscribe(const KMethod& Method) { SubscribeInPass(0, 0.0, Method); }

void TKMultiPassSortedEvent::SubscribeAt(double Priority, const KMethod& Method) {
    SubscribeInPass(0, Priority, Method);
}

void TKMultiPassSortedEvent::SubscribeInPass(std::int32_t Pass, double Priority, const KMethod& Method) {
    if (!Method.Assigned()) return;
    Own(new TKMultiPassEventEntry(this, Pass, Priority, Method));
}

void TKMultiPassSortedEvent::Sort() {
    if (FCalling) return;
    if (FHasHoles) Pack();
    FNeedsSort = false;
    if (FEntries.Count() <= 1) return;
    TKEventEntry** items = FEntries.Items();
    std::sort(items, items + FEntries.Count(), [](TKEventEntry* A, TKEventEntry* B) {
        auto* a = static_cast<TKMultiPassEventEntry*>(A);
        auto* b = static_cast<TKMultiPassEventEntry*>(B);
        if (a->GetPass() != b->GetPass()) return a->GetPass() < b->GetPass();
        return Before(a, b);
    });
}

void TKMultiPassSortedEvent::DoCall(void* Sender, const TKVariant& Value,
                                    const std::source_location& Caller) {
    if (FCalling) return;
    if (FHasHoles) Pack();
    if (FNeedsSort) Sort();
    {
        TKCallingScope calling(FCalling);
        try {
            if (FEntries.Count() > 0) {
                FCurrentPass = static_cast<TKMultiPassEventEntry*>(FEntries[0])->GetPass();
                OnPassBegin.Call(this, TKVariant(FCurrentPass), Caller);
                for (std::int32_t i = 0; i < FEntries.Count(); ++i) {
                    auto* entry = static_cast<TKMultiPassEventEntry*>(FEntries[i]);
                    if (!entry) continue;
                    if (entry->GetPass() != FCurrentPass) {
                        OnPassEnd.Call(this, TKVariant(FCurrentPass), Caller);
                        FCurrentPass = entry->GetPass();
                        OnPassBegin.Call(this, TKVariant(FCurrentPass), Caller);
                    }
                    CallEntry(i, Sender, Value, Caller);
                }
                OnPassEnd.Call(this, TKVariant(FCurrentPass), Caller);
            }
        } catch (const std::exception& e) {
            LogCallFailure(e, Caller);
        }
    }
    if (FHasHoles) Pack();
}

// ---------------------------------------------------------------- start-up check

namespace {

struct TKCheckCounter {
    std::int32_t Count = 0;
    void Add100(void*, const TKVariant&) { Count += 100; }
    void Add10(void*, const TKVariant&) { Count += 10; }
    void Add1(void*, const TKVariant&) { Count += 1; }
};

}  // namespace

void CheckEvents() {
    TKEvent event;
    TKCheckCounter a;
    TKCheckCounter b;
    const KMethod b100 = KMethod::Of<&TKCheckCounter::Add100>(&b);
    const KMethod b10 = KMethod::Of<&TKCheckCounter::Add10>(&b);
    event.Subscribe(b100);
    event.Subscribe(b10);
    event.Subscribe(b100);
    event.Subscribe(b100);
    event.Subscribe(KMethod::Of<&TKCheckCounter::Add1>(&b));
    event.Subscribe(KMethod::Of<&TKCheckCounter::Add100>(&a));
    ZK_ASSERT(event.GetCount() == 6, "subscribe problem");
    event.Call(nullptr);
    ZK_ASSERT(b.Count == 311 && a.Count == 100, "event not called correctly");
    event.Unsubscribe(KMethod());
    ZK_ASSERT(event.GetCount() == 6, "unsubscribe nil had side effect");
    event.Subscribe(KMethod());
    ZK_ASSERT(event.GetCount() == 6, "subscribe nil had side effect");
    event.Unsubscribe(b10);
    ZK_ASSERT(event.GetCount() == 5, "unsubscribe problem with unique entry");
    event.Unsubscribe(b100);
    ZK_ASSERT(event.GetCount() == 4, "unsubscribe problem with multiple entry");
    b.Count = 0;
    event.Call(nullptr);
    ZK_ASSERT(b.Count == 201, "event not called correctly");
    event.Unsubscribe(b10);
    ZK_ASSERT(event.GetCount() == 4, "deleting nonexistent callback had side effect");
    event.Clear();
    ZK_ASSERT(event.GetCount() == 0, "event not empty after clear");
}

}  // namespace zarn
