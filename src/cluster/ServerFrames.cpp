#include "cluster/ServerFrames.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace zarn {

bool TKServerFrames::Add(const std::uint8_t* Payload, std::int32_t Size,
                         const std::shared_ptr<const std::string>& Adopt, std::size_t Limit) {
    const std::size_t need = FDeferredBytes.size() + FDeferredOwnBytes + static_cast<std::size_t>(Size) +
                             (FDeferred.size() + 1) * sizeof(TKDeferred);
    if (need > Limit) return false;
    if (Adopt) {
        // A large frame's payload stays in the block the worker made for it.
        const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(Payload) - Adopt->data());
        FDeferred.push_back(TKDeferred{offset, Size, Adopt});
        FDeferred.back().Serial = FNextSerial++;
        FDeferredLeft += static_cast<std::size_t>(Size);
        FDeferredOwnBytes += static_cast<std::size_t>(Size);
        return true;
    }
    FDeferred.push_back(TKDeferred{FDeferredBytes.size(), Size, nullptr});
    FDeferred.back().Serial = FNextSerial++;
    FDeferredLeft += static_cast<std::size_t>(Size);
    FDeferredBytes.insert(FDeferredBytes.end(), Payload, Payload + Size);
    return true;
}

void TKServerFrames::Flush(std::int32_t Machine) {
    MarkFlushed();
    ApplyFlushed(Machine);
}

void TKServerFrames::BeginFrame(std::int32_t Machine) {
    FAppliedThisFrame = 0;
    FFramesThisFrame = 0;
    FSetThisFrame.clear();
    FGraphThisFrame = false;
    FWaitsThisFrame = false;
    FCatchUp.Look(FFramesWaiting, FNetwork.ServerLag.Clock());
    ApplyFlushed(Machine);
}

void TKServerFrames::DropStored() {
    // Nothing stored is joined to what was dropped.
    for (TKDeferred& item : FReadyItems) item.JoinsNext = false;
    FJoining = false;
    for (std::size_t i = 0; i < FFlushed && i < FDeferred.size(); ++i)
        FFramesWaiting -= FDeferred[i].EndsFrame ? 1 : 0;
    ReleaseDeferred(FDeferred);
    FAskDeferred = 0;
    FDeferredBytes.clear();
    FDeferredOwnBytes = 0;
    FDeferredDeadBytes = 0;
    FFlushed = 0;
    FFlushedBytes = 0;
    FDeferredLeft = 0;
}

void TKServerFrames::DropUnflushed() {
    if (FDeferred.size() == FFlushed) return;
    // Those in the store lie behind every flushed one there.
    std::size_t end = FDeferredBytes.size();
    std::size_t bytes = 0;
    for (std::size_t i = FFlushed; i < FDeferred.size(); ++i) {
        const TKDeferred& item = FDeferred[i];
        bytes += static_cast<std::size_t>(item.Size);
        if (item.Own)
            FDeferredOwnBytes -= static_cast<std::size_t>(item.Size);
        else
            end = std::min(end, item.Offset);
    }
    std::vector<TKDeferred> dropped(
        std::make_move_iterator(FDeferred.begin() + static_cast<std::ptrdiff_t>(FFlushed)),
        std::make_move_iterator(FDeferred.end()));
    FDeferred.resize(FFlushed);
    ReleaseDeferred(dropped);
    FDeferredBytes.resize(end);
    FDeferredLeft -= bytes;
}

void TKServerFrames::ReleaseDeferred(std::vector<TKDeferred>& Items) {
    // What the commander built for them may be large too.
    const bool own = std::any_of(Items.begin(), Items.end(), [](const TKDeferred& Item) {
        return Item.Own != nullptr || Item.Prepared != nullptr;
    });
    if (own)
        FWorker.Free(std::exchange(Items, {}));
    else
        Items.clear();
}

