// The edges of the program's memory account for the nodes that keep a
// history of their input: what they do when the account refuses them, and
// that they give their room back when they need less or go.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../../support/MemoryBudget.h"
#include "../values/ValueNodeFixture.h"
#include "nodes/spreads/QueueNodes.h"
#include "utils/MemoryAccount.h"

namespace zarn::test {
namespace {

class AccountEdgesTest : public ValueNodeTest {
protected:
    // Frees every node the test made.
    void RemoveAll() {
        while (!FNodes.empty()) Remove(FNodes.back());
    }
    bool LoggedPart(const std::string& Part) const {
        for (const auto& entry : FLog->Entries)
            if (entry.second.find(Part) != std::string::npos) return true;
        return false;
    }
    // The texts of 0 .. Count - 1.
    static std::vector<std::string> Numbers(int Count) {
        std::vector<std::string> numbers;
        for (int i = 0; i < Count; ++i) numbers.push_back(std::to_string(i));
        return numbers;
    }
    // A LinearSpread of Count slices linked to Node's Input.
    TKNode* Feed(TKNode* Node, std::int32_t Count) {
        TKNode* source = Create("LinearSpread (Spreads)");
        Set(source, "Spread Count", std::to_string(Count));
        EXPECT_TRUE(Pin(source, "Output")->SetLink(Pin(Node, "Input"), nullptr, true));
        return source;
    }
};

// Story: a Queue (Spreads) fed a million slices a frame grew until the
// account refused its output; the node had no slices, but the queue went on
// as if its output had grown and moved its whole history through it: a read
// of hundreds of megabytes past the pin's storage, and the program ended.
// RingBuffer the same. A refused queue has no slices, says so by its name,
// its frames agree with its output, and it fills again from empty.
TEST_F(AccountEdgesTest, ARefusedHistoryHasNoSlicesAndTheQueueGoesOn) {
    for (const char* name : {"Queue (Spreads)", "RingBuffer (Spreads)"}) {
        SCOPED_TRACE(name);
        TKMemoryAccount& account = TKMemoryAccount::Program();
        const std::uint64_t base = account.Held();
        {
            // The source's 8 MB and about two frames of the queue.
            const TKMemoryBudget room(std::uint64_t{28} << 20);
            TKNode* queue = Create(name);
            TKNode* source = Feed(queue, 1000000);
            Set(queue, "Frame Count", "100");
            Set(queue, "do Insert", "1");
            FLog->Entries.clear();
            bool refused = false;
            std::int32_t most = 0;
            for (int frame = 0; frame < 8; ++frame) {
                SCOPED_TRACE(frame);
                Frame();
                const std::vector<double> frames = Slices(queue, "Frames");
                TKPin* output = Pin(queue, "Output");
                output->Update(true);
                // "Frames" ends with the total the output holds.
                ASSERT_EQ(frames.size(), 101u);
                EXPECT_EQ(frames.back(), output->SliceCount);
                EXPECT_LE(account.Held(), room.Limit());
                most = std::max(most, output->SliceCount);
                if (LoggedPart("left of the program's memory account")) refused = true;
            }
            EXPECT_TRUE(refused);
            EXPECT_TRUE(LoggedPart(std::string("in ") + name)) << "the refusal names the queue";
            EXPECT_GE(most, 1000000);
            // Fewer frames fit again: the queue holds them.
            Set(queue, "Frame Count", "1");
            Frame();
            TKPin* output = Pin(queue, "Output");
            output->Update(true);
            EXPECT_EQ(output->SliceCount, 1000000);
            EXPECT_EQ(Slices(queue, "Output")[999999], ValuePin(source, "Output")->GetValue(999999));
            Remove(queue);
            Remove(source);
        }
        EXPECT_EQ(account.Held(), base) << "every holder freed, the account is back at its start";
    }
}

// Story: a LinearSpread whose Spread Count went from 10,000,000 to 0 (or 5,
// or 1,000) kept its 80 MB of storage, in the account and in resident
// memory, until the program ended; a Queue (Spreads) of Frame Count 40 set
// to 1 and then 0 kept 626 MB. With the account full, a greedy spread set
// back to 0 left another patch's spreads refused every frame. A spread
// whose need falls under a quarter of what it holds gives the rest back in
// the same frame, and a node deleted gives back all it held.
TEST_F(AccountEdgesTest, ASpreadThatNeedsFarLessGivesItsRoomBack) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t base = account.Held();
    // Values and texts (a slice of a text spread is 16 bytes beside its text).
    const struct {
        const char* Node;
        const char* CountPin;
    } spreads[] = {{"LinearSpread (Spreads)", "Spread Count"}, {"Queue (String)", "Frame Count"}};
    for (const auto& spread : spreads) {
        for (const char* small : {"0", "5", "1000"}) {
            SCOPED_TRACE(std::string(spread.Node) + " " + small);
            TKNode* node = Create(spread.Node);
            TKPin* output = Pin(node, "Output");
            Set(node, spread.CountPin, "2000000");
            Frame();
            output->Update(true);
            EXPECT_EQ(output->SliceCount, 2000000);
            EXPECT_GE(account.Held(), base + 16000000);
            Set(node, spread.CountPin, small);
            Frame();
            output->Update(true);
            EXPECT_EQ(output->SliceCount, std::stoi(small));
            EXPECT_LT(account.Held(), base + (1u << 20));
            Remove(node);
            EXPECT_EQ(account.Held(), base);
        }
    }
    // A queue's history, 40 frames of 100,000 slices, cut to one frame and to none.
    TKNode* queue = Create("Queue (Spreads)");
    TKNode* source = Feed(queue, 100000);
    Set(queue, "Frame Count", "40");
    Set(queue, "do Insert", "1");
    for (int frame = 0; frame < 40; ++frame) Frame();
    EXPECT_EQ(Slices(queue, "Output").size(), 4000000u);
    EXPECT_GE(account.Held(), base + 32000000);
    Set(queue, "Frame Count", "1");
    EXPECT_EQ(Read(queue, "Output").size(), 100000u);
    // The source's 800 KB and the queue's.
    EXPECT_LT(account.Held(), base + (3u << 20));
    Set(queue, "Frame Count", "0");
    EXPECT_TRUE(Read(queue, "Output").empty());
    EXPECT_LT(account.Held(), base + (2u << 20));
    Remove(queue);
    Remove(source);
    EXPECT_EQ(account.Held(), base);
}

// Story: an Add (String) joining a text of 60,000 bytes with each of 100,000
// slices' texts took 5.9 GB of resident memory while the account read 14 MB,
// and ended in std::bad_alloc under an address-space limit; a Queue (String)
// fed a new text of 60,000 bytes a frame, and Pad (String) nodes of 10,000
// such texts, grew the same way: only texts of 64 KB or more were counted.
// Every text counts, each buffer once: the nodes' texts show in the account
// while it has room, and at its end a text is refused by its node and the
// patch goes on.
TEST_F(AccountEdgesTest, ShortTextsTakeTheirBytesFromTheAccount) {
    constexpr std::size_t KText = 60000;
    constexpr int KSlices = 200;
    const std::vector<std::string> numbers = Numbers(KSlices);
    const struct {
        const char* Name;
        // Builds the patch; its texts pass through Out's "Output".
        std::function<TKNode*()> Build;
        // Frames until KSlices texts of KText bytes are made.
        int Frames;
    } cases[] = {
        {"Add (String)",
         [&, this] {
             TKNode* add = Create("Add (String)");
             SetTexts(add, "Input 1", {std::string(KText, 'x')});
             SetTexts(add, "Input 2", numbers);
             return add;
         },
         1},
        {"Pad (String)",
         [&, this] {
             TKNode* pad = Create("Pad (String)");
             SetTexts(pad, "Input", numbers);
             Set(pad, "Size", std::to_string(KText));
             return pad;
         },
         1},
        {"Queue (String)",
         [&, this] {
             // A new text every frame: the frame's number added to a long text.
             TKNode* add = Create("Add (String)");
             SetTexts(add, "Input 1", {std::string(KText, 'x')});
             TKNode* counter = Create("FrameCounter (Animation)");
             Set(counter, "Enable", "1");
             TKNode* text = Create("AsString (Value)");
             EXPECT_TRUE(Pin(counter, "Frame Count")->SetLink(Pin(text, "Input"), nullptr, true));
             EXPECT_TRUE(Pin(text, "Output")->SetLink(Pin(add, "Input 2"), nullptr, true));
             TKNode* queue = Create("Queue (String)");
             EXPECT_TRUE(Pin(add, "Output")->SetLink(Pin(queue, "Input"), nullptr, true));
             Set(queue, "Frame Count", "10000");
             Set(queue, "do Insert", "1");
             return queue;
         },
         KSlices},
    };
    TKMemoryAccount& account = TKMemoryAccount::Program();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::uint64_t base = account.Held();
        {
            // Room for every text: they are all in the account.
            const TKMemoryBudget room(std::uint64_t{64} << 20);
            TKNode* out = c.Build();
            for (int frame = 0; frame < c.Frames; ++frame) {
                Frame();
                Texts(out, "Output");
            }
            EXPECT_GE(account.Held(), base + KSlices * KText) << "the texts are in the account";
            RemoveAll();
        }
        EXPECT_EQ(account.Held(), base) << "every text given back";
        {
            // Room for a fifth of them: the rest is refused by the node.
            const TKMemoryBudget room(KSlices * KText / 5);
            TKNode* out = c.Build();
            FLog->Entries.clear();
            for (int frame = 0; frame < c.Frames; ++frame) {
                Frame();
                Texts(out, "Output");
                EXPECT_LE(account.Held(), room.Limit());
            }
            // By the text refused, or by the count that would hold more of them.
            EXPECT_TRUE(LoggedPart("left of the program's memory account"));
            EXPECT_FALSE(LoggedPart("bad_alloc"));
            // The frames go on.
            Frame();
            EXPECT_FALSE(Texts(out, "Output").empty());
            RemoveAll();
        }
        EXPECT_EQ(account.Held(), base);
    }
}

