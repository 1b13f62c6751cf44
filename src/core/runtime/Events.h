// Events: ordered lists of subscriptions through which objects notify each other.
//
//   TKEvent                 calls its subscribers in subscription order;
//   TKSortedEvent           by priority (higher first), then subscription order;
//   TKMultiPassSortedEvent  groups them into numbered passes (ascending) and fires
//                           OnPassBegin / OnPassEnd around each pass.
//
// A subscriber is a KMethod, a (function, receiver) pair called with
// (Sender, Value). Sender is the firing object as a void*: each event documents
// the type it fires with, and subscribers cast back to exactly that type.
// Value is a TKVariant: empty, an integer, a floating-point number or a string.
//
//     class TKFoo {
//     public:
//         void HandleTick(void* Sender, const TKVariant& Value);
//     };
//     Event.Subscribe(ZK_METHOD(Foo, TKFoo, HandleTick));   // labelled "TKFoo.HandleTick"
//     Event.Subscribe(KMethod::Of<&TKFoo::HandleTick>(Foo)); // same pair, no label
//     Event.Call(this);                                     // empty value
//     Event.Call(this, TKVariant(3));
//
// Rules callers rely on:
// - Subscribing the same method twice calls it twice; Unsubscribe removes the
//   last matching entry, one per call. Unassigned methods have no effect.
// - Removing a subscriber while the event calls only blanks its slot: the rest
//   still run in this call; the list is packed before or after the next call.
// - Entries added during a call run at the end of that same call (a sorted
//   event sorts them into place at its next call).
// - Calling an event from inside one of its own subscribers does nothing.
// - A subscriber's EKError never leaves Call: it is logged as a warning
//   "[%s]: %s" ("event.call: error occured in <receiver class>", message; or
//   "<calling routine>: error occured in <label>" when the method has a label)
//   and the next subscriber runs.
// - GUI thread only; nothing is locked.
// - Call allocates nothing; KMethod is three words and a class-name hook.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <variant>

#include "core/runtime/Lists.h"

namespace zarn {

// The value an event is fired with: empty, an integer, a float or a string.
class TKVariant {
public:
    TKVariant() = default;
    // Any integer (a bool gives 0 or 1) is held as a 64-bit integer.
    template <typename T>
    requires std::is_integral_v<T> TKVariant(T Value) : FValue(static_cast<std::int64_t>(Value)) {}  // NOLINT
    template <typename T>
    requires std::is_floating_point_v<T> TKVariant(T Value) : FValue(static_cast<double>(Value)) {}  // NOLINT
    TKVariant(std::string Value) : FValue(std::move(Value)) {}                                       // NOLINT
    TKVariant(const char* Value) : FValue(std::string(Value ? Value : "")) {}                        // NOLINT

    bool IsEmpty() const { return std::holds_alternative<std::monostate>(FValue); }
    bool IsInteger() const { return std::holds_alternative<std::int64_t>(FValue); }
    bool IsFloat() const { return std::holds_alternative<double>(FValue); }
    bool IsString() const { return std::holds_alternative<std::string>(FValue); }

    // The integer (a float is truncated; empty and strings give 0).
    std::int64_t AsInteger() const;
    // The number (empty and strings give 0).
    double AsFloat() const;
    // The string ("" unless it is one).
    const std::string& AsString() const;

    bool operator==(const TKVariant& Other) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string> FValue;
};

// The signature every subscribed routine is called through.
using KEventThunk = void (*)(void* Receiver, void* Sender, const TKVariant& Value);

// A method reference: (function, receiver). Unassigned when Code is null. Two
// references are equal when both Code and Data are equal; Label and ClassNameOf
// only serve failure texts and take no part in equality.
struct KMethod {
    KEventThunk Code = nullptr;
    void* Data = nullptr;
    // The routine's name ("TKPin.HandleChange"), or null.
    const char* Label = nullptr;
    // The receiver's class name (its dynamic class when it is polymorphic), or null.
    std::string (*ClassNameOf)(void* Receiver) = nullptr;

    constexpr KMethod() = default;
    constexpr KMethod(KEventThunk ACode, void* AData, const char* ALabel = nullptr)
        : Code(ACode), Data(AData), Label(ALabel) {}

    bool Assigned() const { return Code != nullptr; }
    friend bool operator==(const KMethod& A, const KMethod& B) {
        return A.Code == B.Code && A.Data == B.Data;
    }