void TKServerFrames::MarkFlushed() {
    // A flush after no payload ends no server frame of its own: it sets nothing.
    if (FDeferred.size() > FFlushed) {
        FDeferred.back().EndsFrame = true;
        FDeferred.back().Arrived = FNetwork.ServerLag.Clock();
        ++FFramesWaiting;
    }
    const std::size_t from = FFlushed;
    FFlushed = FDeferred.size();
    FFlushedBytes = FDeferredLeft;
    // Behind by more than a frame applies: by the catch-up's measure, or by
    // the bytes waiting (a client that merged only at a count of frames it
    // never reached stopped reading at the read-ahead's bound, and was
    // dropped, for frames it never showed). A client that keeps pace shows
    // every server frame, also those that came together.
    MergeFlushed(from, FCatchUp.Behind() || Backlog() >= KApplyBudget);
}

void TKServerFrames::MergeFlushed(std::size_t From, bool Behind) {
    if (!FNetwork.OnTarget) return;
    // Whether this server frame changes the graph: its large values then
    // take no place and give none (what comes after meets the graph it
    // leaves, and AskAhead asks nothing past it until it was applied).
    bool graph = false;
    for (std::size_t i = From; i < FFlushed; ++i) {
        TKDeferred& item = FDeferred[i];
        if (!item.Known) {
            item.Target = FNetwork.OnTarget(
                item.Own ? reinterpret_cast<const std::uint8_t*>(item.Own->data()) + item.Offset
                         : FDeferredBytes.data() + item.Offset,
                item.Size);
            item.Known = true;
        }
        // A change of the graph, a value of a configuration pin and a small
        // value (a pulse of one frame, a tick, the text it goes with) keep
        // their place, and meet what came before them: nothing after them
        // takes the place of what came before. Only a large value (one built
        // beside the frame) gives its place to a later large value of its
        // pin, with none of those between them: the large ones are what fill
        // the client's read-ahead. A value of an event (a message received,
        // a pulse), whatever its size, is one the patch must see: it keeps
        // its place as a small value does.
        if (!item.Target.Value || !item.Target.Build || item.Target.Event) {
            if (!FValuesOfPin.empty()) FValuesOfPin.clear();
            graph = graph || !item.Target.Value;
            continue;
        }
        if (graph) continue;
        std::vector<std::uint64_t>& serials = FValuesOfPin[item.Target.Pin];
        if (Behind) {
            for (const std::uint64_t serial : serials) {
                bool inReady = false;
                if (TKDeferred* earlier = WaitingItem(serial, inReady)) {
                    Merge(*earlier, inReady);
                    JoinFrom(*earlier, inReady);
                }
            }
            serials.clear();
        } else {
            // Those handed out, or in the next server frame, are forgotten.
            std::size_t handed = 0;
            bool inReady = false;
            while (handed < serials.size() && !WaitingItem(serials[handed], inReady)) ++handed;
            serials.erase(serials.begin(), serials.begin() + static_cast<std::ptrdiff_t>(handed));
        }
        serials.push_back(item.Serial);
    }
    if (graph) FValuesOfPin.clear();
    CompactDeferred();
}

void TKServerFrames::JoinFrom(const TKDeferred& Merged, bool InReady) {
    // Every server frame from the merged value's on is shown with the one
    // that took its place (the one being flushed, whose end is the last
    // flushed payload): shown alone, the frame that held the merged value
    // would show its small values beside the large ones of the frames before
    // it, a state the server never held.
    auto join = [](std::vector<TKDeferred>& Items, std::size_t From, std::size_t To) {
        for (std::size_t i = From; i < To; ++i)
            if (Items[i].EndsFrame) Items[i].JoinsNext = true;
    };
    const std::size_t current = std::min(FFlushed, FDeferred.size()) - 1;
    if (InReady) {
        join(FReadyItems, static_cast<std::size_t>(&Merged - FReadyItems.data()), FReadyItems.size());
        join(FDeferred, 0, current);
    } else {
        join(FDeferred, static_cast<std::size_t>(&Merged - FDeferred.data()), current);
    }
}