// Story: while a source was refused its slices, a Writer (File) fed through
// Add (String Spectral) rewrote its file to 0 bytes, and wrote it again when
// room came back: the refused node had no slices, and the empty result of
// the refusal went on as data. A refused node keeps the count and the
// outputs of its last frame, and runs no evaluation while it is refused; a
// node refused before it was first evaluated has none.
TEST_F(AccountEdgesTest, ARefusedNodeKeepsItsLastOutputs) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t base = account.Held();
    {
        const TKMemoryBudget room(std::uint64_t{8} << 20);
        TKNode* source = Create("LinearSpread (Spreads)");
        Set(source, "Spread Count", "4");
        TKNode* text = Create("AsString (Value)");
        ASSERT_TRUE(Pin(source, "Output")->SetLink(Pin(text, "Input"), nullptr, true));
        TKNode* join = Create("Add (String Spectral)");
        ASSERT_TRUE(Pin(text, "Output")->SetLink(Pin(join, "Input"), nullptr, true));
        Frame();
        const std::vector<std::string> whole = Texts(join, "Output");
        ASSERT_EQ(whole.size(), 1u);
        ASSERT_FALSE(whole[0].empty());
        FLog->Entries.clear();
        // 80 MB: refused, frame after frame.
        Set(source, "Spread Count", "10000000");
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            Frame();
            EXPECT_EQ(Texts(join, "Output"), whole) << "the last whole result goes on";
            EXPECT_EQ(Slices(source, "Output").size(), 4u);
        }
        EXPECT_TRUE(LoggedPart("left of the program's memory account"));
        // Room again: the node is evaluated as before.
        Set(source, "Spread Count", "3");
        Frame();
        EXPECT_EQ(Slices(source, "Output").size(), 3u);
        EXPECT_NE(Texts(join, "Output"), whole);
        Set(source, "Spread Count", "4");
        Frame();
        EXPECT_EQ(Texts(join, "Output"), whole);
        // The count of its last frame asked again ends the refusal too.
        Set(source, "Spread Count", "10000000");
        Frame();
        Set(source, "Spread Count", "4");
        Set(source, "Width", "2");
        Frame();
        EXPECT_NE(Texts(join, "Output"), whole) << "evaluated again";
        // Refused before its first evaluation: nothing to keep.
        TKNode* greedy = Create("LinearSpread (Spreads)");
        Set(greedy, "Spread Count", "10000000");
        Frame();
        EXPECT_TRUE(Slices(greedy, "Output").empty());
        RemoveAll();
    }
    EXPECT_EQ(account.Held(), base);
}

