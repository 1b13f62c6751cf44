#include "core/pins/StringPin.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/SliceIndex.h"
#include "utils/FileUtils.h"
#include "utils/FreeBeside.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKSharedString

const std::string& TKSharedString::EmptyText() {
    static const std::string empty;
    return empty;
}

namespace {

// Short texts (numbers, names) are compared and copied by a few word loads
// and stores, without a library call.
template <typename T>
T LoadTextWord(const char* P) {
    T v;
    std::memcpy(&v, P, sizeof v);
    return v;
}

[[gnu::always_inline]] inline bool SameTextBytes(const char* A, const char* B, std::size_t N) {
    if (N >= 8 && N <= 16)
        return LoadTextWord<std::uint64_t>(A) == LoadTextWord<std::uint64_t>(B) &&
               LoadTextWord<std::uint64_t>(A + N - 8) == LoadTextWord<std::uint64_t>(B + N - 8);
    if (N >= 4 && N < 8)
        return LoadTextWord<std::uint32_t>(A) == LoadTextWord<std::uint32_t>(B) &&
               LoadTextWord<std::uint32_t>(A + N - 4) == LoadTextWord<std::uint32_t>(B + N - 4);
    if (N < 4) {
        for (std::size_t k = 0; k < N; ++k)
            if (A[k] != B[k]) return false;
        return true;
    }
    return std::memcmp(A, B, N) == 0;
}

[[gnu::always_inline]] inline void CopyTextBytes(char* To, const char* From, std::size_t N) {
    if (N >= 8 && N <= 16) {
        const auto head = LoadTextWord<std::uint64_t>(From);
        const auto tail = LoadTextWord<std::uint64_t>(From + N - 8);
        std::memcpy(To, &head, 8);
        std::memcpy(To + N - 8, &tail, 8);
    } else if (N >= 4 && N < 8) {
        const auto head = LoadTextWord<std::uint32_t>(From);
        const auto tail = LoadTextWord<std::uint32_t>(From + N - 4);
        std::memcpy(To, &head, 4);
        std::memcpy(To + N - 4, &tail, 4);
    } else if (N != 0) {
        std::memcpy(To, From, N);
    }
}

// Text into Buffer, which nothing else shares: a text of the same length (a
// value written again with other digits) is copied over the old bytes. A part
// of Buffer itself is moved by the general assignment.
void OverwriteText(std::string& Buffer, std::string_view Text) {
    const auto at = reinterpret_cast<std::uintptr_t>(Text.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(Buffer.data());
    if (Text.size() <= Buffer.capacity() && (at < begin || at >= begin + Buffer.size())) {
        // (Within the capacity: no allocation, and no general assignment's checks.)
        Buffer.resize(Text.size());
        CopyTextBytes(Buffer.data(), Text.data(), Text.size());
    } else {
        Buffer.assign(Text);
    }
}

}  // namespace

// Stamps come from one process-wide counter in blocks, so that a thread takes
// the counter's lock once per block. 0 is never handed out.
std::uint64_t TKSharedString::NewStamp() {
    static std::atomic<std::uint64_t> next{1};
    constexpr std::uint64_t KBlock = 4096;
    thread_local std::uint64_t stamp = 0, end = 0;
    if (stamp == end) {
        stamp = next.fetch_add(KBlock, std::memory_order_relaxed);
        end = stamp + KBlock;
    }
    return stamp++;
}

std::uint64_t TKSharedString::TextBytes(std::size_t Capacity) {
    // (The string's own room holds 15 characters.)
    constexpr std::size_t KInPlace = 15;
    constexpr std::uint64_t KBlock = sizeof(TKTextBuffer) + 2 * sizeof(long);
    return KBlock + (Capacity > KInPlace ? Capacity + 1 : 0);
}

void TKSharedString::TKTextBuffer::FreeBeside() noexcept {
    TKFreeBeside::Program().Free(Text.capacity() + 1, Text);
}

bool TKSharedString::TKTextRoom::TakeSmall(std::uint64_t Bytes) noexcept {
    return FGrant.Bytes() < KCountedText && Bytes < KCountedText && FGrant.Resize(Bytes);
}

std::shared_ptr<TKSharedString::TKTextBuffer> TKSharedString::NewBuffer(std::string_view Text, bool Refuse) {
    auto buffer = std::make_shared<TKTextBuffer>();
    if (const std::uint64_t bytes = TextBytes(Text.size()); !buffer->Room.Take(bytes)) {
        if (Text.size() > KForcedText) {
            if (!Refuse) return nullptr;
            throw EKStorageTooLarge("a text of " + std::to_string(Text.size()) + " bytes needs " +
                                    MemoryAccountRefusal(bytes));
        }
        buffer->Room.Hold(bytes);
    }
    buffer->Text.assign(Text);
    // The library may have made more than was asked.
    buffer->Room.Hold(TextBytes(buffer->Text.capacity()));
    return buffer;
}

TKSharedString TKSharedString::Adopt(std::string&& Text, bool Held) {
    TKSharedString result;
    if (!Text.empty()) {
        result.FText = std::make_shared<TKTextBuffer>();
        result.FText->Text = std::move(Text);
        if (!Held) result.FText->Room.Hold(TextBytes(result.FText->Text.capacity()));
        result.FStamp = NewStamp();
    }
    return result;
}

TKSharedString TKSharedString::Adopt(std::shared_ptr<TKTextBuffer> Text) {
    TKSharedString result;
    if (Text && !Text->Text.empty()) {
        Text->Room.Hold(TextBytes(Text->Text.capacity()));
        result.FText = std::move(Text);
        result.FStamp = NewStamp();
    }
    return result;
}

bool TKSharedString::WritesInPlace(std::size_t Size) const {
    if (!FText || FText.use_count() != 1) return false;
    const std::size_t capacity = FText->Text.capacity();
    if (Size <= capacity) return !HoldsFarMore(Size, capacity, 1);
    // Grown in place only while it stays short of the texts with a grant of
    // their own.
    return TextBytes(2 * Size) < KCountedText;
}

bool TKSharedString::MakesRoomInPlace(std::size_t Size) {
    const std::size_t capacity = FText->Text.capacity();
    if (Size <= capacity) return true;
    // The string grows to at least twice what it held.
    const std::uint64_t bytes = TextBytes(std::max(Size, 2 * capacity));
    if (FText->Room.TakeSmall(bytes)) return true;
    if (Size > KForcedText) return false;
    FText->Room.Hold(bytes);
    return true;
}

void TKSharedString::CountOwnBuffer() {
    const std::uint64_t bytes = TextBytes(FText->Text.capacity());
    if (bytes != FText->Room.Bytes()) FText->Room.Hold(bytes);
}

void TKSharedString::Assign(std::string_view Text) {
    if (WritesInPlace(Text.size()) && MakesRoomInPlace(Text.size())) {
        OverwriteText(FText->Text, Text);
        CountOwnBuffer();
    } else if (Text.empty()) {
        FText.reset();
    } else {
        FText = NewBuffer(Text);
    }
    FStamp = Text.empty() ? 0 : NewStamp();
}

void TKSharedString::TakeTextOf(const TKSharedString& Source) {
    const std::string& text = Source.Str();
    // A buffer that others share already is never written in place by the
    // source: sharing it once more costs nothing, where a copy for each of
    // millions of slices of one text cost an allocation each.
    if (text.size() > KOwnCopyLength || Source.FText == FText || Source.FText.use_count() > 1) {
        FText = Source.FText;
    } else if (WritesInPlace(text.size()) && MakesRoomInPlace(text.size())) {
        OverwriteText(FText->Text, text);
        CountOwnBuffer();
    } else if (text.empty()) {
        FText.reset();
    } else if (auto own = NewBuffer(text, false)) {
        FText = std::move(own);
    } else {
        // No room for a copy: the source's buffer serves both (the source
        // writes a new one of its own then).
        FText = Source.FText;
    }
    FStamp = Source.FStamp;
}

void TKSharedString::Write(std::string_view Text) {
    if (FText && FText->Text.size() == Text.size() && FText.use_count() == 1) {
        if (SameTextBytes(FText->Text.data(), Text.data(), Text.size())) return;
        CopyTextBytes(FText->Text.data(), Text.data(), Text.size());
        FStamp = Text.empty() ? 0 : NewStamp();
        return;
    }
    if (Str() != Text) Assign(Text);
}

void TKSharedString::WriteAfter(std::string_view Text, const TKSharedString& Before) {
    const std::string* mine = FText ? &FText->Text : nullptr;
    const std::string* theirs = Before.FText ? &Before.FText->Text : nullptr;
    if (theirs && theirs != mine && theirs->size() == Text.size() &&
        !(mine && mine->size() == Text.size() && SameTextBytes(mine->data(), Text.data(), Text.size())) &&
        SameTextBytes(theirs->data(), Text.data(), Text.size())) {
        *this = Before;
        return;
    }
    Write(Text);
}

bool TKSharedString::FollowText(const TKSharedString& Source) {
    const std::string& text = Source.Str();
    if (FText && FText->Text.size() == text.size() && text.size() <= KOwnCopyLength &&
        FText.use_count() == 1) {
        // Our own buffer of the source's length (never the source's: that would be shared).
        if (!SameTextBytes(FText->Text.data(), text.data(), text.size())) {
            CopyTextBytes(FText->Text.data(), text.data(), text.size());
            FStamp = Source.FStamp;
            return true;
        }
        FStamp = Source.FStamp;
        return false;
    }
    if (Str() == text) {
        // The next frame compares stamps only; a long text shares the source's buffer.
        if (text.size() > KOwnCopyLength)
            TakeTextOf(Source);
        else
            TakeStampOf(Source);
        return false;
    }
    TakeTextOf(Source);
    return true;
}

// ---------------------------------------------------------------------------
// TKBasicStringPin

TKBasicStringPin::TKBasicStringPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                   TKPinDirection ADirection, TKStringSubType* ASubType,
                                   TKPinSliceMode ASliceMode, std::int32_t Order)
    : TKPin(Owner, Name, Method, ADirection, ASliceMode, Order, ASubType) {
    // Sub-types only describe the text: they are never compared when linking.
    SubTypeMode = 1;
}