TKServerFrames::TKDeferred* TKServerFrames::WaitingItem(std::uint64_t Serial, bool& InReady) {
    auto find = [Serial](std::vector<TKDeferred>& Items, std::size_t From, std::size_t To) -> TKDeferred* {
        const auto end = Items.begin() + static_cast<std::ptrdiff_t>(To);
        const auto at =
            std::lower_bound(Items.begin() + static_cast<std::ptrdiff_t>(From), end, Serial,
                             [](const TKDeferred& Item, std::uint64_t S) { return Item.Serial < S; });
        return at != end && at->Serial == Serial ? &*at : nullptr;
    };
    // The next server frame (begun, or the first of those flushed) is
    // applied as it is: what is built for it is set once ready, so a client
    // whose every value is replaced before its build is done still shows
    // one now and then.
    auto pastFrame = [](const std::vector<TKDeferred>& Items, std::size_t From, std::size_t To) {
        while (From < To && !Items[From].EndsFrame) ++From;
        return std::min(From + 1, To);
    };
    const std::size_t flushed = std::min(FFlushed, FDeferred.size());
    std::size_t deferredFrom = 0;
    if (FReadyNext < FReadyItems.size()) {
        InReady = true;
        if (TKDeferred* item =
                find(FReadyItems, pastFrame(FReadyItems, FReadyNext, FReadyItems.size()), FReadyItems.size()))
            return item;
    } else {
        deferredFrom = pastFrame(FDeferred, 0, flushed);
    }
    InReady = false;
    return find(FDeferred, deferredFrom, flushed);
}

void TKServerFrames::Merge(TKDeferred& Item, bool InReady) {
    if (Item.Merged) return;
    Item.Merged = true;
    const auto size = static_cast<std::size_t>(Item.Size);
    if (InReady) {
        FReadyLeft -= size;
    } else {
        FFlushedBytes -= size;
        FDeferredLeft -= size;
        if (Item.Own)
            FDeferredOwnBytes -= size;
        else
            FDeferredDeadBytes += size;
    }
    // What was read or built for it goes with the worker now.
    if (Item.Own) FWorker.Free(std::move(Item.Own));
    if (Item.Prepared) FWorker.Free(std::move(Item.Prepared));
}

void TKServerFrames::CompactDeferred() {
    if (FDeferredDeadBytes <= KApplyBudget || FDeferredDeadBytes * 2 <= FDeferredBytes.size()) return;
    std::size_t to = 0;
    for (TKDeferred& item : FDeferred) {
        if (item.Own) continue;
        if (!item.Merged) {
            std::memmove(FDeferredBytes.data() + to, FDeferredBytes.data() + item.Offset,
                         static_cast<std::size_t>(item.Size));
            item.Offset = to;
            to += static_cast<std::size_t>(item.Size);
        } else {
            item.Offset = to;
        }
    }
    FDeferredBytes.resize(to);
    FDeferredDeadBytes = 0;
}

std::size_t TKServerFrames::HeldBytes() const {
    std::size_t held = FDeferredBytes.size() + FDeferredOwnBytes + FReady->size();
    for (std::size_t i = FReadyNext; i < FReadyItems.size(); ++i)
        if (FReadyItems[i].Own) held += static_cast<std::size_t>(FReadyItems[i].Size);
    return held;
}

// Payloads deferred while these are applied (a handler that polls) go into
// FDeferred, and a flush among them is applied after these, in this loop.
void TKServerFrames::ApplyFlushed(std::int32_t Machine) {
    if (FInDelivery) return;
    FInDelivery = true;
    try {
        ApplyServerFrames(Machine);
        AskAhead();
    } catch (...) {
        FInDelivery = false;
        throw;
    }
    FInDelivery = false;
}

bool TKServerFrames::Ask(TKDeferred& Item, const std::uint8_t* Bytes, std::shared_ptr<const void> Holder) {
    if (!Item.Asked && !Item.Merged) {
        Item.Asked = true;
        // Asked again: the graph it meets now may know a pin its flush did not.
        Item.Target = FNetwork.OnTarget ? FNetwork.OnTarget(Bytes, Item.Size) : TKNetwork::TKPayloadTarget{};
        Item.Known = true;
        if (Item.Target.Build && FNetwork.OnPrepare)
            Item.Prepared = FNetwork.OnPrepare(Bytes, Item.Size, std::move(Holder));
    }
    return Item.Target.Value;
}

