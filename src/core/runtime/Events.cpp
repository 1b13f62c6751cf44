#include "core/runtime/Events.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "core/runtime/Log.h"
#include "utils/Errors.h"
#include "utils/MemoryAccount.h"

namespace zarn {

namespace {

std::int64_t GNextEntryId = 0;

// "void zarn::TKMainLoop::Tick()" -> "TKMainLoop.Tick"; "" when there is nothing to name.
// The compilers spell a routine differently where it is not plain: an
// anonymous namespace ("{anonymous}", "(anonymous namespace)"), the arguments
// of a class template ("TKList<T>", "TKList<int>"), a lambda
// ("F()::<lambda()>", "F()::(anonymous class)::operator()()"). Namespaces
// without a name and template arguments are left out, and a lambda is named
// by its routine, so the log reads the same whichever compiled the program.
std::string RoutineName(const std::source_location& Caller) {
    std::string name = Caller.function_name() ? Caller.function_name() : "";
    for (const std::string_view anonymous : {"{anonymous}::", "(anonymous namespace)::"}) {
        for (auto at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous, at))
            name.erase(at, anonymous.size());
    }
    const auto paren = name.find('(');
    if (paren != std::string::npos) name.resize(paren);
    std::string plain;
    int depth = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // "operator<", "operator<<" and "operator<=>" open no argument list.
        const bool operatorName = depth == 0 && std::string_view(plain).ends_with("operator");
        if (c == '<' && !operatorName) {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            plain += c;
            if (operatorName) {
                while (i + 1 < name.size() && (name[i + 1] == '<' || name[i + 1] == '=' || name[i + 1] == '>'))
                    plain += name[++i];
            }
        }
    }
    name = std::move(plain);
    const auto blank = name.rfind(' ');
    if (blank != std::string::npos) name.erase(0, blank + 1);
    if (name.rfind("zarn::", 0) == 0) name.erase(0, 6);
    for (std::size_t at = name.find("::"); at != std::string::npos; at = name.find("::", at + 1))
        name.replace(at, 2, ".");
    return name;
}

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

namespace {

// Memory for blocks of a header and slots behind it; realloc keeps the
// contents (both are plain data).
void* ResizeBlock(void* Block, std::size_t Bytes) {
    void* result = std::realloc(Block, Bytes);
    if (!result) throw std::bad_alloc();
    return result;
}

}  // namespace

TKEventEntry::TKEventEntry(TKEvent* Event, const KMethod& Method) { Join(Event, Method); }

void TKEventEntry::Join(TKEvent* Event, const KMethod& Method) {
    if (Event) AddToEvent(Event);
    SetMethod(Method);
}

TKEventEntry::~TKEventEntry() {
    // An owned entry is freed by its event, which has already let go of it.
    if (!IsOwnedByEvent()) TKEventEntry::SetMethod(KMethod());
    if (TKExtra* extra = Extra()) delete extra->Other;
    std::free(Extra());
}

KMethod TKEventEntry::GetAlternativeMethod() const {
    if (UsesAlternative()) return FMethod;
    if (const TKExtra* extra = Extra(); extra && extra->Other) return *extra->Other;
    return const_cast<TKEventEntry*>(this)->DefaultAlternative();
}

TKEventEntry::TKExtra* TKEventEntry::EnsureExtra() {
    if (TKExtra* extra = Extra()) return extra;
    // Room for a second event: a client entry in two events (a node in its
    // patch and the factory) needs nothing more.
    constexpr std::int32_t capacity = 1;
    auto* extra = static_cast<TKExtra*>(ResizeBlock(nullptr, sizeof(TKExtra) + capacity * sizeof(TKEvent*)));
    new (extra) TKExtra();
    extra->MoreCapacity = capacity;
    FExtraBits |= reinterpret_cast<std::uintptr_t>(extra);
    return extra;
}

