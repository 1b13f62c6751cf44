// String pins: spreads of text (names, file names, addresses, code, whole
// documents). An input copies its source's strings and flags the slices whose
// text changed (exact, case-sensitive comparison), so nodes redo work only for
// changed slices.
//
// Slices are immutable strings that may be shared, each with a stamp that is
// new whenever its text is: equal stamps mean equal texts, so an unchanged
// slice is recognised by its stamp before any byte is compared. An input keeps
// short texts in buffers of its own and shares long ones with its source; a
// pin overwrites a slice's buffer in place only while no other slice or pin
// shares it. So outputs that write short texts every frame allocate nothing in
// steady state, and a long text travels down a link as a pointer.
//
//     FName = TKStringPin::New(this, "Name", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
//     ...
//     for (std::int32_t i = 0; i < count; ++i)
//         if (FName->IsSliceChanged(i)) Reload(FName->GetString(i));
//     FOut->SetString(i, text);                         // outputs: raw write
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pins/Pin.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/LargeMemory.h"
#include "core/types/StringSubType.h"
#include "utils/StringLists.h"

namespace zarn {

// One slice's text, shared between slices and pins. Never changed while shared.
class TKSharedString {
public:
    TKSharedString() = default;
    explicit TKSharedString(std::string_view Text) { Assign(Text); }
    // Takes Text's buffer itself, without copying a byte: how a text made on
    // another thread (a download, a command's output) reaches a frame. The
    // text exists already: it is counted in the program's memory account
    // whatever the room (its maker was held to its own bound), unless
    // its maker holds its room there itself for as long as it keeps the
    // text (Held: an HTTP body beside its hold).
    static TKSharedString Adopt(std::string&& Text, bool Held = false);
    // Shares Text (which nothing may change from then on) under a new stamp:
    // how texts made together beside the frame, in one block of many, reach a
    // pin's slices without a block each. It is counted as Adopt counts a
    // text.
    struct TKTextBuffer;
    static TKSharedString Adopt(std::shared_ptr<TKTextBuffer> Text);
    TKSharedString(const TKSharedString&) = default;
    TKSharedString& operator=(const TKSharedString&) = default;
    // The source is left empty (stamp included).
    TKSharedString(TKSharedString&& Other) noexcept
        : FText(std::move(Other.FText)), FStamp(std::exchange(Other.FStamp, 0)) {}
    TKSharedString& operator=(TKSharedString&& Other) noexcept {
        FText = std::move(Other.FText);
        FStamp = std::exchange(Other.FStamp, 0);
        return *this;
    }

    const std::string& Str() const { return FText ? FText->Text : EmptyText(); }
    // The same buffer (or both empty without one): equal without comparing bytes.
    bool SharesBufferWith(const TKSharedString& Other) const { return FText == Other.FText; }
    // The same stamp: the same text without comparing bytes.
    bool SameStamp(const TKSharedString& Other) const { return FStamp == Other.FStamp; }
    bool Equals(const TKSharedString& Other) const {
        return FStamp == Other.FStamp || FText == Other.FText || Str() == Other.Str();
    }
    // Stores Text with a new stamp: in the own buffer when nothing else shares
    // it and it holds Text without growing (nor holding a large block for a
    // text under a quarter of it), else in a new one. A new buffer for a
    // text takes its bytes from the program's memory account first: where a
    // text longer than KForcedText finds no room, EKStorageTooLarge is raised
    // and the slice keeps its text.
    void Assign(std::string_view Text);
    // Takes Source's text and stamp: a text of at most KOwnCopyLength bytes is
    // copied into a buffer of this slice's own (the same buffer from then on,
    // so the source can keep writing its own in place), a longer one, one
    // whose buffer others share already, or one the account has no room for
    // a copy of, shares Source's buffer.
    void TakeTextOf(const TKSharedString& Source);
    // Takes Source's stamp; Source holds the same text.
    void TakeStampOf(const TKSharedString& Source) { FStamp = Source.FStamp; }
    // Stores Text unless this slice holds it already (its stamp stays then);
    // a text of the length already held in an unshared buffer is compared and
    // copied in place.
    void Write(std::string_view Text);
    // Write, but a text that Before (the slice before) holds and this slice
    // does not takes Before's buffer and stamp: a spread of one text written
    // slice by slice holds one buffer, not one for each slice (64 to 112
    // bytes each; sixteen million slices of one number's text took a
    // gigabyte, and as much again in every input that copied them).
    void WriteAfter(std::string_view Text, const TKSharedString& Before);
    // An input slice taking its source's slice: false when the text is the
    // same (the stamp is taken, or a long text's buffer shared); true when it
    // differs and was taken as TakeTextOf does.
    bool Follow(const TKSharedString& Source) { return FStamp != Source.FStamp && FollowText(Source); }
    // A short text's buffer that nothing else holds: written in place by the
    // next text that fits it.
    bool IsSpareBuffer() const {
        return FText && FText.use_count() == 1 && FText->Text.capacity() <= KOwnCopyLength;
    }