// Story: a FrameDelay whose input fell from 10,000,000 slices to 10 kept its
// 76 MB in the account until the program ended: its copy of the input kept
// the room of its largest frame. A node's copy gives back what it no longer
// needs as the pins do.
TEST_F(AccountEdgesTest, AFrameDelayGivesItsRoomBackWhenItsInputShrinks) {
    const struct {
        const char* Node;
        bool Texts;  // fed the values' texts
        const char* Large;
    } cases[] = {{"FrameDelay (Animation)", false, "2000000"}, {"FrameDelay (String)", true, "200000"}};
    TKMemoryAccount& account = TKMemoryAccount::Program();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Node);
        const std::uint64_t base = account.Held();
        TKNode* delay = Create(c.Node);
        TKNode* source = Create("LinearSpread (Spreads)");
        TKPin* input = Pin(source, "Output");
        if (c.Texts) {
            TKNode* text = Create("AsString (Value)");
            ASSERT_TRUE(input->SetLink(Pin(text, "Input"), nullptr, true));
            input = Pin(text, "Output");
        }
        ASSERT_TRUE(input->SetLink(Pin(delay, "Input 1"), nullptr, true));
        Set(source, "Spread Count", "10");
        Frame();
        Frame();
        const std::uint64_t small = account.Held();
        Set(source, "Spread Count", c.Large);
        Frame();
        Frame();
        EXPECT_EQ(Pin(delay, "Output 1")->SliceCount, std::stoi(c.Large));
        Set(source, "Spread Count", "10");
        Frame();
        Frame();
        EXPECT_EQ(Pin(delay, "Output 1")->SliceCount, 10);
        EXPECT_LT(account.Held(), small + (256u << 10)) << "the copy gave its room back";
        RemoveAll();
        EXPECT_EQ(account.Held(), base);
    }
}