KMethod& TKEventEntry::EnsureOther() {
    TKExtra* extra = EnsureExtra();
    if (!extra->Other) extra->Other = new KMethod(DefaultAlternative());
    return *extra->Other;
}

void TKEventEntry::Refile(const void* OldKey) {
    const TKEntryEvents events = Events();
    for (std::int32_t i = 0; i < events.Count(); ++i) {
        TKEvent* event = events[i];
        if (!event->ByReceiver()) continue;
        event->UnfileEntry(this, OldKey);
        event->FileEntry(this);
    }
}

void TKEventEntry::SetCurrentMethod(const KMethod& Value, bool Member) {
    const void* old = FMethod.Data;
    FMethod = Value;
    if (Member && Value.Data != old) Refile(old);
}

void TKEventEntry::SetMethod(const KMethod& Value) {
    const bool was = GetNormalMethod().Assigned();
    const bool now = Value.Assigned();
    const TKEntryEvents events = Events();
    if (now && !was) {
        for (std::int32_t i = 0; i < events.Count(); ++i) events[i]->AddEntry(this);
    }
    if (UsesAlternative())
        *Extra()->Other = Value;
    else
        SetCurrentMethod(Value, was || now);
    if (was && !now) {
        // Last thing done: removing an owned entry from its event frees it.
        for (std::int32_t i = events.Count() - 1; i >= 0; --i) {
            TKEvent* event = events[i];
            if (IsOwnedByEvent()) {
                event->RemoveEntry(this);
                return;
            }
            event->RemoveEntry(this);
        }
    }
}

void TKEventEntry::SetAlternativeMethod(const KMethod& Value) {
    if (UsesAlternative()) {
        SetCurrentMethod(Value, Extra()->Other->Assigned());
        return;
    }
    // Nothing to keep for an entry that never had an alternative method.
    if (!Value.Assigned() && !(Extra() && Extra()->Other) && !DefaultAlternative().Assigned()) return;
    EnsureOther() = Value;
}

void TKEventEntry::UseAlternative(bool Value) {
    if (Value == UsesAlternative()) return;
    KMethod& other = EnsureOther();
    const bool member = GetNormalMethod().Assigned();
    const KMethod next = other;
    other = FMethod;
    SetFlag(KUsesAlternativeBit, Value);
    SetCurrentMethod(next, member);
}

void TKEventEntry::AddToEvent(TKEvent* Event) {
    if (!FEvent) {
        FEvent = Event;
    } else {
        TKExtra* extra = EnsureExtra();
        if (extra->MoreCount == extra->MoreCapacity) {
            // Doubling: an entry is in a handful of events at most (a node
            // in the factory's event and those of its nested patches).
            const std::int32_t capacity = extra->MoreCapacity * 2;
            extra = static_cast<TKExtra*>(ResizeBlock(extra, sizeof(TKExtra) + capacity * sizeof(TKEvent*)));
            extra->MoreCapacity = capacity;
            FExtraBits = (FExtraBits & KFlagBits) | reinterpret_cast<std::uintptr_t>(extra);
        }
        extra->More()[extra->MoreCount++] = Event;
    }
    if (GetNormalMethod().Assigned()) Event->AddEntry(this);
}

std::int32_t TKEntryEvents::IndexOf(const TKEvent* Event) const {
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i)
        if (Get(i) == Event) return i;
    return -1;
}