void TKServerFrames::AskAhead() {
    // What is built for the frames after the next one holds at most
    // KReadAheadLimit of payloads: the room a build takes in the program's
    // memory account is held until its value is set, and values of tens of
    // megabytes built ahead would take the room the next one needs (it was
    // refused, as before it waited and fit).
    bool inNext = true;
    std::size_t ahead = 0;
    // The next server frame and those joined to it are built whatever their size.
    auto count = [&](const TKDeferred& Item) {
        if (!inNext && Item.Prepared) ahead += static_cast<std::size_t>(Item.Size);
        if (Item.EndsFrame && !Item.JoinsNext) inNext = false;
    };
    auto mayAsk = [&](const TKDeferred& Item, const void* Bytes) {
        return Item.Asked || inNext || ahead + static_cast<std::size_t>(Item.Size) <= KReadAheadLimit ||
               !FNetwork.OnTarget || !FNetwork.OnTarget(Bytes, Item.Size).Build;
    };
    FAskReady = std::max(FAskReady, FReadyNext);
    for (std::size_t i = FReadyNext; i < FAskReady; ++i) count(FReadyItems[i]);
    for (; FAskReady < FReadyItems.size(); ++FAskReady) {
        TKDeferred& item = FReadyItems[FAskReady];
        if (!item.Merged &&
            (!mayAsk(item, ReadyBytes(item)) || !Ask(item, ReadyBytes(item), ReadyHolder(item))))
            return;
        count(item);
    }
    for (std::size_t i = 0; i < FAskDeferred; ++i) count(FDeferred[i]);
    for (; FAskDeferred < FFlushed; ++FAskDeferred) {
        TKDeferred& item = FDeferred[FAskDeferred];
        if (item.Merged) {
            count(item);
            continue;
        }
        if (!mayAsk(item, item.Own ? reinterpret_cast<const std::uint8_t*>(item.Own->data()) + item.Offset
                                   : FDeferredBytes.data() + item.Offset))
            return;
        if (!item.Own && FNetwork.OnTarget) {
            // The store moves as it grows: one to build beside the frame
            // gets a block of its own (seldom: a payload that large comes
            // in pieces, read beside the frame into a block of its own).
            const auto* stored = reinterpret_cast<const char*>(FDeferredBytes.data()) + item.Offset;
            if (FNetwork.OnTarget(stored, item.Size).Build) {
                item.Own = std::make_shared<const std::string>(stored, static_cast<std::size_t>(item.Size));
                item.Offset = 0;
                FDeferredOwnBytes += static_cast<std::size_t>(item.Size);
                FDeferredDeadBytes += static_cast<std::size_t>(item.Size);
            }
        }
        const std::uint8_t* bytes =
            item.Own ? reinterpret_cast<const std::uint8_t*>(item.Own->data()) + item.Offset
                     : FDeferredBytes.data() + item.Offset;
        if (!Ask(item, bytes, item.Own)) return;
        count(item);
    }
}

const std::uint8_t* TKServerFrames::ReadyBytes(const TKDeferred& Item) const {
    if (Item.Own) return reinterpret_cast<const std::uint8_t*>(Item.Own->data()) + Item.Offset;
    return FReady->data() + Item.Offset;
}

std::shared_ptr<const void> TKServerFrames::ReadyHolder(const TKDeferred& Item) const {
    if (Item.Own) return Item.Own;
    return FReady;
}

template <typename TKVisit>
bool TKServerFrames::ForGroup(TKVisit&& Visit) {
    // The next server frame, and those a merge joined to it, in order: from
    // FReadyItems on into the flushed part of FDeferred.
    std::vector<TKDeferred>* items = &FReadyItems;
    std::size_t i = FReadyNext;
    std::size_t to = FReadyItems.size();
    bool graph = false;
    for (;;) {
        if (i == to) {
            if (items == &FDeferred) return true;
            items = &FDeferred;
            i = 0;
            to = std::min(FFlushed, FDeferred.size());
            continue;
        }
        TKDeferred& item = (*items)[i++];
        if (!item.Merged && !Visit(item, graph)) return false;
        if (!item.Merged && (item.Asked || item.Known) && !item.Target.Value) graph = true;
        if (item.EndsFrame) {
            if (!item.JoinsNext) return true;
            graph = false;
        }
    }
}

bool TKServerFrames::GroupReady() {
    return ForGroup([](const TKDeferred& Item, bool AfterGraph) {
        // Not asked yet: AskAhead asks the whole group (never past a change
        // of the graph, which a group holds only in its first frame, whose
        // values after it are set from their text).
        if (!Item.Asked && !AfterGraph) return false;
        return !Item.Prepared || Item.Prepared->Ready();
    });
}