void TKBasicStringPin::SetSubType(TKSubType* Value) {
    ZK_ASSERT(!Value || dynamic_cast<TKStringSubType*>(Value), "string pins take string sub-types only");
    TKPin::SetSubType(Value);
}

std::vector<std::string> TKBasicStringPin::GetStringArray() {
    const std::int32_t count = GetSliceCount();
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) result.push_back(Strings[static_cast<std::size_t>(i)].Str());
    return result;
}

void TKBasicStringPin::SetStringArray(const std::vector<std::string>& Values) {
    SetManualSliceCount(static_cast<std::int32_t>(Values.size()));
    if (SliceCount <= 0) return;
    for (std::size_t i = 0; i < Values.size(); ++i) SetString(static_cast<std::int32_t>(i), Values[i]);
}

TKzarnStringList TKBasicStringPin::GetStringList() const {
    TKzarnStringList list;
    for (std::int32_t i = 0; i < SliceCount; ++i) list.Add(Strings[static_cast<std::size_t>(i)].Str());
    return list;
}

std::uint64_t TKBasicStringPin::TextLength() const {
    std::uint64_t length = 0;
    for (std::int32_t i = 0; i < SliceCount; ++i) length += Strings[static_cast<std::size_t>(i)].Str().size();
    return length;
}