void TKEventEntry::RemoveFromEvent(TKEvent* Event) {
    const std::int32_t index = Events().IndexOf(Event);
    if (index >= 0) {
        TKExtra* extra = Extra();
        const std::int32_t more = extra ? extra->MoreCount : 0;
        // The later events move down one place, the second one into the first.
        if (index == 0) FEvent = more > 0 ? extra->More()[0] : nullptr;
        if (more > 0) {
            TKEvent** items = extra->More();
            const std::int32_t from = index == 0 ? 0 : index - 1;
            std::copy(items + from + 1, items + more, items + from);
            --extra->MoreCount;
        }
    }
    // Last thing done: removing an owned entry from its event frees it.
    if (GetNormalMethod().Assigned()) Event->RemoveEntry(this);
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
    const TKEntryEvents events = Events();
    for (std::int32_t i = 0; i < events.Count(); ++i)
        if (auto* sorted = dynamic_cast<TKSortedEvent*>(events[i]->AsCustom())) sorted->MarkForSort();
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
    const TKEntryEvents events = Events();
    for (std::int32_t i = 0; i < events.Count(); ++i)
        if (auto* sorted = dynamic_cast<TKSortedEvent*>(events[i]->AsCustom())) sorted->MarkForSort();
}

// ---------------------------------------------------------------- TKEvent

// Every pin and node carries a dozen events, nearly all of them never subscribed.
static_assert(sizeof(TKEvent) == sizeof(void*), "a plain event is one word");

TKEvent::~TKEvent() { Clear(); }

TKCustomEvent* TKEvent::AsCustom() { return (FState & KCustomBit) ? static_cast<TKCustomEvent*>(this) : nullptr; }

void TKEvent::AddCustomEntry(TKEventEntry* Entry) { static_cast<TKCustomEvent*>(this)->AddEntry(Entry); }

void TKEvent::SubscribeCustom(const KMethod& Method) { static_cast<TKCustomEvent*>(this)->Subscribe(Method); }

void TKEvent::CallCustom(void* Sender, const TKVariant& Value, const std::source_location& Caller) {
    static_cast<TKCustomEvent*>(this)->DoCall(Sender, Value, Caller);
}

void TKEvent::PutSlot(std::int32_t Index, TKEventEntry* Entry) {
    // The flags live in the low bits of entry and block addresses.
    static_assert(alignof(TKEventEntry) > KFlagBits && alignof(std::max_align_t) > KFlagBits);
    if (FState & KBodyBit)
        Body()->Items()[Index] = Entry;
    else
        FState = (FState & KFlagBits) | reinterpret_cast<std::uintptr_t>(Entry);
}

void TKEvent::BlankSlot(std::int32_t Index) {
    if (FState & KBodyBit) {
        Body()->Items()[Index] = nullptr;
        Body()->Holes = true;
    } else {
        FState = (FState & KFlagBits) | KBlankSlot;
    }
}

TKEvent::TKBody* TKEvent::Grow() {
    TKBody* body = (FState & KBodyBit) ? Body() : nullptr;
    if (body && body->Count < body->Capacity) return body;
    const std::int32_t capacity = NextListCapacity(body ? body->Capacity : 0);
    if (capacity > KMaxListSize) detail::RaiseListError("List capacity out of bounds (%d)", capacity);
    const std::size_t bytes = sizeof(TKBody) + static_cast<std::size_t>(capacity) * sizeof(TKEventEntry*);
    if (body) {
        body = static_cast<TKBody*>(ResizeBlock(body, bytes));
    } else {
        // The single slot (an entry, or a blank left during a call) becomes
        // the first of the block.
        const std::int32_t count = GetCount();
        TKEventEntry* single = GetEntry(0);
        body = static_cast<TKBody*>(ResizeBlock(nullptr, bytes));
        body->Count = count;
        body->ByReceiver = nullptr;
        body->Holes = count > 0 && !single;
        body->Items()[0] = single;
    }
    body->Capacity = capacity;
    FState = (FState & KFlagBits) | KBodyBit | reinterpret_cast<std::uintptr_t>(body);
    return body;
}

void TKEvent::AddPlainEntry(TKEventEntry* Entry) {
    if (GetCount() == 0 && !(FState & KBodyBit)) {
        PutSlot(0, Entry);
        return;
    }
    TKBody* body = Grow();
    body->Items()[body->Count++] = Entry;
    if (body->ByReceiver) FileEntry(Entry);
}