bool TKServerFrames::GroupFitsThisFrame() {
    return ForGroup([this](const TKDeferred& Item, bool) {
        // What it sets is known once flushed (MergeFlushed) or asked.
        if (!Item.Known && !Item.Asked) return false;
        if (!Item.Target.Value) return false;
        const auto set = FSetThisFrame.find(Item.Target.Pin);
        return set == FSetThisFrame.end() || (!set->second && FCatchUp.Behind());
    });
}

void TKServerFrames::ApplyServerFrames(std::int32_t Machine) {
    if (FWaitsThisFrame) return;
    // Until it returns, unless it applies everything.
    FWaitsThisFrame = true;
    for (;;) {
        if (FReadyNext == FReadyItems.size()) {
            if (!FReadyItems.empty()) {
                // All handed out: emptied, not freed, the store keeps its
                // capacity from frame to frame, up to what ordinary frames
                // need. A receiver that holds a payload's bytes holds the
                // store: it is replaced.
                ReleaseDeferred(FReadyItems);
                if (FReady->capacity() > KApplyBudget || FReady.use_count() > 1)
                    FWorker.Free(std::exchange(FReady, std::make_shared<std::vector<std::uint8_t>>()));
                else
                    FReady->clear();
                FReadyNext = 0;
                FAskReady = 0;
            }
            if (FFlushed == 0) {
                FWaitsThisFrame = false;
                return;
            }
            TakeFlushed();
            continue;
        }
        // The next server frame: its payloads from FReadyNext to the one
        // that ends it (a flushed part always ends one), applied whole. A
        // large value after a change of the graph in it meets that change
        // first: it was never built beside the frame (AskAhead stops at a
        // change), and is set from its text as the frame is applied, in the
        // same frame as the rest (applied in two parts, the frame showed its
        // small values beside the large values of the frames before).
        std::size_t end = FReadyNext;
        while (!FReadyItems[end].EndsFrame) ++end;
        ++end;
        bool graph = false;
        for (std::size_t i = FReadyNext; i < end; ++i) {
            TKDeferred& item = FReadyItems[i];
            if (item.Merged) continue;
            if (!item.Asked) {
                if (graph) {
                    item.Asked = true;
                    item.Target =
                        FNetwork.OnTarget ? FNetwork.OnTarget(ReadyBytes(item), item.Size) : TKNetwork::TKPayloadTarget{};
                    item.Known = true;
                } else {
                    Ask(item, ReadyBytes(item), ReadyHolder(item));
                }
            }
            if (!item.Target.Value) graph = true;
        }
        if (!FJoining) {
            // It waits, and everything after it, in order, until it and the
            // frames joined to it are all built: none is shown without the
            // others.
            if (!GroupReady()) {
                FCatchUp.Waited();
                return;
            }
            // A further server frame in this frame: within the budget, when
            // neither it nor one applied in this frame changes the graph,
            // and when it sets no pin whose small value (a pulse, a tick) one
            // applied in this frame set: that value would never be seen,
            // however far behind the client is. A large value of one applied
            // in this frame gives way only while the client is behind.
            // The frames joined to it count with it: all of them are applied
            // in this frame.
            if (FFramesThisFrame > 0 &&
                (FAppliedThisFrame >= KApplyBudget || graph || FGraphThisFrame || !GroupFitsThisFrame()))
                return;
        } else {
            // Joined to the one applied before it: applied in the same frame,
            // whatever the budget (GroupReady found it built). A receiver
            // that polled may have merged into it since.
            for (std::size_t i = FReadyNext; i < end; ++i)
                if (!FReadyItems[i].Merged && FReadyItems[i].Prepared && !FReadyItems[i].Prepared->Ready()) return;
        }
        const double arrived = FReadyItems[end - 1].Arrived;
        FJoining = FReadyItems[end - 1].JoinsNext;
        for (std::size_t i = FReadyNext; i < end; ++i) {
            FReadyNext = i + 1;
            TKDeferred& item = FReadyItems[i];
            // Merged while this frame applies the ones before it too.
            if (item.Merged) continue;
            FReadyLeft -= static_cast<std::size_t>(item.Size);
            // What was built costs the frame little to set.
            FAppliedThisFrame += (item.Prepared ? 0 : static_cast<std::size_t>(item.Size)) + KClientFrameWork;
            if (item.Target.Value)
                FSetThisFrame[item.Target.Pin] = !item.Target.Build || item.Target.Event;
            else
                FGraphThisFrame = true;
            HandOut(Machine, ReadyBytes(item), item.Size, ReadyHolder(item), item.Prepared);
            // A block of its own, and what was built, go with the worker
            // unless the receiver holds them. (Found by place again: a
            // receiver that polls adds to FDeferred only.)
            TKDeferred& done = FReadyItems[i];
            if (done.Own) FWorker.Free(std::move(done.Own));
            if (done.Prepared) FWorker.Free(std::move(done.Prepared));
        }
        --FFramesWaiting;
        FNetwork.ServerLag.Applied(arrived);
        ++FFramesThisFrame;
    }
}