    static constexpr std::size_t KOwnCopyLength = 256;
    // Every text's buffer holds its bytes (TextBytes) in the program's memory
    // account, once however many slices and pins share it, for as long as the
    // buffer lives, through a grant that names the node it was made for
    // (short ones too: a node's ten thousand texts of 60,000 bytes went
    // unnamed among the account's holders). A buffer of this size or more
    // is not grown in place.
    static constexpr std::size_t KCountedText = KAlwaysGranted;
    // Texts up to this length are counted but never refused: a slice's own
    // text of a date or a number is what the pin's count was held to already
    // (KOwnTextBytes), and at the account's end the names and numbers of the
    // rest of the patch keep working. Longer ones are refused where the
    // account has no room (100,000 distinct texts of 60 KB took 6 GB beside
    // an account of 14 MB).
    static constexpr std::size_t KForcedText = 23;
    // What a text's buffer of Capacity characters holds in the account: the
    // block of the counts, the string and its room, and the characters the
    // string keeps outside itself.
    static std::uint64_t TextBytes(std::size_t Capacity);
    // What a text of its own costs beside its slice, as the C library's
    // allocator hands it out: the shared block of the counts and the string
    // (64 bytes), and for a text of 16 to 23 bytes (a date and time, a number
    // with all its digits) its characters beside it (32 more). Measured with
    // a million distinct texts each: 64 bytes up to 15 characters, 96 up to
    // 23, 112 up to 39.
    static constexpr std::size_t KOwnTextBytes = 96;
    // A slice holding a text of its own: what every input that copies a short
    // text and every output writing distinct texts has per slice.
    static constexpr std::size_t KHeldBytes =
        sizeof(std::shared_ptr<std::string>) + sizeof(std::uint64_t) + KOwnTextBytes;

    // The room a text's buffer holds in the program's memory account (see
    // KCountedText), given back when the buffer goes.
    class TKTextRoom {
    public:
        // Takes Bytes into a room that holds nothing yet; false (nothing
        // taken) where the account has no room for them.
        bool Take(std::uint64_t Bytes) noexcept { return FGrant.Resize(Bytes); }
        // Holds Bytes in all, fewer than KCountedText, where the account has
        // room for the growth; false (unchanged) where it has not, or for a
        // room of KCountedText or more.
        bool TakeSmall(std::uint64_t Bytes) noexcept;
        // Holds Bytes in all, whatever the room.
        void Hold(std::uint64_t Bytes) noexcept { FGrant.ForceResize(Bytes); }
        std::uint64_t Bytes() const noexcept { return FGrant.Bytes(); }

    private:
        TKMemoryGrant FGrant;
    };

    // A text whose buffer holds this many characters or more is freed
    // beside the frame (TKFreeBeside), wherever its buffer's last holder lets
    // go of it: from 64 KB on the allocator gives a block a mapping of its
    // own (KOwnMappingFrom), whose free returns every page the text touched
    // (an IO box's 32 slices of 16 MiB set to one short slice held its frame
    // for tens of milliseconds). A shorter text's free is a few stores into
    // the allocator's lists: it stays where it is let go of, at the cost of a
    // comparison. (The size from which a buffer counts as large everywhere
    // here: KCountedText, HoldsFarMore.)
    static constexpr std::size_t KFreedBesideFrom = KAlwaysGranted;

    // A text's buffer, with the room it holds in the account. The room is
    // given back when the buffer goes, as ever; a long text's bytes go on to
    // the thread that frees them (what waits there is bounded, and the
    // account's looks at what the process maps see it).
    struct TKTextBuffer {
        std::string Text;
        TKTextRoom Room;
        TKTextBuffer() = default;
        TKTextBuffer(const TKTextBuffer&) = delete;
        TKTextBuffer& operator=(const TKTextBuffer&) = delete;
        ~TKTextBuffer() {
            if (Text.capacity() >= KFreedBesideFrom) [[unlikely]]
                FreeBeside();
        }