void TKEvent::FileEntry(TKEventEntry* Entry) { ByReceiver()->emplace(Entry->FMethod.Data, Entry); }

void TKEvent::UnfileEntry(TKEventEntry* Entry, const void* Key) {
    TKReceiverIndex* index = ByReceiver();
    auto [first, last] = index->equal_range(Key);
    for (auto it = first; it != last; ++it)
        if (it->second == Entry) {
            index->erase(it);
            return;
        }
}

void TKEvent::AddOwned(TKEventEntry* Entry, const KMethod& Method) {
    Entry->FMethod = Method;
    Entry->FEvent = this;
    try {
        AddEntry(Entry);
    } catch (...) {
        // Not owned yet: taken out again if it got in, then freed as an
        // entry of no event.
        RemoveEntry(Entry);
        Entry->FEvent = nullptr;
        delete Entry;
        throw;
    }
    Entry->SetFlag(TKEventEntry::KOwnedBit, true);
}

void TKEvent::SubscribePlain(const KMethod& Method) {
    if (!Method.Assigned()) return;
    AddOwned(new TKEventEntry(nullptr, KMethod()), Method);
}

void TKEvent::Unsubscribe(const KMethod& Method) {
    if (!Method.Assigned()) return;
    const std::int32_t count = GetCount();
    if (!ByReceiver() && count >= KIndexedFrom) {
        // Entries mostly leave last first (a closing patch): look at the
        // newest ones; only when the match stands further back is it worth
        // filing every entry.
        TKEventEntry** items = Body()->Items();
        const std::int32_t stop = count - KIndexedFrom;
        for (std::int32_t i = count - 1; i >= stop; --i) {
            TKEventEntry* entry = items[i];
            if (entry && entry->GetMethod() == Method) {
                Delete(i);
                return;
            }
        }
        // Unsubscribing runs in destructors, where a failed allocation ends
        // the program: without memory for the index, the entry is looked for
        // among all of them below.
        if (auto* index = new (std::nothrow) TKReceiverIndex()) {
            Body()->ByReceiver = index;
            try {
                index->reserve(static_cast<std::size_t>(count));
                for (std::int32_t i = 0; i < count; ++i)
                    if (TKEventEntry* entry = items[i]) FileEntry(entry);
            } catch (const std::bad_alloc&) {
                Body()->ByReceiver = nullptr;
                delete index;
            }
        }
    }
    if (TKReceiverIndex* index = ByReceiver()) {
        // The last entry with that method: of the few filed under its
        // receiver, the one standing furthest back.
        TKEventEntry** items = Body()->Items();
        std::int32_t last = -1;
        auto [first, end] = index->equal_range(Method.Data);
        for (auto it = first; it != end; ++it) {
            if (!(it->second->GetMethod() == Method)) continue;
            for (std::int32_t i = count - 1; i > last; --i)
                if (items[i] == it->second) {
                    last = i;
                    break;
                }
        }
        if (last >= 0) Delete(last);
        return;
    }
    const std::int32_t index = IndexOfMethod(Method);
    if (index >= 0) Delete(index);
}

void TKEvent::RemoveEntry(TKEventEntry* Entry) {
    const std::int32_t index = IndexOfEntry(Entry);
    if (index >= 0) Delete(index);
}

void TKEvent::Delete(std::int32_t Index) {
    TKEventEntry* entry = GetEntry(Index);
    if (entry && ByReceiver()) UnfileEntry(entry, entry->FMethod.Data);
    if (entry && entry->IsOwnedByEvent()) delete entry;
    if (IsCalling()) {
        BlankSlot(Index);
    } else if (FState & KBodyBit) {
        TKBody* body = Body();
        TKEventEntry** items = body->Items();
        std::copy(items + Index + 1, items + body->Count, items + Index);
        --body->Count;
    } else {
        PutSlot(0, nullptr);
    }
}