// Story: a Queue (Spreads) of Frame Count 300,000,000 fed one slice a frame
// made a table of 300,000,000 frame sizes up front, outside the account
// (3.5 GB resident beside an account of 2.3 GB). A queue's or ring buffer's
// table holds the frames it was fed, in the account, and grows with them;
// the frames not fed yet are empty.
TEST_F(AccountEdgesTest, AQueueTableGrowsWithWhatItWasFed) {
    for (const char* name : {"Queue (Spreads)", "RingBuffer (Spreads)"}) {
        SCOPED_TRACE(name);
        auto* queue = dynamic_cast<TKAdvancedQueueNode*>(Create(name));
        ASSERT_NE(queue, nullptr);
        Set(queue, "Frame Count", "1000000");
        Set(queue, "do Insert", "1");
        for (int frame = 1; frame <= 5; ++frame) {
            SetValues(queue, "Input", {double(frame)});
            Frame();
        }
        EXPECT_EQ(queue->FrameSizes.size(), 5u);
        EXPECT_LT(queue->FrameSizes.capacity(), 1000u);
        EXPECT_EQ(Slices(queue, "Output").size(), 5u);
        const std::vector<double> frames = Slices(queue, "Frames");
        ASSERT_EQ(frames.size(), 1000001u);
        EXPECT_EQ(frames[4], 4);
        EXPECT_EQ(frames[5], 5);
        EXPECT_EQ(frames.back(), 5);
        Remove(queue);
    }
}