// Names stored on systems that ignore case reach their files in any case.
std::string TKBasicStringPin::GetPath(std::int32_t Slice, TKBasicNode* Patch) const {
    const std::string text = ResolveShortcut(GetString(Slice));
    if (IsAbsolutePath(text)) return ResolveFileCase(ToNativePath(text));
    const auto* patch = dynamic_cast<const TKPatch*>(Patch);
    ZK_ASSERT(patch, "file names of string pins are resolved against a patch node");
    const std::string fileName = patch->PatchClass ? patch->PatchClass->FileName : std::string();
    std::string base;
    if (IsAbsolutePath(fileName))
        base = ExtractFilePath(fileName);
    else if (GPatchFactory)
        base = GPatchFactory->ProgramFolder;
    else
        base = AddTrailingBackslash(ExtractFilePath(ExecutablePath()));
    // A real test for blanks: the trimming routines give an all-blank text back unchanged.
    if (std::all_of(text.begin(), text.end(), IsBlankChar)) return base;
    return ResolveFileCase(ResolveRelativePath(base, text));
}

const TKSharedString& TKBasicStringPin::EmptySliceText() const {
    const TKStringSubType* subType = GetStringSubType();
    const std::string_view text = subType ? std::string_view(subType->Default) : std::string_view();
    if (FEmptySlice.Str() != text) FEmptySlice = TKSharedString(text);
    return FEmptySlice;
}