    private:
        // Hands the text's bytes on to be freed beside the frame (freed
        // here where that declines).
        void FreeBeside() noexcept;
    };

private:
    // A buffer holding Text, its room taken first (see Assign); where the
    // account has no room, null unless Refuse (which raises the refusal).
    static std::shared_ptr<TKTextBuffer> NewBuffer(std::string_view Text, bool Refuse = true);
    // Whether this slice's own buffer takes a text of Size bytes in place.
    bool WritesInPlace(std::size_t Size) const;
    // Room for the growth of this slice's own buffer to Size bytes taken
    // (see Assign): false where it was refused.
    bool MakesRoomInPlace(std::size_t Size);
    // The room of this slice's own buffer follows what a write in place left it.
    void CountOwnBuffer();
    bool FollowText(const TKSharedString& Source);
    static const std::string& EmptyText();
    static std::uint64_t NewStamp();
    std::shared_ptr<TKTextBuffer> FText;  // null: the empty text
    std::uint64_t FStamp = 0;             // 0: the empty text
};
static_assert(TKSharedString::KHeldBytes == sizeof(TKSharedString) + TKSharedString::KOwnTextBytes);

class TKBasicStringPin : public TKPin {
public:
    TKBasicStringPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                     TKPinDirection ADirection, TKStringSubType* ASubType, TKPinSliceMode ASliceMode,
                     std::int32_t Order);
    // The virtual constructor: a new pin of this pin's class (both phases).
    virtual TKBasicStringPin* CreateNew(TKBasicNode* Owner, const std::string& Name,
                                        const TKPinMethod& Method, TKPinDirection ADirection,
                                        TKStringSubType* ASubType, TKPinSliceMode ASliceMode,
                                        std::int32_t Order) = 0;

    TKStringSubType* GetStringSubType() const { return static_cast<TKStringSubType*>(SubType); }
    void SetStringSubType(TKStringSubType* Value) { SetSubType(Value); }
    // Only string sub-types (or none).
    void SetSubType(TKSubType* Value) override;

    // Raw write (how nodes fill their outputs): no flag, no notification. A
    // text the slice before holds already is shared with it (see WriteAfter).
    // Writes to a pin without slices are dropped.
    void SetString(std::int32_t Slice, std::string_view Text) {
        const std::size_t at = SliceAt(Slice, SliceCount);
        if (at == KNoSlice) return;
        // (A slice that holds Text already is left as it is, as Write leaves it.)
        if (FKeeping && !KeptAlready(at) && KeepSlice(at, Text)) return;
        if (at == 0)
            Strings[0].Write(Text);
        else
            Strings[at].WriteAfter(Text, Strings[at - 1]);
    }
    // Raw write sharing Text's buffer.
    void SetString(std::int32_t Slice, const TKSharedString& Text) {
        const std::size_t at = SliceAt(Slice, SliceCount);
        if (at == KNoSlice) return;
        if (FKeeping) KeepSlice(at, Text);
        Strings[at] = Text;
    }
    // The slice's text; the reference lives until the slice is written again.
    // Without slices every slice reads the sub-type's Default (as a slice new
    // to an empty pin would hold).
    const std::string& GetString(std::int32_t Slice) const { return GetSharedString(Slice).Str(); }
    const TKSharedString& GetSharedString(std::int32_t Slice) const {
        const std::size_t at = SliceAt(Slice, SliceCount);
        return at != KNoSlice ? Strings[at] : EmptySliceText();
    }
    // What a slice reads while the pin has none.
    const TKSharedString& EmptySliceText() const;
    // Prepares the slice count and answers a copy of every slice.
    std::vector<std::string> GetStringArray();
    // SetManualSliceCount(size) (the pin must accept it: manual mode, or own mode
    // without link), then slice i := Values[i]; no flags.
    void SetStringArray(const std::vector<std::string>& Values);
    // Every slice 0..SliceCount-1 in order.
    TKzarnStringList GetStringList() const;
    // The characters of every slice's text together: what a node that makes
    // them again holds of them already (NodeStorageFits' Held).
    std::uint64_t TextLength() const;
    // The slice read as a file name (after following a link): an absolute name
    // as it is; otherwise relative to the folder of the file of Patch (the
    // patch that contains the calling node), or to the program folder when
    // that patch was never saved; "..\" steps up a folder. A blank slice gives
    // that folder itself. Patch must be a patch node (an assertion otherwise).
    std::string GetPath(std::int32_t Slice, TKBasicNode* Patch) const;

    // One per slice.
    std::vector<TKSharedString, TKLargeAllocator<TKSharedString>> Strings;