    // KMethod::Of<&TKFoo::Handle>(Foo): the member function
    // void TKFoo::Handle(void* Sender, const TKVariant& Value) on Foo.
    template <auto M, typename T>
    static KMethod Of(T* Receiver, const char* Label = nullptr);
};

// Demangled class name of a type, without the "zarn::" namespace.
std::string KClassName(const std::type_info& Info);

namespace detail {
template <typename T, auto M>
void MethodThunk(void* Receiver, void* Sender, const TKVariant& Value) {
    (static_cast<T*>(Receiver)->*M)(Sender, Value);
}
template <typename T>
std::string ReceiverClassName(void* Receiver) {
    if constexpr (std::is_polymorphic_v<T>) {
        if (Receiver) return KClassName(typeid(*static_cast<T*>(Receiver)));
    }
    return KClassName(typeid(T));
}
}  // namespace detail

template <auto M, typename T>
KMethod KMethod::Of(T* Receiver, const char* ALabel) {
    KMethod m(&detail::MethodThunk<T, M>, static_cast<void*>(Receiver), ALabel);
    m.ClassNameOf = &detail::ReceiverClassName<T>;
    return m;
}

// ZK_METHOD(Foo, TKFoo, HandleTick): the method TKFoo::HandleTick on Foo,
// labelled "TKFoo.HandleTick" for failure texts.
#define ZK_METHOD(Receiver, Class, Method) \
    (::zarn::KMethod::Of<&Class::Method, Class>((Receiver), #Class "." #Method))

class TKEvent;
class TKEventEntry;

// The events an entry has been placed in, in the order it joined them:
// Events().Count(), Events().Get(i), Events().IndexOf(Event). A view on the
// entry, valid while the entry lives and its events do not change.
class TKEntryEvents {
public:
    std::int32_t Count() const;
    TKEvent* Get(std::int32_t Index) const;
    TKEvent* operator[](std::int32_t Index) const { return Get(Index); }
    // First index holding Event; -1 when absent.
    std::int32_t IndexOf(const TKEvent* Event) const;

private:
    friend class TKEventEntry;
    explicit TKEntryEvents(const TKEventEntry* AEntry) : FEntry(AEntry) {}
    const TKEventEntry* FEntry;
};

// One subscription. Owned entries are created by Subscribe, SubscribeAt and
// SubscribeInPass and freed by their event. Client entries are created and
// freed by their owner and may sit in several events at once; a client entry
// leaves every event when it is destroyed or its method becomes unassigned,
// and must leave an event before that event is destroyed.
//
// An entry holds the method its events call and the first event it was placed
// in. What only some entries need (a second event and more, an alternative
// method that was set or put to use) lives in a block of its own, made the
// first time it is needed: an owned entry is the method, its event and two
// words. A class whose alternative method is one of its own (a node's timed
// call) answers it from DefaultAlternative, so its entries need no block
// until the alternative is used.
class TKEventEntry {
public:
    // Places the entry in Event (when not null) and sets Method: the entry is in
    // its events while its normal method is assigned.
    TKEventEntry(TKEvent* Event, const KMethod& Method);
    virtual ~TKEventEntry();
    TKEventEntry(const TKEventEntry&) = delete;
    TKEventEntry& operator=(const TKEventEntry&) = delete;

    // Sets the normal method; a change of assignedness adds the entry to (or
    // removes it from) all its events.
    virtual void SetMethod(const KMethod& Value);
    // The alternative (timed) method; membership does not change.
    void SetAlternativeMethod(const KMethod& Value);
    // The alternative method an entry has until one is set: none here.
    virtual KMethod DefaultAlternative() { return KMethod(); }
    // A call of the entry failed; Line says where and why ("[caller: error
    // occured in method]: reason"). An entry whose subscriber has its own
    // path for failures (a node's frame work) takes it there and answers
    // true; otherwise the event logs the line.
    virtual bool TakeFailure(const std::string& /*Line*/, const std::exception& /*E*/) { return false; }
    // Switches the current method between the normal and the alternative one.
    void UseAlternative(bool Value);
    void AddToEvent(TKEvent* Event);
    void RemoveFromEvent(TKEvent* Event);

    // The method events call.
    const KMethod& GetMethod() const { return FMethod; }
    const KMethod& GetNormalMethod() const { return UsesAlternative() ? *Extra()->Other : FMethod; }
    KMethod GetAlternativeMethod() const;
    bool UsesAlternative() const { return (FExtraBits & KUsesAlternativeBit) != 0; }
    bool IsOwnedByEvent() const { return (FExtraBits & KOwnedBit) != 0; }
    // The events this entry has been placed in.
    TKEntryEvents Events() const { return TKEntryEvents(this); }

protected:
    // For subclasses that must place themselves only once their own
    // constructor runs (a sorted event checks the entry's class): construct
    // empty, then Join.
    TKEventEntry() = default;
    void Join(TKEvent* Event, const KMethod& Method);

private:
    friend class TKEvent;
    friend class TKEntryEvents;
    // The rarely needed part: the events after the first, stored behind the
    // header, and the method that is not current (the alternative one while
    // the normal one is in use, and the other way round), made from
    // DefaultAlternative the first time it is needed. An entry in two events
    // (a node in its patch's and the factory's) needs a header and one slot.
    struct TKExtra {
        KMethod* Other = nullptr;
        std::int32_t MoreCount = 0;
        std::int32_t MoreCapacity = 0;
        TKEvent** More() { return reinterpret_cast<TKEvent**>(this + 1); }
        TKEvent* const* More() const { return reinterpret_cast<TKEvent* const*>(this + 1); }
    };
    static constexpr std::uintptr_t KOwnedBit = 1;
    static constexpr std::uintptr_t KUsesAlternativeBit = 2;
    static constexpr std::uintptr_t KFlagBits = 3;

    TKExtra* Extra() const { return reinterpret_cast<TKExtra*>(FExtraBits & ~KFlagBits); }
    TKExtra* EnsureExtra();
    // The method that is not current, made when missing.
    KMethod& EnsureOther();
    void SetFlag(std::uintptr_t Bit, bool Value) {
        FExtraBits = Value ? FExtraBits | Bit : FExtraBits & ~Bit;
    }
    // Makes Value the current method; a member of its events is filed again
    // under its new receiver where they index by receiver.
    void SetCurrentMethod(const KMethod& Value, bool Member);
    void Refile(const void* OldKey);

    // The current method; its receiver is the key the events' indexes file
    // the entry under.
    KMethod FMethod;
    // The first event the entry was placed in (null: none).
    TKEvent* FEvent = nullptr;
    // TKExtra* (or null) with the owned and uses-alternative flags in its low bits.
    std::uintptr_t FExtraBits = 0;
};

inline std::int32_t TKEntryEvents::Count() const {
    if (!FEntry->FEvent) return 0;
    const TKEventEntry::TKExtra* extra = FEntry->Extra();
    return 1 + (extra ? extra->MoreCount : 0);
}

inline TKEvent* TKEntryEvents::Get(std::int32_t Index) const {
    return Index == 0 ? FEntry->FEvent : FEntry->Extra()->More()[Index - 1];
}

// An entry of a sorted event: Priority (higher first) and Id (subscription
// order, taken from one process-wide counter when added to a sorted event).
class TKPriorityEventEntry : public TKEventEntry {
public:
    TKPriorityEventEntry(TKEvent* Event, double Priority, const KMethod& Method);
    // Marks every event of the entry for sorting when the value changes.
    void SetPriority(double Value);
    double GetPriority() const { return FPriority; }
    std::int64_t GetId() const { return FId; }

protected:
    TKPriorityEventEntry() = default;
    double FPriority = 0;

private:
    friend class TKSortedEvent;
    std::int64_t FId = 0;
};

// An entry of a multi-pass event.
class TKMultiPassEventEntry : public TKPriorityEventEntry {
public:
    TKMultiPassEventEntry(TKEvent* Event, std::int32_t Pass, double Priority, const KMethod& Method);
    // Marks every event of the entry for sorting when the value changes.
    void SetPass(std::int32_t Value);
    std::int32_t GetPass() const { return FPass; }

protected:
    TKMultiPassEventEntry() = default;

private:
    std::int32_t FPass = 0;
};

class TKCustomEvent;

// An event is one word: empty, its only entry, or a block holding the
// entries. Most events (those of every pin and node) are never subscribed
// and cost nothing more; an event of one subscriber needs no block either.
// Events that add, subscribe or call in a way of their own (sorted,
// multi-pass, the main loop's reset event) derive from TKCustomEvent, which
// brings a virtual table; AddEntry, Subscribe and Call reach its overrides
// also through a TKEvent. A plain event has no virtual table.
class TKEvent {
public:
    TKEvent() = default;
    ~TKEvent();
    TKEvent(const TKEvent&) = delete;
    TKEvent& operator=(const TKEvent&) = delete;

    // Appends an entry (called by TKEventEntry when it joins).
    void AddEntry(TKEventEntry* Entry) {
        if (FState & KCustomBit)
            AddCustomEntry(Entry);
        else
            AddPlainEntry(Entry);
    }
    // Subscribes an owned entry for Method; duplicates allowed; unassigned: nothing.
    void Subscribe(const KMethod& Method) {
        if (FState & KCustomBit)
            SubscribeCustom(Method);
        else
            SubscribePlain(Method);
    }
    // Deletes the last entry whose current method equals Method (one per call).
    void Unsubscribe(const KMethod& Method);
    // Deletes that entry if it is in the list.
    void RemoveEntry(TKEventEntry* Entry);
    // Frees the entry when owned; during a call blanks the slot, else removes it.
    void Delete(std::int32_t Index);
    // Frees owned entries (last first) and empties the list; client entries
    // are dropped without being told.
    void Clear();
    // Removes blank slots, keeping the order.
    void Pack();

    // Calls every subscriber with (Sender, Value). Caller names the calling
    // routine for failure texts; leave it to its default.
    void Call(void* Sender, const TKVariant& Value = TKVariant(),
              const std::source_location& Caller = std::source_location::current()) {
        if (FState & KCustomBit)
            CallCustom(Sender, Value, Caller);
        else
            DoCall(Sender, Value, Caller);
    }

    std::int32_t GetCount() const {
        if (FState & KBodyBit) return Body()->Count;
        return (FState & ~KFlagBits) != 0 ? 1 : 0;  // an entry or a blank slot
    }
    // Entry Index's current method (an unassigned method for a blank slot).
    KMethod GetMethod(std::int32_t Index) const;
    // Entry Index, or null for a blank slot.
    TKEventEntry* GetEntry(std::int32_t Index) const {
        if (FState & KBodyBit) return Body()->Items()[Index];
        const std::uintptr_t single = FState & ~KFlagBits;
        return single == KBlankSlot ? nullptr : reinterpret_cast<TKEventEntry*>(single);
    }
    bool IsCalling() const { return (FState & KCallingBit) != 0; }
    std::int32_t IndexOfEntry(const TKEventEntry* Entry) const;
    // Scans from the last index down; -1 when absent or unassigned.
    std::int32_t IndexOfMethod(const KMethod& Method) const;
    // The event as the custom event it is; null for a plain event.
    [[gnu::noinline]] TKCustomEvent* AsCustom();

protected:
    // The plain ways of adding an entry, subscribing and calling, which a
    // custom event's overrides build on.
    void AddPlainEntry(TKEventEntry* Entry);
    void SubscribePlain(const KMethod& Method);
    void DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller);
    // Calls entry Index; a subscriber's EKError is logged, not passed on.
    void CallEntry(std::int32_t Index, void* Sender, const TKVariant& Value,
                   const std::source_location& Caller);
    void LogEntryFailure(TKEventEntry* Entry, const KMethod& Method, const std::exception& E,
                         const std::source_location& Caller);
    void LogCallFailure(const std::exception& E, const std::source_location& Caller);
    // Places a new entry, made with no event and no method, in this event as
    // its owned entry for Method.
    void AddOwned(TKEventEntry* Entry, const KMethod& Method);
    bool HasHoles() const {
        return (FState & KBodyBit) ? Body()->Holes : (FState & ~KFlagBits) == KBlankSlot;
    }
    // The slots as an array, for sorting; only when the entries are in a
    // block (more than one slot).
    TKEventEntry** BlockItems() const { return (FState & KBodyBit) ? Body()->Items() : nullptr; }
    // For TKCustomEvent's constructor.
    void MarkCustom() { FState |= KCustomBit; }

    // Sets the calling flag for as long as it lives, however the call ends.
    class TKCallingScope {
    public:
        explicit TKCallingScope(TKEvent& AEvent) : FEvent(AEvent) { FEvent.FState |= KCallingBit; }
        ~TKCallingScope() { FEvent.FState &= ~KCallingBit; }
        TKCallingScope(const TKCallingScope&) = delete;
        TKCallingScope& operator=(const TKCallingScope&) = delete;

    private:
        TKEvent& FEvent;
    };

private:
    friend class TKEventEntry;
    using TKReceiverIndex = std::unordered_multimap<const void*, TKEventEntry*>;
    // The entries once there are more than one slot: a header with the slots
    // behind it, grown in the steps of the core's lists.
    struct TKBody {
        std::int32_t Count;
        std::int32_t Capacity;
        TKReceiverIndex* ByReceiver;
        bool Holes;  // some slots are blank
        TKEventEntry** Items() { return reinterpret_cast<TKEventEntry**>(this + 1); }
    };
    // FState: null, an entry, KBlankSlot or a body, with these flags in its low bits.
    static constexpr std::uintptr_t KBodyBit = 1;
    static constexpr std::uintptr_t KCallingBit = 2;
    static constexpr std::uintptr_t KCustomBit = 4;  // this is a TKCustomEvent
    static constexpr std::uintptr_t KFlagBits = 7;
    // The only slot, blanked during a call: no entry lives at this address.
    static constexpr std::uintptr_t KBlankSlot = 8;

    // The ways of a custom event, out of line: where the compiler sees a
    // plain event, it need not reason about the custom one around it.
    [[gnu::noinline]] void AddCustomEntry(TKEventEntry* Entry);
    [[gnu::noinline]] void SubscribeCustom(const KMethod& Method);
    [[gnu::noinline]] void CallCustom(void* Sender, const TKVariant& Value, const std::source_location& Caller);
    TKBody* Body() const { return reinterpret_cast<TKBody*>(FState & ~KFlagBits); }
    TKReceiverIndex* ByReceiver() const { return (FState & KBodyBit) ? Body()->ByReceiver : nullptr; }
    void PutSlot(std::int32_t Index, TKEventEntry* Entry);
    // Blanks slot Index (during a call).
    void BlankSlot(std::int32_t Index);
    // A body with room for one more slot (the single entry moved into it).
    TKBody* Grow();
    // An event of this many entries whose unsubscribing has to look further
    // back than this files its entries by receiver from then on, so that
    // unsubscribing one of many (a node of a large patch leaving a shared
    // event) does not compare every entry's method.
    static constexpr std::int32_t KIndexedFrom = 64;
    void FileEntry(TKEventEntry* Entry);
    void UnfileEntry(TKEventEntry* Entry, const void* Key);

    std::uintptr_t FState = 0;
};

// The base of events that add entries, subscribe or call in a way of their
// own: they override these members.
class TKCustomEvent : public TKEvent {
public:
    TKCustomEvent() { MarkCustom(); }
    virtual ~TKCustomEvent() = default;

    virtual void AddEntry(TKEventEntry* Entry) { AddPlainEntry(Entry); }
    virtual void Subscribe(const KMethod& Method) { SubscribePlain(Method); }

protected:
    friend class TKEvent;
    virtual void DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) {
        TKEvent::DoCall(Sender, Value, Caller);
    }
};

class TKSortedEvent : public TKCustomEvent {
public:
    TKSortedEvent() = default;