double TKServerFrames::OldestArrival() const {
    for (std::size_t i = FReadyNext; i < FReadyItems.size(); ++i)
        if (FReadyItems[i].EndsFrame) return FReadyItems[i].Arrived;
    for (std::size_t i = 0; i < FFlushed && i < FDeferred.size(); ++i)
        if (FDeferred[i].EndsFrame) return FDeferred[i].Arrived;
    return std::numeric_limits<double>::quiet_NaN();
}

void TKServerFrames::HandOut(std::int32_t Machine, const std::uint8_t* Payload, std::int32_t Size,
                             std::shared_ptr<const void> Holder,
                             std::shared_ptr<TKNetwork::TKPrepared> Prepared) {
    if (!FNetwork.OnReceive) return;
    FHeld = std::move(Holder);
    FPreparedOut = std::move(Prepared);
    FHandingOut = true;
    try {
        FNetwork.OnReceive(Machine, Payload, Size);
    } catch (...) {
        FHandingOut = false;
        FHeld.reset();
        FPreparedOut.reset();
        throw;
    }
    FHandingOut = false;
    FHeld.reset();
    FPreparedOut.reset();
}

void TKServerFrames::TakeFlushed() {
    FReadyLeft = FFlushedBytes;
    FDeferredLeft -= FFlushedBytes;
    if (FFlushed == FDeferred.size()) {
        FReady->swap(FDeferredBytes);
        FReadyItems.swap(FDeferred);
        FDeferredBytes.clear();
        FDeferred.clear();
        FDeferredOwnBytes = 0;
        if (FDeferredBytes.capacity() > KApplyBudget) FWorker.Free(std::exchange(FDeferredBytes, {}));
    } else {
        // The payloads after the flush stay, moved to the front (those in
        // the store; a block of its own stays where it is).
        std::size_t end = FDeferredBytes.size();
        for (std::size_t i = FFlushed; i < FDeferred.size(); ++i)
            if (!FDeferred[i].Own) {
                end = FDeferred[i].Offset;
                break;
            }
        const auto flushed = static_cast<std::ptrdiff_t>(FFlushed);
        FReady->assign(FDeferredBytes.begin(), FDeferredBytes.begin() + static_cast<std::ptrdiff_t>(end));
        FReadyItems.assign(FDeferred.begin(), FDeferred.begin() + flushed);
        for (std::size_t i = 0; i < FFlushed; ++i)
            if (FDeferred[i].Own) FDeferredOwnBytes -= static_cast<std::size_t>(FDeferred[i].Size);
        FDeferredBytes.erase(FDeferredBytes.begin(),
                             FDeferredBytes.begin() + static_cast<std::ptrdiff_t>(end));
        FDeferred.erase(FDeferred.begin(), FDeferred.begin() + flushed);
        for (TKDeferred& item : FDeferred)
            if (!item.Own) item.Offset -= end;
    }
    FFlushed = 0;
    FFlushedBytes = 0;
    // Only flushed payloads leave dead bytes: none of those left in the store.
    FDeferredDeadBytes = 0;
    FReadyNext = 0;
    // Those asked stay asked.
    FAskReady = std::exchange(FAskDeferred, 0);
}

}  // namespace zarn