// Story: four Queue (String) of Frame Count 10,000, each fed a new text of a
// megabyte every frame, took resident memory from 88 MB to 632 MB in a
// minute and on towards 10 GB, while the account stayed at 2 MB: texts were
// outside it. A text of 64 KB or more takes its bytes from the account once,
// however many slices and pins share it, and gives them back when the last
// of them lets it go; at the account's end a new one is refused, said in the
// log, and the patch goes on.
TEST_F(AccountEdgesTest, LargeTextsTakeTheirBytesFromTheAccount) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t base = account.Held();
    {
        const TKMemoryBudget room(std::uint64_t{24} << 20);
        // A new text of a megabyte every frame: a counter added to a long text.
        TKNode* add = Create("Add (String)");
        SetTexts(add, "Input 1", {std::string(1 << 20, 'x')});
        TKNode* queue = Create("Queue (String)");
        ASSERT_TRUE(Pin(add, "Output")->SetLink(Pin(queue, "Input"), nullptr, true));
        Set(queue, "Frame Count", "100");
        Set(queue, "do Insert", "1");
        FLog->Entries.clear();
        for (int frame = 0; frame < 10; ++frame) {
            SetTexts(add, "Input 2", {std::to_string(frame)});
            Frame();
        }
        EXPECT_EQ(Texts(queue, "Output").size(), 100u);
        EXPECT_GE(account.Held(), base + (10u << 20)) << "the queue's ten texts are in the account";
        for (int frame = 10; frame < 40; ++frame) {
            SetTexts(add, "Input 2", {std::to_string(frame)});
            Frame();
            EXPECT_LE(account.Held(), room.Limit());
        }
        EXPECT_TRUE(LoggedPart("left of the program's memory account"));
        // The frames went on: the queue still holds its slices.
        EXPECT_EQ(Texts(queue, "Output").size(), 100u);
        Remove(queue);
        Remove(add);
    }
    EXPECT_EQ(account.Held(), base);
}


// Story: ten Pad (String) of 10,000 texts of 60,000 bytes each, together far
// over the account: the node whose texts fitted was refused in the next
// frame by the room its own texts held, gave them back, and was refused by
// name frame after frame while the account stayed a frame's texts fuller.
// A node's texts that fit keep fitting; the others are refused by name, the
// refusal naming the node that holds the texts.
TEST_F(AccountEdgesTest, ANodeIsNotRefusedTheRoomItsOwnTextsHold) {
    constexpr std::size_t KText = 60000;
    constexpr int KSlices = 200, KPads = 4;
    const std::vector<std::string> numbers = Numbers(KSlices);
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t base = account.Held();
    {
        // Room for one node's texts and a half.
        const TKMemoryBudget room(KSlices * KText * 3 / 2);
        std::vector<TKNode*> pads;
        for (int k = 0; k < KPads; ++k) {
            TKNode* pad = Create("Pad (String)");
            SetTexts(pad, "Input", numbers);
            Set(pad, "Size", std::to_string(KText));
            pads.push_back(pad);
        }
        FLog->Entries.clear();
        for (int frame = 0; frame < 6; ++frame) {
            SCOPED_TRACE(frame);
            Frame();
            int whole = 0;
            for (TKNode* pad : pads) {
                const std::vector<std::string> texts = Texts(pad, "Output");
                whole += texts.size() == KSlices && texts.back().size() == KText;
            }
            EXPECT_EQ(whole, 1) << "one node's texts, in every frame";
            EXPECT_LE(account.Held(), room.Limit());
        }
        EXPECT_TRUE(LoggedPart("left of the program's memory account"));
        // The texts that fitted are named by the node that holds them, each
        // under 64 KB (they were counted nameless: the refusal named nobody).
        EXPECT_TRUE(LoggedPart("; held most by Pad (String) (")) << HoldersText();
        RemoveAll();
    }
    EXPECT_EQ(account.Held(), base);
}