// ---------------------------------------------------------------------------
// TKStringPin

void TKStringPin::SetStringNotify(std::int32_t Slice, std::string_view Text) {
    const std::size_t p = SliceAt(Slice, SliceCount);
    if (p == KNoSlice) return;
    if (FKeeping && !KeptAlready(p) && KeepSlice(p, Text)) return;
    TKSharedString& slice = Strings[p];
    if (slice.Str() == Text) return;
    // A text the slice before holds takes its buffer, as SetString does: a
    // spread of one text set from a list holds one buffer, not one a slice.
    if (p > 0 && Strings[p - 1].Str() == Text)
        slice = Strings[p - 1];
    else
        slice.Assign(Text);
    SliceChangedFlags[p] = 1;
    Changed = 1;
    SyncChanged = 1;
    if (OnChangeMethod.Assigned()) OnChangeMethod(this, Slice, Slice, SliceCount);
}

void TKStringPin::AdoptStrings(std::vector<TKSharedString, TKLargeAllocator<TKSharedString>>& Slices,
                               std::vector<std::uint8_t>& Flags) {
    if (FKeeping) KeepSlicesFrom(0);
    AdoptSlices(static_cast<std::int32_t>(Slices.size()), [&] {
        Strings.swap(Slices);
        SliceChangedFlags.swap(Flags);
    });
}

void TKStringPin::CopyAllUpstreamValues(std::int32_t From, std::int32_t To) {
    ZK_ASSERT(From == 0 && To == SliceCount - 1, "CopyAllUpstreamValues");
    CopyUpstreamValues(static_cast<TKBasicStringPin*>(Connections.First()), From, To);
}

// (Flattened: the per-slice compare and copy are inlined into the loop.)
[[gnu::flatten]] void TKStringPin::CopyUpstreamValues(TKBasicStringPin* Source, std::int32_t From,
                                                      std::int32_t To) {
    const std::int32_t sourceCount = Source->SliceCount;
    if (sourceCount <= 0 || SliceCount <= 0) return;
    bool any = false;
    for (std::int32_t k = From; k <= To; ++k) {
        const std::size_t own = SliceIndex(k, SliceCount);
        if (!Strings[own].Follow(Source->Strings[SliceIndex(k, sourceCount)])) continue;
        SliceChangedFlags[own] = 1;
        any = true;
    }
    if (any) {
        Changed = 1;
        SyncChanged = 1;
    }
}

void TKStringPin::CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) {
    auto* source = dynamic_cast<TKStringPin*>(Source);
    ZK_ASSERT(source, "string pins copy slices from string pins only");
    if (SliceCount <= 0 || source->SliceCount <= 0) return;
    for (std::int32_t i = From; i <= To; ++i) SetString(i, source->GetSharedString(i));
}

TKPin* TKStringPin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKStringPin*>(Template);
    ZK_ASSERT(templ, "a string pin is created like a string pin only");
    return CreateNew(Owner, templ->GetName(), templ->GetMethod(),
                     static_cast<TKPinDirection>(templ->Direction), templ->GetStringSubType(),
                     static_cast<TKPinSliceMode>(templ->SliceMode), templ->GetEntryOrder(0));
}

void TKStringPin::ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) {
    if (NewCount < OldCount) KeepSlicesFrom(static_cast<std::size_t>(std::max(NewCount, 0)));
    ResizeSliceStorage(Strings, SliceChangedFlags, OldCount, NewCount, CycleCount, [this] {
        const TKStringSubType* subType = GetStringSubType();
        return TKSharedString(subType ? std::string_view(subType->Default) : std::string_view());
    });
}

bool TKStringPin::ReserveSlices(std::int32_t Count) {
    ReserveSliceStorage(Strings, SliceChangedFlags, Count, BytesPerSlice());
    return true;
}

void TKStringPin::ClearSliceChanged(std::int32_t Slice) {
    if (Slice >= 0 && Slice < SliceCount) SliceChangedFlags[static_cast<std::size_t>(Slice)] = 0;
}

void TKStringPin::ClearSlicesChanged() { std::fill(SliceChangedFlags.begin(), SliceChangedFlags.end(), 0); }