    // --- the last whole frame (see TKPin) -------------------------------------------
    // While kept, the first write of a frame that changes a slice moves the
    // slice's text aside (no copy, no count taken); RestoreWhole puts those
    // back, CommitWhole lets them go. The short texts let go whose buffers
    // nothing else holds serve the next frame's writes, so an output that
    // writes new short texts every frame allocates nothing in a steady state.
    void ClearToNothing() override;
    void KeepWhole() override;
    void CommitWhole() override;
    void RestoreWhole() override;

protected:
    // Slices From..Count-1, which a resize is about to drop: kept aside first.
    void KeepSlicesFrom(std::size_t From);
    // Whether slice At was kept aside in this round already.
    bool KeptAlready(std::size_t At) const { return At < FKeptMarks.size() && FKeptMarks[At] == FKeepRound; }
    // Slice At, not kept yet, before a write of Text: kept aside when the
    // write changes it; true when it holds Text already (nothing to write).
    [[gnu::noinline]] bool KeepSlice(std::size_t At, std::string_view Text);
    [[gnu::noinline]] void KeepSlice(std::size_t At, const TKSharedString& Text);
    std::uint8_t FKeeping = 0;

private:
    void KeepSliceAside(std::size_t At);
    struct TKKeptText {
        std::size_t Slice = 0;
        TKSharedString Text;
    };
    // The round of KeepWhole; a slice whose mark holds it is kept aside already.
    std::uint8_t FKeepRound = 0;
    std::int32_t FWholeCount = -1;
    std::vector<std::uint8_t> FKeptMarks;
    std::vector<TKKeptText> FKeptTexts;
    std::vector<TKSharedString> FSpareTexts;

private:
    // The default EmptySliceText answers, made on the first read of an empty
    // pin and kept while the sub-type's Default stays the same (earlier
    // answers stay valid).
    mutable TKSharedString FEmptySlice;
};

class TKStringPin : public TKBasicStringPin {
public:
    using TKBasicStringPin::TKBasicStringPin;
    // Slice 0 starts with the sub-type's Default (not its DefaultText).
    static TKStringPin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                            TKPinDirection ADirection, TKStringSubType* ASubType,
                            TKPinSliceMode ASliceMode = cmpsmNode, std::int32_t Order = 0) {
        return Make<TKStringPin>(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }
    TKBasicStringPin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                TKPinDirection ADirection, TKStringSubType* ASubType,
                                TKPinSliceMode ASliceMode, std::int32_t Order) override {
        return New(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }

    // Nothing when the slice holds Text already; otherwise stores it (sharing
    // the buffer of the slice before when that holds Text), flags the slice,
    // sets Changed and SyncChanged and calls OnChangeMethod when assigned.
    void SetStringNotify(std::int32_t Slice, std::string_view Text);
    // False without slices.
    bool IsSliceChanged(std::int32_t Slice) const {
        const std::size_t at = SliceAt(Slice, SliceCount);
        return at != KNoSlice && SliceChangedFlags[at] != 0;
    }

    std::string GetSliceAsText(std::int32_t Slice) override { return GetString(Slice); }
    bool SameSliceText(std::int32_t A, std::int32_t B) override {
        return GetSharedString(A).Equals(GetSharedString(B));
    }
    void SetSliceFromText(std::int32_t Slice, const std::string& Text) override {
        SetStringNotify(Slice, Text);
    }

    // Must cover the whole spread (assertion "CopyAllUpstreamValues"); copies
    // from the first connection.
    void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) override;
    // Slices From..To take Source's strings (wrapping by its count); those whose
    // text differs are flagged, with Changed and SyncChanged. OnChangeMethod is
    // not called. Short texts are copied into the slices' own buffers (see
    // TKSharedString::TakeTextOf).
    void CopyUpstreamValues(TKBasicStringPin* Source, std::int32_t From, std::int32_t To);
    // Raw copy from another string pin; both sides wrap by their own counts.
    void CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) override;
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;
    // New slices are flagged and repeat the first CycleCount old ones, or take
    // the sub-type's Default when there were none.
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override;
    bool ReserveSlices(std::int32_t Count) override;
    // Takes Strings as its slices and Flags (one a slice, set) as their
    // change flags (AdoptSlices); both get what the pin had.
    void AdoptStrings(std::vector<TKSharedString, TKLargeAllocator<TKSharedString>>& Strings,
                      std::vector<std::uint8_t>& Flags);
    // A slice with a short text of its own and its change flag: a slice that
    // shares its source's text costs only 25 bytes, but inputs copy short
    // texts into blocks of their own and outputs write their own, so a spread
    // of distinct short texts costs five times that (121 bytes a slice, where
    // the slice alone was charged and sixteen million of them held 2 GB
    // beyond what the storage rule had allowed).
    std::size_t BytesPerSlice() const override { return TKSharedString::KHeldBytes + 1; }

    void ClearSliceChanged(std::int32_t Slice) override;
    void ClearSlicesChanged() override;
    void MarkAllSlicesChanged() override;
    void MarkSliceChanged(std::int32_t Slice) override;
    void MarkSlicesChanged(std::int32_t From, std::int32_t To) override;

    std::vector<std::uint8_t> SliceChangedFlags;
};

}  // namespace zarn