// Story: an Add (String) of 100,000 texts of 60,000 bytes was refused at its
// 17,000th text: it said so once, kept the texts made before the refusal and
// left the rest as they were, and never made them when the room came back
// (its inputs had not changed). Its texts are held to the account together
// before any is made, in every frame: refused, it has none; with room again,
// all of them.
TEST_F(AccountEdgesTest, ANodeRefusedItsTextsMakesThemAllWhenRoomComesBack) {
    constexpr std::size_t KText = 60000;
    constexpr int KSlices = 200;
    const std::vector<std::string> numbers = Numbers(KSlices);
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t base = account.Held();
    TKNode* add = Create("Add (String)");
    SetTexts(add, "Input 1", {std::string(KText, 'x')});
    SetTexts(add, "Input 2", numbers);
    const auto whole = [&] {
        int n = 0;
        for (const std::string& text : Texts(add, "Output")) n += text.size() > KText;
        return n;
    };
    {
        const TKMemoryBudget room(KSlices * KText / 5);
        for (int frame = 0; frame < 3; ++frame) {
            Frame();
            EXPECT_EQ(whole(), 0) << "none of its texts while it is refused";
            EXPECT_LE(account.Held(), room.Limit());
        }
        EXPECT_TRUE(LoggedPart("left of the program's memory account"));
    }
    Frame();
    EXPECT_EQ(whole(), KSlices) << "all of them with room again";
    RemoveAll();
    EXPECT_EQ(account.Held(), base);
}

// Story: a Substitute (String) or Separate (String) whose texts the account
// refused part of the way through kept the texts made before the refusal
// beside the last frame's (and Substitute, its inputs unchanged, never made
// the rest when room came back). Their texts are written as one: refused,
// the node has none and says so by its name; with room again, all of them.
TEST_F(AccountEdgesTest, ANodeRefusedOneOfItsTextsHasNoneUntilAllFit) {
    constexpr std::size_t KText = 60000;
    constexpr int KSlices = 200;
    std::vector<std::string> texts;
    std::string joined;
    for (int i = 0; i < KSlices; ++i) {
        texts.push_back(std::to_string(i) + std::string(KText, 'x'));
        joined += (i ? "," : "") + texts.back();
    }
    struct TKCase {
        const char* Node;
        std::function<void(TKNode*)> Setup;
    } cases[] = {
        {"Substitute (String)",
         [&](TKNode* Node) {
             SetTexts(Node, "Input", texts);
             SetTexts(Node, "From", {"x"});
             SetTexts(Node, "To", {"y"});
         }},
        {"Separate (String)",
         [&](TKNode* Node) {
             SetTexts(Node, "Input", {joined});
             Set(Node, "Intersperse", "Comma");
         }},
    };
    TKMemoryAccount& account = TKMemoryAccount::Program();
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Node);
        const std::uint64_t base = account.Held();
        TKNode* node = Create(c.Node);
        c.Setup(node);
        const auto whole = [&] {
            int n = 0;
            for (const std::string& text : Texts(node, "Output")) n += text.size() > KText;
            return n;
        };
        FLog->Entries.clear();
        {
            // Room for a fifth of its texts beside its inputs.
            const TKMemoryBudget room(KSlices * KText / 5);
            for (int frame = 0; frame < 3; ++frame) {
                Frame();
                EXPECT_EQ(whole(), 0) << "none of its texts while it is refused";
                EXPECT_LE(account.Held(), room.Limit());
            }
            EXPECT_TRUE(LoggedPart(std::string("left of the program's memory account")));
            EXPECT_TRUE(LoggedPart(std::string(", in ") + c.Node));
        }
        Frame();
        EXPECT_EQ(whole(), KSlices) << "all of them with room again";
        RemoveAll();
        EXPECT_EQ(account.Held(), base);
    }
}

}  // namespace
}  // namespace zarn::test