void TKStringPin::MarkAllSlicesChanged() {
    TKPin::MarkAllSlicesChanged();
    std::fill(SliceChangedFlags.begin(), SliceChangedFlags.end(), 1);
}

void TKStringPin::MarkSliceChanged(std::int32_t Slice) {
    TKPin::MarkSliceChanged(Slice);
    const std::size_t at = SliceAt(Slice, SliceCount);
    if (at != KNoSlice) SliceChangedFlags[at] = 1;
}

void TKStringPin::MarkSlicesChanged(std::int32_t From, std::int32_t To) {
    TKPin::MarkSlicesChanged(From, To);
    if (SliceCount <= 0) return;
    MarkSliceRange(SliceChangedFlags, From, To, SliceCount, std::uint8_t{1});
}

// ---------------------------------------------------------------------------
// The last whole frame

void TKBasicStringPin::ClearToNothing() {
    bool changed = false;
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (Strings[at].Str().empty()) continue;
        if (FKeeping && !KeptAlready(at)) KeepSliceAside(at);
        Strings[at] = TKSharedString();
        changed = true;
    }
    if (changed) MarkAllSlicesChanged();
}

void TKBasicStringPin::KeepWhole() {
    CommitsWhole = 1;
    if (FKeeping) CommitWhole();
    if (++FKeepRound == 0) {
        std::fill(FKeptMarks.begin(), FKeptMarks.end(), std::uint8_t{0});
        FKeepRound = 1;
    }
    FWholeCount = SliceCount;
    FKeeping = 1;
}

// Raised before the slice changes (the marks or the list may not grow): the
// slice keeps its text and the node's work fails there, whole.
void TKBasicStringPin::KeepSliceAside(std::size_t At) {
    if (FKeptMarks.size() <= At) FKeptMarks.resize(std::max(Strings.size(), At + 1), std::uint8_t{0});
    if (FKeptMarks[At] == FKeepRound) return;
    FKeptTexts.emplace_back();
    FKeptTexts.back().Slice = At;
    FKeptTexts.back().Text = std::move(Strings[At]);
    FKeptMarks[At] = FKeepRound;
    if (!FSpareTexts.empty()) {
        Strings[At] = std::move(FSpareTexts.back());
        FSpareTexts.pop_back();
    }
}

bool TKBasicStringPin::KeepSlice(std::size_t At, std::string_view Text) {
    if (Strings[At].Str() == Text) return true;
    KeepSliceAside(At);
    return false;
}

void TKBasicStringPin::KeepSlice(std::size_t At, const TKSharedString& Text) {
    if (At < FKeptMarks.size() && FKeptMarks[At] == FKeepRound) return;
    if (Strings[At].SameStamp(Text)) return;
    KeepSliceAside(At);
}

void TKBasicStringPin::KeepSlicesFrom(std::size_t From) {
    if (!FKeeping) return;
    for (std::size_t at = From; at < Strings.size() && at < static_cast<std::size_t>(SliceCount); ++at)
        KeepSliceAside(at);
}

void TKBasicStringPin::CommitWhole() {
    if (!FKeeping) return;
    FKeeping = 0;
    FWholeCount = -1;
    for (TKKeptText& kept : FKeptTexts) {
        if (kept.Text.IsSpareBuffer() && FSpareTexts.size() < static_cast<std::size_t>(SliceCount))
            FSpareTexts.push_back(std::move(kept.Text));
    }
    FKeptTexts.clear();
    if (FSpareTexts.size() > static_cast<std::size_t>(SliceCount))
        FSpareTexts.resize(static_cast<std::size_t>(SliceCount));
}

void TKBasicStringPin::RestoreWhole() {
    if (!FKeeping) return;
    FKeeping = 0;
    const std::int32_t count = FWholeCount;
    FWholeCount = -1;
    bool sized = true;
    if (SliceCount != count) {
        try {
            Resize(count);
        } catch (const std::exception&) {
            sized = false;
        }
    }
    for (auto it = FKeptTexts.rbegin(); it != FKeptTexts.rend(); ++it)
        if (sized && it->Slice < static_cast<std::size_t>(SliceCount)) Strings[it->Slice] = std::move(it->Text);
    FKeptTexts.clear();
}

}  // namespace zarn