    // Asserts a TKPriorityEventEntry ("Event Entry must be a a descendant of
    // TKPriorityEventEntry"), appends, gives it the next Id.
    void AddEntry(TKEventEntry* Entry) override;
    // Subscribe at priority 0.
    void Subscribe(const KMethod& Method) override;
    // Subscribes an owned entry at Priority (higher is called first).
    virtual void SubscribeAt(double Priority, const KMethod& Method);
    // Clears NeedsSort and sorts: higher priority first (a NaN priority counts
    // as the lowest), then smaller Id. Does nothing while the event calls.
    virtual void Sort();

    bool NeedsSort() const { return FNeedsSort; }
    void MarkForSort() { FNeedsSort = true; }

protected:
    void DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) override;
    static bool Before(const TKPriorityEventEntry* A, const TKPriorityEventEntry* B);

    bool FNeedsSort = true;
};

class TKMultiPassSortedEvent : public TKSortedEvent {
public:
    TKMultiPassSortedEvent() = default;

    // Asserts a TKMultiPassEventEntry ("Event Entry must be a a descendant of
    // TKMultiPassEventEntry"), then as the sorted event.
    void AddEntry(TKEventEntry* Entry) override;
    // Subscribe in pass 0 at priority 0.
    void Subscribe(const KMethod& Method) override;
    // Subscribe in pass 0 at Priority.
    void SubscribeAt(double Priority, const KMethod& Method) override;
    // Subscribes an owned entry in Pass (ascending) at Priority.
    virtual void SubscribeInPass(std::int32_t Pass, double Priority, const KMethod& Method);
    // Ascending pass, then the priority order.
    void Sort() override;

    // Fired with (this event, the pass as an integer) around each pass.
    TKEvent OnPassBegin;
    TKEvent OnPassEnd;
    std::int32_t GetCurrentPass() const { return FCurrentPass; }

protected:
    void DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) override;

private:
    std::int32_t FCurrentPass = 0;
};

// The process-wide subscription counter shared by every sorted event: the Id
// the next entry added to any sorted event will take.
std::int64_t NextEntryId();

// The start-up self-check of the event rules on a scratch event; raises
// EKAssertionFailed ("subscribe problem", "event not called correctly", ...)
// when a rule is broken. The program runs it once while its units start.
void CheckEvents();

}  // namespace zarn