void TKEvent::Clear() {
    for (std::int32_t i = GetCount() - 1; i >= 0; --i) {
        TKEventEntry* entry = GetEntry(i);
        // Blank the slot first: a freed entry must not be reachable while
        // the next one is freed.
        PutSlot(i, nullptr);
        if (entry && entry->IsOwnedByEvent()) delete entry;
    }
    if (FState & KBodyBit) {
        // A call in progress reads the slots through FState only, and finds none.
        delete Body()->ByReceiver;
        std::free(Body());
    }
    FState &= KFlagBits & ~KBodyBit;
}

void TKEvent::Pack() {
    if (FState & KBodyBit) {
        TKBody* body = Body();
        TKEventEntry** items = body->Items();
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < body->Count; ++i)
            if (items[i]) items[kept++] = items[i];
        body->Count = kept;
        body->Holes = false;
    } else if ((FState & ~KFlagBits) == KBlankSlot) {
        // A single blank slot is simply gone.
        FState &= KFlagBits;
    }
}

KMethod TKEvent::GetMethod(std::int32_t Index) const {
    TKEventEntry* entry = GetEntry(Index);
    return entry ? entry->GetMethod() : KMethod();
}

std::int32_t TKEvent::IndexOfEntry(const TKEventEntry* Entry) const {
    if (!Entry) return -1;
    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i)
        if (GetEntry(i) == Entry) return i;
    return -1;
}

std::int32_t TKEvent::IndexOfMethod(const KMethod& Method) const {
    if (!Method.Assigned()) return -1;
    for (std::int32_t i = GetCount() - 1; i >= 0; --i) {
        TKEventEntry* entry = GetEntry(i);
        if (entry && entry->GetMethod() == Method) return i;
    }
    return -1;
}

void TKEvent::DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) {
    if (IsCalling()) return;
    if (HasHoles()) Pack();
    {
        TKCallingScope calling(*this);
        try {
            // The count is read again before every entry: entries added by a
            // subscriber run in this same call.
            for (std::int32_t i = 0; i < GetCount(); ++i)
                if (GetEntry(i)) CallEntry(i, Sender, Value, Caller);
        } catch (const std::exception& e) {
            LogCallFailure(e, Caller);
        }
    }
    if (HasHoles()) Pack();
}

void TKEvent::CallEntry(std::int32_t Index, void* Sender, const TKVariant& Value,
                        const std::source_location& Caller) {
    // A copy: the subscriber may free its own entry (unsubscribing itself).
    const KMethod method = GetEntry(Index)->GetMethod();
    if (!method.Assigned()) return;  // an alternative method that was never set
    try {
        method.Code(method.Data, Sender, Value);
    } catch (const std::exception& e) {
        // The entry, when it is still there (a subscriber may have left).
        TKEventEntry* entry = Index < GetCount() ? GetEntry(Index) : nullptr;
        if (entry && !(entry->GetMethod() == method)) entry = nullptr;
        LogEntryFailure(entry, method, e, Caller);
    }
}

void TKEvent::LogEntryFailure(TKEventEntry* Entry, const KMethod& Method, const std::exception& E,
                              const std::source_location& Caller) {
    // As LogCallFailure: without memory for the line, the line is lost.
    try {
        std::string where;
        const std::string caller = RoutineName(Caller);
        if (Method.Label && !caller.empty()) {
            where = caller + ": error occured in " + Method.Label;
        } else {
            where = "event.call: error occured in ";
            if (Method.ClassNameOf) where += Method.ClassNameOf(Method.Data);
        }
        const bool heap = dynamic_cast<const std::bad_alloc*>(&E);
        if (Entry && Entry->TakeFailure("[" + where + "]: " + (heap ? "out of memory" : E.what()), E)) return;
        EnsureLog();
        // A subscriber refused its storage meets it again every frame: said
        // once, counted after, as a node's refusals.
        std::optional<TKRepeatedLines> repeated;
        if ((heap || dynamic_cast<const EKStorageTooLarge*>(&E)) && Method.Data) repeated.emplace(Method.Data);
        GLog->WarningFmt("[%s]: %s", where, heap ? "out of memory" : E.what());
    } catch (const std::bad_alloc&) {
    }
}

