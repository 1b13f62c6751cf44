#include <gtest/gtest.h>

#include "../TypesFixture.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/StringPin.h"
#include "utils/FreeBeside.h"
#include "utils/MemoryAccount.h"

namespace zarn::test {
namespace {

class StringPinTest : public TypesTest {
protected:
    // An output of Texts.size() slices holding Texts.
    TKStringPin* Source(const std::vector<std::string>& Texts) {
        TKPinHostNode* node = Add();
        node->Count = static_cast<std::int32_t>(Texts.size());
        TKStringPin* out =
            TKStringPin::New(node, "Output", node->EvaluateMethod(), cmpdOutput, StringTypeLib()->SingleLine);
        out->GetSliceCount();
        for (std::size_t i = 0; i < Texts.size(); ++i) out->SetString(static_cast<std::int32_t>(i), Texts[i]);
        return out;
    }
    static std::vector<std::string> Texts(const TKBasicStringPin* Pin) {
        std::vector<std::string> texts;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) texts.push_back(Pin->GetString(i));
        return texts;
    }
    static std::vector<std::uint8_t> Flags(const TKStringPin* Pin) { return Pin->SliceChangedFlags; }
};

TEST_F(StringPinTest, NewSlicesTakeTheSubTypeDefault) {
    TKStringPin* host = TKStringPin::New(Add(), "Host", TKPinMethod(), cmpdConfiguration,
                                         StringTypeLib()->HostName, cmpsmManual);
    EXPECT_EQ(Texts(host), (std::vector<std::string>{"localhost"}));  // not its DefaultText
    host->SetManualSliceCount(0);
    host->SetManualSliceCount(2);
    EXPECT_EQ(Texts(host), (std::vector<std::string>{"localhost", "localhost"}));
    TKStringPin* proxy = TKStringPin::New(Add(), "Proxy", TKPinMethod(), cmpdConfiguration,
                                          StringTypeLib()->Proxy, cmpsmManual);
    EXPECT_EQ(proxy->GetString(0), "");
    EXPECT_EQ(proxy->GetSliceAsText(0), "");
}

TEST_F(StringPinTest, InputsFlagExactlyTheSlicesWhoseTextChanged) {
    TKStringPin* out = Source({"ABC", "x"});
    TKPinHostNode* host = Add();
    host->Count = 5;
    TKStringPin* in = TKStringPin::New(host, "In", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    EXPECT_EQ(Texts(in), (std::vector<std::string>{"ABC", "x", "ABC", "x", "ABC"}));
    Frame();
    EXPECT_EQ(Flags(in), (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(in->Changed, 0);

    struct Step {
        std::string Slice0;
        std::vector<std::uint8_t> Flags;
    } steps[] = {
        {"abc", {1, 0, 1, 0, 1}},  // case matters
        {"abc", {0, 0, 0, 0, 0}},  // the same text in another buffer is no change
        {"", {1, 0, 1, 0, 1}},
    };
    for (const Step& s : steps) {
        out->SetString(0, TKSharedString(s.Slice0));  // always a buffer of its own
        in->Update(true);
        EXPECT_EQ(Flags(in), s.Flags) << s.Slice0;
        EXPECT_EQ(in->Changed, s.Flags[0]) << s.Slice0;
        EXPECT_EQ(in->GetString(2), s.Slice0);
        Frame();
    }
}

TEST_F(StringPinTest, SlicesShareTheirTextUntilOneSideWritesAgain) {
    TKStringPin* out = Source({std::string(1000, 'a')});
    TKStringPin* in = TKStringPin::New(Add(), "In", TKPinMethod(), cmpdInput, StringTypeLib()->LongText);
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    EXPECT_TRUE(in->GetSharedString(0).SharesBufferWith(out->GetSharedString(0)));
    EXPECT_EQ(&in->GetString(0), &out->GetString(0));

    // The output writes new text: the input keeps the old until it copies again.
    out->SetString(0, std::string(1000, 'b'));
    EXPECT_EQ(in->GetString(0), std::string(1000, 'a'));
    Frame();
    in->Update(true);
    EXPECT_EQ(in->GetString(0), std::string(1000, 'b'));

    // An unshared slice is rewritten in its own buffer.
    TKStringPin* own = TKStringPin::New(Add(), "Own", TKPinMethod(), cmpdConfiguration,
                                        StringTypeLib()->SingleLine, cmpsmManual);
    own->SetString(0, "first text");
    const std::string* buffer = &own->GetString(0);
    own->SetString(0, "other text");
    EXPECT_EQ(&own->GetString(0), buffer);
    EXPECT_EQ(own->GetString(0), "other text");
}

// A short text is copied into the input's own buffer, so the output keeps
// writing its buffer in place; the input still flags exactly the slices whose
// text differs from what it last read, however often the output wrote between.
TEST_F(StringPinTest, ShortTextsAreWrittenInPlaceWhileAnInputReadsThem) {
    TKStringPin* out = Source({"first", "x"});
    TKPinHostNode* host = Add();
    host->Count = 3;
    TKStringPin* in = TKStringPin::New(host, "In", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    const std::string* outBuffer = &out->GetString(0);
    const std::string* inBuffer = &in->GetString(0);
    EXPECT_NE(outBuffer, inBuffer);

    struct Step {
        std::vector<std::string> Writes;  // to slice 0, in order, before the input reads
        std::vector<std::uint8_t> Flags;
        std::string Seen;
    } steps[] = {
        {{"second"}, {1, 0, 1}, "second"},
        {{"second"}, {0, 0, 0}, "second"},                  // the same text again
        {{"other", "second"}, {0, 0, 0}, "second"},         // changed and back before the read
        {{"Second"}, {1, 0, 1}, "Second"},                  // case matters
        // Texts of one length that differ in their first or last byte only, for
        // each length band compared and copied word by word.
        {{"Secone"}, {1, 0, 1}, "Secone"},
        {{"ab"}, {1, 0, 1}, "ab"},
        {{"aB"}, {1, 0, 1}, "aB"},
        {{"1,234.5"}, {1, 0, 1}, "1,234.5"},
        {{"1,234.6"}, {1, 0, 1}, "1,234.6"},
        {{"2,234.6"}, {1, 0, 1}, "2,234.6"},
        {{"-12,345.678"}, {1, 0, 1}, "-12,345.678"},
        {{"-12,345.679"}, {1, 0, 1}, "-12,345.679"},
        {{"+12,345.679"}, {1, 0, 1}, "+12,345.679"},
        {{"+12,345.679", "-12,345.679", "+12,345.679"}, {0, 0, 0}, "+12,345.679"},
        {{"0123456789abcdef"}, {1, 0, 1}, "0123456789abcdef"},
        {{"0123456789abcdeF"}, {1, 0, 1}, "0123456789abcdeF"},
        {{"0123456789abcdefgh"}, {1, 0, 1}, "0123456789abcdefgh"},
        {{"0123456789abcdefgH"}, {1, 0, 1}, "0123456789abcdefgH"},
        {{""}, {1, 0, 1}, ""},
        {{"", ""}, {0, 0, 0}, ""},
        {{std::string(300, 'l'), "third"}, {1, 0, 1}, "third"},
    };
    for (const Step& s : steps) {
        Frame();
        for (const std::string& text : s.Writes) out->SetString(0, text);
        in->Update(true);
        EXPECT_EQ(Flags(in), s.Flags) << s.Seen;
        EXPECT_EQ(in->Changed, s.Flags[0]) << s.Seen;
        EXPECT_EQ(Texts(in), (std::vector<std::string>{s.Seen, "x", s.Seen}));
        EXPECT_EQ(out->GetString(0), s.Seen);
        if (s.Writes.back().size() <= TKSharedString::KOwnCopyLength) {
            EXPECT_EQ(&out->GetString(0), outBuffer) << s.Seen;
            EXPECT_EQ(&in->GetString(0), inBuffer) << s.Seen;
        }
    }

    // Another source with the same texts in buffers of its own changes nothing.
    TKStringPin* twin = Source({"third", "x"});
    out->Unlink(in);
    ASSERT_TRUE(LinkPins(twin, in));
    Frame();
    in->Update(true);
    EXPECT_EQ(Flags(in), (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_EQ(in->Changed, 0);
}

// A text the source's slices share already (one folder name for every slice)
// is shared by the input's slices too: a copy each cost an allocation for
// each of millions of slices. An unshared short text is still copied.
TEST_F(StringPinTest, ATextSharedBySourceSlicesIsSharedByTheInput) {
    TKStringPin* out = Source({"", "", "", "own"});
    const TKSharedString folder("/usr/lib/");
    for (std::int32_t i = 0; i < 3; ++i) out->SetString(i, folder);
    TKStringPin* in = TKStringPin::New(Add(), "In", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(in->GetSharedString(i).SharesBufferWith(folder)) << i;
    EXPECT_FALSE(in->GetSharedString(3).SharesBufferWith(out->GetSharedString(3)));
    EXPECT_EQ(Texts(in), (std::vector<std::string>{"/usr/lib/", "/usr/lib/", "/usr/lib/", "own"}));

    // The source writes a slice of its own again: the input keeps the shared
    // text until it reads, then takes the new one.
    out->SetString(1, "/tmp/");
    EXPECT_EQ(in->GetString(1), "/usr/lib/");
    EXPECT_EQ(folder.Str(), "/usr/lib/");
    Frame();
    in->Update(true);
    EXPECT_EQ(Texts(in), (std::vector<std::string>{"/usr/lib/", "/tmp/", "/usr/lib/", "own"}));
    EXPECT_EQ(Flags(in), (std::vector<std::uint8_t>{0, 1, 0, 0}));
}

// A slice written with the text the slice before holds shares its buffer: a
// spread of one text written slice by slice holds one buffer. A shared slice
// written again, in any order, leaves its neighbours' texts alone, and an
// input flags exactly the slices whose text changed.
TEST_F(StringPinTest, ASliceWritingTheTextOfTheSliceBeforeSharesIt) {
    TKStringPin* out = Source({"0.5000", "0.5000", "0.5000", "other", "other"});
    const auto shares = [out](std::int32_t A, std::int32_t B) {
        return out->GetSharedString(A).SharesBufferWith(out->GetSharedString(B));
    };
    EXPECT_TRUE(shares(1, 0));
    EXPECT_TRUE(shares(2, 0));
    EXPECT_TRUE(shares(4, 3));
    EXPECT_FALSE(shares(3, 2));
    EXPECT_TRUE(out->GetSharedString(2).SameStamp(out->GetSharedString(0)));
    TKStringPin* in = TKStringPin::New(Add(), "In", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);

    struct Step {
        std::vector<std::pair<std::int32_t, std::string>> Writes;
        std::vector<std::string> Texts;
        std::vector<std::uint8_t> Flags;
    } steps[] = {
        {{{1, "0.2500"}}, {"0.5000", "0.2500", "0.5000", "other", "other"}, {0, 1, 0, 0, 0}},
        {{{2, "0.2500"}, {0, "0.2500"}}, {"0.2500", "0.2500", "0.2500", "other", "other"}, {1, 0, 1, 0, 0}},
        {{{0, "0.2500"}, {1, "0.2500"}, {2, "0.2500"}},
         {"0.2500", "0.2500", "0.2500", "other", "other"},
         {0, 0, 0, 0, 0}},
        {{{3, "0.2500"}, {4, "0.2500"}, {3, "x"}},
         {"0.2500", "0.2500", "0.2500", "x", "0.2500"},
         {0, 0, 0, 1, 1}},
        {{{0, ""}, {1, ""}, {2, "0.2500"}}, {"", "", "0.2500", "x", "0.2500"}, {1, 1, 0, 0, 0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Texts[0] + "," + step.Texts[1] + "," + step.Texts[2] + "," + step.Texts[3]);
        Frame();
        for (const auto& [slice, text] : step.Writes) out->SetString(slice, text);
        EXPECT_EQ(Texts(out), step.Texts);
        for (std::int32_t i = 1; i < 5; ++i) {
            if (step.Texts[i] == step.Texts[i - 1] && !step.Texts[i].empty()) {
                EXPECT_EQ(out->GetSharedString(i).SameStamp(out->GetSharedString(i - 1)), shares(i, i - 1))
                    << i;
            }
        }
        in->Update(true);
        EXPECT_EQ(Texts(in), step.Texts);
        EXPECT_EQ(Flags(in), step.Flags);
    }
    // The same texts written again keep every buffer.
    const std::vector<std::string> texts = Texts(out);
    std::vector<const std::string*> buffers;
    for (std::int32_t i = 0; i < 5; ++i) buffers.push_back(&out->GetString(i));
    for (std::int32_t i = 0; i < 5; ++i) out->SetString(i, texts[static_cast<std::size_t>(i)]);
    for (std::int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(&out->GetString(i), buffers[static_cast<std::size_t>(i)]) << i;
}

// Texts set with notification (a list of texts, an edit, a peer's value)
// share the buffer of the slice before that holds the same text, as raw
// writes do: sixty-four megabytes of "a,a,a,..." held a buffer a slice. A
// shared slice set again leaves the slices that share its text alone.
TEST_F(StringPinTest, TextsSetFromAListShareTheBufferOfTheSliceBefore) {
    TKStringPin* pin = TKStringPin::New(Add(), "In", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    const auto shares = [pin](std::int32_t A, std::int32_t B) {
        return pin->GetSharedString(A).SharesBufferWith(pin->GetSharedString(B));
    };
    pin->SetValuesText("x,x,|x|,y,y,x");
    EXPECT_EQ(Texts(pin), (std::vector<std::string>{"x", "x", "x", "y", "y", "x"}));
    EXPECT_EQ(Flags(pin), (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(shares(1, 0));
    EXPECT_TRUE(shares(2, 0));
    EXPECT_TRUE(shares(4, 3));
    EXPECT_FALSE(shares(3, 2));
    EXPECT_FALSE(shares(5, 4));

    pin->ClearSlicesChanged();
    pin->SetStringNotify(1, "z");  // the length of the shared text: not written in place
    pin->SetStringNotify(3, "x");
    pin->SetStringNotify(4, "y");  // holds it already: no flag
    EXPECT_EQ(Texts(pin), (std::vector<std::string>{"x", "z", "x", "x", "y", "x"}));
    EXPECT_EQ(Flags(pin), (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 0}));
    EXPECT_TRUE(shares(3, 2));
    pin->SetStringNotify(0, "w");
    pin->SetStringNotify(2, "v");
    EXPECT_EQ(Texts(pin), (std::vector<std::string>{"w", "z", "v", "x", "y", "x"}));
}

TEST_F(StringPinTest, SharedStringsCompareByStampThenByText) {
    const TKSharedString empty;
    TKSharedString text("text");
    const TKSharedString copy = text;
    EXPECT_TRUE(copy.SameStamp(text));
    EXPECT_TRUE(copy.SharesBufferWith(text));
    EXPECT_TRUE(TKSharedString("text").Equals(text));  // another stamp, the same text
    EXPECT_FALSE(TKSharedString("text").SameStamp(text));
    EXPECT_TRUE(TKSharedString("").SameStamp(empty));  // every empty text is alike

    // Rewriting a text gives it a new stamp; copies made before keep theirs.
    text.Assign("next");
    EXPECT_FALSE(copy.SameStamp(text));
    EXPECT_EQ(copy.Str(), "text");
    EXPECT_FALSE(copy.Equals(text));

    // What a move leaves behind is the empty text, not the moved one.
    TKSharedString moved = std::move(text);
    EXPECT_EQ(moved.Str(), "next");
    EXPECT_EQ(text.Str(), "");  // NOLINT(bugprone-use-after-move): the moved-from state is tested
    EXPECT_TRUE(text.SameStamp(empty));
    EXPECT_FALSE(text.Equals(moved));
    TKSharedString target("old");
    target = std::move(moved);
    EXPECT_EQ(target.Str(), "next");
    EXPECT_TRUE(moved.SameStamp(empty));  // NOLINT(bugprone-use-after-move)

    // Taking a text: short ones into the own buffer, long ones shared.
    TKSharedString own("a buffer of its own");
    const std::string* buffer = &own.Str();
    own.TakeTextOf(target);
    EXPECT_EQ(&own.Str(), buffer);
    EXPECT_TRUE(own.SameStamp(target));
    const TKSharedString longText(std::string(TKSharedString::KOwnCopyLength + 1, 'z'));
    own.TakeTextOf(longText);
    EXPECT_TRUE(own.SharesBufferWith(longText));
    EXPECT_TRUE(own.SameStamp(longText));
}

// A slice keeps the text it was given however it is written, as its length
// moves between short, copied and shared texts, and a text written from the
// slice's own buffer (or one it shares, or a part of it) stays intact.
TEST_F(StringPinTest, SlicesKeepTheirTextsAcrossShortAndLong) {
    const std::string lengths[] = {
        "",
        "a",
        std::string(15, 's'),
        std::string(17, 'm'),
        std::string(TKSharedString::KOwnCopyLength, 'o'),
        std::string(TKSharedString::KOwnCopyLength + 1, 'l'),
        "b",
    };
    TKSharedString assigned, written, taken, followed, adopted;
    std::string last;
    for (const std::string& text : lengths) {
        const TKSharedString source(text);
        const TKSharedString held = taken;  // shares a block with taken while it holds one
        assigned.Assign(text);
        written.Write(text);
        taken.TakeTextOf(source);
        followed.Follow(source);
        adopted = TKSharedString::Adopt(std::string(text));
        for (const TKSharedString* slice : {&assigned, &written, &taken, &followed, &adopted})
            EXPECT_EQ(slice->Str(), text) << text.size();
        EXPECT_TRUE(taken.SameStamp(source));
        EXPECT_TRUE(followed.SameStamp(source));
        EXPECT_EQ(text.empty(), written.SameStamp(TKSharedString()));
        // The copy made before is left as it was.
        EXPECT_EQ(held.Str(), last);
        last = text;

        // Written again from its own storage: the same text and stamp.
        const TKSharedString before = written;
        written.Write(written.Str());
        EXPECT_EQ(written.Str(), text);
        EXPECT_TRUE(written.SameStamp(before));
        assigned.Assign(assigned.Str());
        EXPECT_EQ(assigned.Str(), text);
        if (!text.empty()) {  // a part of its own text, which may move into the slice
            TKSharedString part = assigned;
            part.Assign(std::string_view(assigned.Str()).substr(1));
            EXPECT_EQ(part.Str(), text.substr(1));
            assigned.Assign(std::string_view(assigned.Str()).substr(1));
            EXPECT_EQ(assigned.Str(), text.substr(1));
            assigned.Assign(text);
        }
        taken.TakeTextOf(taken);
        EXPECT_EQ(taken.Str(), text);
        const TKSharedString& self = followed;
        followed = self;
        EXPECT_EQ(followed.Str(), text);
    }
}

// A text made elsewhere is taken over with its buffer (a download, a
// command's output), and copies of the slice share that buffer.
TEST_F(StringPinTest, AnAdoptedTextKeepsItsBuffer) {
    std::string body(1 << 20, 'x');
    const char* bytes = body.data();
    const TKSharedString adopted = TKSharedString::Adopt(std::move(body));
    EXPECT_EQ(adopted.Str().data(), bytes);
    EXPECT_EQ(adopted.Str().size(), std::size_t{1} << 20);
    TKStringPin* out = Source({"", ""});
    out->SetString(0, adopted);
    out->SetString(1, adopted);
    EXPECT_EQ(out->GetString(1).data(), bytes);
    TKStringPin* in = TKStringPin::New(Add(), "In", TKPinMethod(), cmpdInput, StringTypeLib()->LongText);
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    EXPECT_EQ(in->GetString(0).data(), bytes);
    EXPECT_TRUE(TKSharedString::Adopt("").SameStamp(TKSharedString()));
    EXPECT_EQ(TKSharedString::Adopt("short").Str(), "short");
}

TEST_F(StringPinTest, NotifyingWritesAndSpreadAccess) {
    TKChangeRecorder recorder;
    TKStringPin* pin = TKStringPin::New(Add(), "Name", recorder.Method(), cmpdConfiguration,
                                        StringTypeLib()->DefaultText, cmpsmManual);
    pin->SetStringArray({"a", "b", "c"});
    EXPECT_EQ(pin->GetStringArray(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(pin->GetStringList().GetCommaText(), "a,b,c");
    pin->ClearSlicesChanged();
    pin->ClearChanged();
    pin->SetSliceFromText(4, "b");  // slice 1 holds it already
    EXPECT_TRUE(recorder.Calls.empty());
    EXPECT_EQ(pin->Changed, 0);
    pin->SetSliceFromText(4, "B");
    EXPECT_EQ(Flags(pin), (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(pin->Changed, 1);
    EXPECT_EQ(pin->SyncChanged, 1);
    ASSERT_EQ(recorder.Calls.size(), 1u);
    EXPECT_EQ(recorder.Calls[0].From, 4);
    EXPECT_EQ(pin->GetSliceAsText(1), "B");

    TKStringPin* copy = TKStringPin::New(Add(), "Copy", TKPinMethod(), cmpdConfiguration,
                                         StringTypeLib()->DefaultText, cmpsmManual);
    copy->SetManualSliceCount(5);
    copy->ClearSlicesChanged();
    copy->CopySlicesFrom(pin, 0, 4);
    EXPECT_EQ(Texts(copy), (std::vector<std::string>{"a", "B", "c", "a", "B"}));
    EXPECT_EQ(Flags(copy), (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
    TKPin* like = copy->CreateLike(Add(), pin);
    EXPECT_EQ(like->GetSubType(), StringTypeLib()->DefaultText);
    EXPECT_EQ(like->GetSliceText(0), "text");
}

// Slices made beforehand (a cluster client's large value, built beside the
// frame) take the pin's place in one step: its count, every slice flagged,
// the count's change told once; the pin's old slices come back for the
// caller to free elsewhere. The storage exists already: its maker held the
// count against the storage rule before making it, and adopting it asks no
// second time (which counted the storage twice and refused a value whose
// build the first check had let through).
TEST_F(StringPinTest, AdoptedSlicesTakeThePinsPlaceInOneStep) {
    TKStringPin* pin = TKStringPin::New(Add(), "Input", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    pin->SetValuesText("a,b,c");
    pin->ClearSlicesChanged();
    pin->Changed = 0;
    pin->SliceCountChanged = 0;
    std::vector<TKSharedString, TKLargeAllocator<TKSharedString>> built;
    for (const char* text : {"v", "w", "x", "y", "z"}) built.emplace_back(text);
    std::vector<std::uint8_t> flags(5, 1);
    pin->AdoptStrings(built, flags);
    EXPECT_EQ(Texts(pin), (std::vector<std::string>{"v", "w", "x", "y", "z"}));
    EXPECT_EQ(Flags(pin), std::vector<std::uint8_t>(5, 1));
    EXPECT_EQ(pin->RequestedSliceCount, 5);
    EXPECT_TRUE(pin->Changed && pin->SliceCountChanged);
    ASSERT_EQ(built.size(), 3u);
    EXPECT_EQ(built[1].Str(), "b");
    std::vector<TKSharedString, TKLargeAllocator<TKSharedString>> many(70000);
    std::vector<std::uint8_t> manyFlags(70000, 1);
    SetStorageLimit(std::uint64_t{1} << 20);
    pin->AdoptStrings(many, manyFlags);
    SetStorageLimit(0);
    EXPECT_EQ(pin->SliceCount, 70000);
    EXPECT_EQ(many.size(), 5u);
}

// Holds the program's freer while a test lets texts go, so that what it was
// given is counted and nothing of it is freed yet; lets it go again at the
// end, whatever the test's outcome.
class TKHeldFreer {
public:
    TKHeldFreer() : FGiven((TKFreeBeside::Program().Settle(), TKFreeBeside::Program().Given())) {
        TKFreeBeside::Program().Pause();
    }
    ~TKHeldFreer() {
        TKFreeBeside::Program().Resume();
        TKFreeBeside::Program().Settle();
    }
    TKHeldFreer(const TKHeldFreer&) = delete;
    TKHeldFreer& operator=(const TKHeldFreer&) = delete;
    std::uint64_t GivenSince() const { return TKFreeBeside::Program().Given() - FGiven; }

private:
    std::uint64_t FGiven;
};

// A long text's buffer whose last holder lets go of it in the frame is never
// freed there: an IO box's output of 32 texts of 16 MiB set to one short
// slice freed them all in its evaluation, the return of thousands of pages
// each, and held the frame for tens of milliseconds. Every way a pin lets a
// text go hands it to the freer beside the frame, once for each buffer
// however many slices share it; a short text is freed where it goes, as
// before, and the account gets the text's room back when it goes, as before.
TEST_F(StringPinTest, LongTextsLetGoOfAreFreedBesideTheFrame) {
    constexpr std::size_t KLong = 128 << 10;
    constexpr int KSlices = 32;
    const auto texts = [](std::size_t Length, bool Distinct) {
        std::vector<std::string> made(KSlices, std::string(Length, 'x'));
        if (Distinct)
            for (std::size_t i = 0; i < made.size(); ++i) made[i].replace(0, 2, std::to_string(100 + i).substr(1));
        return made;
    };
    enum class TKLetGo { ToOneShortSlice, EachReplacedByAShortText, NodeDeleted, InputFollowsOneShortSlice };
    struct Case {
        const char* Name;
        TKLetGo How;
        std::size_t Length;
        bool Distinct;
        std::uint64_t Given;
    } cases[] = {
        {"set to one short slice", TKLetGo::ToOneShortSlice, KLong, true, KSlices},
        {"each slice written short", TKLetGo::EachReplacedByAShortText, KLong, true, KSlices},
        {"the node deleted", TKLetGo::NodeDeleted, KLong, true, KSlices},
        {"an input sharing them follows", TKLetGo::InputFollowsOneShortSlice, KLong, true, KSlices},
        {"one long text in every slice", TKLetGo::ToOneShortSlice, KLong, false, 1},
        {"short texts", TKLetGo::ToOneShortSlice, 200, true, 0},
        {"texts just under a block of their own", TKLetGo::ToOneShortSlice, TKSharedString::KFreedBesideFrom - 1,
         true, 0},
        {"texts of a block of their own", TKLetGo::ToOneShortSlice, TKSharedString::KFreedBesideFrom, true,
         KSlices},
    };
    TKMemoryAccount& account = TKMemoryAccount::Program();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        TKStringPin* out = Source(std::vector<std::string>(KSlices, "s"));
        auto* node = static_cast<TKPinHostNode*>(out->GetOwner());
        TKStringPin* in = nullptr;
        TKPinHostNode* host = nullptr;
        if (test.How == TKLetGo::InputFollowsOneShortSlice) {
            host = Add();
            host->Count = KSlices;
            in = TKStringPin::New(host, "In", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
            ASSERT_TRUE(LinkPins(out, in));
        }
        const std::uint64_t base = account.Held();
        const std::vector<std::string> made = texts(test.Length, test.Distinct);
        for (int i = 0; i < KSlices; ++i) out->SetString(i, made[static_cast<std::size_t>(i)]);
        if (in) {
            in->Update(true);
            ASSERT_TRUE(in->GetSharedString(KSlices - 1).SharesBufferWith(out->GetSharedString(KSlices - 1)));
        }
        {
            TKHeldFreer freer;
            switch (test.How) {
                case TKLetGo::ToOneShortSlice:
                    node->Count = 1;
                    Frame();
                    out->GetSliceCount();
                    out->SetString(0, "short");
                    break;
                case TKLetGo::EachReplacedByAShortText:
                    for (int i = 0; i < KSlices; ++i) out->SetString(i, "s" + std::to_string(i));
                    break;
                case TKLetGo::NodeDeleted:
                    Remove(node);
                    break;
                case TKLetGo::InputFollowsOneShortSlice:
                    // The output lets go first; the input's slices still hold the texts.
                    node->Count = 1;
                    Frame();
                    out->GetSliceCount();
                    out->SetString(0, "short");
                    EXPECT_EQ(freer.GivenSince(), 0u);
                    host->Count = 1;
                    Frame();
                    in->Update(true);
                    EXPECT_EQ(in->SliceCount, 1);
                    break;
            }
            EXPECT_EQ(freer.GivenSince(), test.Given) << "handed on, not freed here";
            if (test.Length >= TKSharedString::KFreedBesideFrom)
                EXPECT_LT(account.Held(), base + test.Length) << "the room given back as the text went, as before";
        }
        EXPECT_EQ(TKFreeBeside::Program().WaitingBytes(), 0u);
    }
}

}  // namespace
}  // namespace zarn::test