void TKEvent::LogCallFailure(const std::exception& E, const std::source_location& Caller) {
    // Called while a failure is handled: one that ran out of memory may leave
    // none for the line, which is then lost rather than ending the program.
    try {
        std::string caller = RoutineName(Caller);
        if (caller.empty()) caller = "event.call";
        EnsureLog();
        GLog->WarningFmt("[%s]: %s", caller, dynamic_cast<const std::bad_alloc*>(&E) ? "out of memory" : E.what());
    } catch (const std::bad_alloc&) {
    }
}

// ---------------------------------------------------------------- TKSortedEvent

void TKSortedEvent::AddEntry(TKEventEntry* Entry) {
    auto* entry = dynamic_cast<TKPriorityEventEntry*>(Entry);
    ZK_ASSERT(entry, "Event Entry must be a a descendant of TKPriorityEventEntry");
    AddPlainEntry(Entry);
    entry->FId = GNextEntryId++;
    // Appended at the end, which is rarely its place in the order (a client
    // entry that comes back after its method was unassigned included).
    FNeedsSort = true;
}

void TKSortedEvent::Subscribe(const KMethod& Method) { SubscribeAt(0.0, Method); }

void TKSortedEvent::SubscribeAt(double Priority, const KMethod& Method) {
    if (!Method.Assigned()) return;
    AddOwned(new TKPriorityEventEntry(nullptr, Priority, KMethod()), Method);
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
    if (IsCalling()) return;
    if (HasHoles()) Pack();
    FNeedsSort = false;
    if (GetCount() <= 1) return;
    TKEventEntry** items = BlockItems();
    std::sort(items, items + GetCount(), [](TKEventEntry* A, TKEventEntry* B) {
        return Before(static_cast<TKPriorityEventEntry*>(A), static_cast<TKPriorityEventEntry*>(B));
    });
}

void TKSortedEvent::DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) {
    if (IsCalling()) return;
    if (HasHoles()) Pack();
    if (FNeedsSort) Sort();
    TKEvent::DoCall(Sender, Value, Caller);
}

// ---------------------------------------------------------------- TKMultiPassSortedEvent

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
    AddOwned(new TKMultiPassEventEntry(nullptr, Pass, Priority, KMethod()), Method);
}

void TKMultiPassSortedEvent::Sort() {
    if (IsCalling()) return;
    if (HasHoles()) Pack();
    FNeedsSort = false;
    if (GetCount() <= 1) return;
    TKEventEntry** items = BlockItems();
    std::sort(items, items + GetCount(), [](TKEventEntry* A, TKEventEntry* B) {
        auto* a = static_cast<TKMultiPassEventEntry*>(A);
        auto* b = static_cast<TKMultiPassEventEntry*>(B);
        if (a->GetPass() != b->GetPass()) return a->GetPass() < b->GetPass();
        return Before(a, b);
    });
}

void TKMultiPassSortedEvent::DoCall(void* Sender, const TKVariant& Value,
                                    const std::source_location& Caller) {
    if (IsCalling()) return;
    if (HasHoles()) Pack();
    if (FNeedsSort) Sort();
    {
        TKCallingScope calling(*this);
        try {
            if (GetCount() > 0) {
                FCurrentPass = static_cast<TKMultiPassEventEntry*>(GetEntry(0))->GetPass();
                OnPassBegin.Call(this, TKVariant(FCurrentPass), Caller);
                for (std::int32_t i = 0; i < GetCount(); ++i) {
                    auto* entry = static_cast<TKMultiPassEventEntry*>(GetEntry(i));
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
    if (HasHoles()) Pack();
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
