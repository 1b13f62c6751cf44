// Dump, Cheater and the deinterlacers on GStreamer's test source: what the
// dump shows, samples dropped and time stamps cleared on their way to a sink,
// the cheater's switch to its copying filter, and the deinterlace modes.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "MediaNodeFixture.h"
#include "core/node/NodeFactory.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/media/Deinterlacers.h"
#include "nodes/media/StreamInspection.h"
#include "nodes/media/VideoWriter.h"
#include "platform/media/StreamFilters.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

// An endless test video's elements (raw, or JPEG with Jpeg).
std::string InspectionSourceElements(bool Jpeg) {
    return std::string("videotestsrc ! capsfilter caps=video/x-raw,format=I420,width=32,height=24,framerate=25/1") +
           (Jpeg ? " ! jpegenc" : "");
}

// Counts the buffers reaching the sink test node and those without a time stamp.
struct InspectionSinkCounts {
    std::atomic<int> Buffers{0}, Untimed{0};
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* Info, gpointer Self) {
        auto* counts = static_cast<InspectionSinkCounts*>(Self);
        ++counts->Buffers;
        if (!GST_BUFFER_PTS_IS_VALID(GST_PAD_PROBE_INFO_BUFFER(Info))) ++counts->Untimed;
        return GST_PAD_PROBE_OK;
    }
};

class StreamInspectionTest : public MediaNodeTest {
protected:
    // Frames until Done holds (a generous limit only guards a hang).
    template <typename F>
    bool FramesUntil(F Done) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < KTestPatience) {
            Frame();
            if (Done()) return true;
            g_usleep(1000);
        }
        return false;
    }
    // Source -> Cheater -> sink (a test renderer whose input pad Counts watches), running.
    TKCheater9* CheaterChain(bool Jpeg, TKFileStreamTestSink*& Sink) {
        auto* source = Add<TKCaptureTestSource>();
        source->Unclocked();
        source->Open(InspectionSourceElements(Jpeg));
        auto* cheater = Add<TKCheater9>();
        Sink = Add<TKFileStreamTestSink>();
        EXPECT_TRUE(source->Output->SetLink(cheater->Input, nullptr, true));
        EXPECT_TRUE(cheater->Output->SetLink(Sink->Input, nullptr, true));
        GstPad* pad = Sink->Input->GetFilterPin() ? Sink->Input->GetFilterPin()->Pad() : nullptr;
        if (pad) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &InspectionSinkCounts::Probe, &Counts, nullptr);
        source->SetGraphState(2);
        return cheater;
    }
    InspectionSinkCounts Counts;
};

TEST_F(StreamInspectionTest, DumpFollowsTheStreamWhileLinkedAndKeepsItsLastTextUnlinked) {
    auto* source = Add<TKCaptureTestSource>();
    source->Unclocked();
    source->Open(InspectionSourceElements(false));
    auto* dump = Add<TKDumpSampleNode9>();
    ASSERT_TRUE(source->Output->SetLink(dump->Input, nullptr, true));
    source->SetGraphState(2);
    std::string first;
    ASSERT_TRUE(FramesUntil([&] {
        dump->DumpPin->Update(true);
        first = dump->DumpPin->GetString(0);
        return !first.empty();
    }));
    EXPECT_EQ(dump->LengthPin->GetValue(0), 32 * 24 * 3 / 2);
    EXPECT_NE(first.find("Length 1152 bytes"), std::string::npos) << first;
    EXPECT_NE(first.find("video/x-raw"), std::string::npos) << first;
    ASSERT_TRUE(FramesUntil([&] {
        dump->DumpPin->Update(true);
        return dump->DumpPin->GetString(0) != first;
    })) << "a new sample, a new text";
    dump->Input->UnlinkAll();
    dump->DumpPin->Update(true);
    const std::string last = dump->DumpPin->GetString(0);
    Frame();
    dump->DumpPin->Update(true);
    EXPECT_EQ(dump->DumpPin->GetString(0), last);
    EXPECT_FALSE(last.empty());
}

TEST_F(StreamInspectionTest, CheaterDropsEverySampleOrClearsTheirTimeStamps) {
    TKFileStreamTestSink* sink = nullptr;
    auto* cheater = CheaterChain(false, sink);
    EXPECT_EQ(cheater->GetFilterName(), "CheaterInPlace");
    cheater->ClearTimeStampsPin->SetSliceFromText(0, "1");
    cheater->Output->Update(true);
    ASSERT_TRUE(FramesUntil([&] {
        cheater->Output->Update(true);
        return Counts.Untimed > 3;
    }));
    EXPECT_GT(cheater->SampleStartTimePin->GetValue(0), 0) << "the time the sample came with";
    cheater->DropSamplePin->SetSliceFromText(0, "1");
    cheater->Output->Update(true);
    // The samples already past the filter when it began to drop still reach
    // the sink (on a busy machine more than one: the test took the count a
    // frame after the switch, and a second sample on its way failed it); then
    // the stream stops, while the unclocked source goes on making samples.
    int last = -1, quiet = 0;
    ASSERT_TRUE(FramesUntil([&] {
        const int now = Counts.Buffers;
        quiet = now == last ? quiet + 1 : 0;
        last = now;
        return quiet >= 20;
    })) << "the samples kept coming";
    const int before = Counts.Buffers;
    for (int i = 0; i < 100; ++i) {
        Frame();
        g_usleep(1000);
    }
    EXPECT_LE(Counts.Buffers - before, 1) << "samples after the stream had stopped";
}

TEST_F(StreamInspectionTest, AStreamTheInPlaceFilterRefusesGoesThroughTheCopyingFilter) {
    auto* source = Add<TKCaptureTestSource>();
    source->Unclocked();
    source->Open(InspectionSourceElements(true));
    auto* cheater = Add<TKCheater9>();
    auto* dump = Add<TKDumpSampleNode9>();
    ASSERT_TRUE(source->Output->SetLink(cheater->Input, nullptr, true));
    ASSERT_TRUE(cheater->Output->SetLink(dump->Input, nullptr, true));
    EXPECT_EQ(cheater->GetFilterName(), "Cheater");
    EXPECT_FALSE(dynamic_cast<media::TKCheaterFilter*>(cheater->Filter.Get())->InPlace());
    source->SetGraphState(2);
    EXPECT_TRUE(FramesUntil([&] {
        dump->DumpPin->Update(true);
        return dump->DumpPin->GetString(0).find("image/jpeg") != std::string::npos;
    }));
}

TEST_F(StreamInspectionTest, DeinterlaceModesAndFieldOrderSetTheElement) {
    auto* source = Add<TKCaptureTestSource>();
    source->Unclocked();
    source->Open(InspectionSourceElements(false));
    auto* dscaler = Add<TKDScalerNode9>();
    ASSERT_TRUE(source->Output->SetLink(dscaler->Input, nullptr, true));
    auto* filter = dynamic_cast<media::TKDeinterlaceFilter*>(dscaler->Filter.Get());
    ASSERT_NE(filter, nullptr);
    // The first evaluation sends the mode and the (empty) plug-in name.
    dscaler->ModePin->SetSliceFromText(0, "Two Frame");
    dscaler->Output->Update(true);
    EXPECT_EQ(filter->MethodName(), "greedyl");
    Frame();
    const struct {
        const char* Mode;
        std::int32_t Entry;
        const char* Method;
    } modes[] = {{"Weave", 1020, "weave"},         {"Bob", 1021, "scalerbob"},   {"Two Frame", 1022, "greedyl"},
                 {"Blended Clipping", 1023, "linearblend"}, {"Field Bob", 1024, "linear"},
                 {"Use DScaler Plugin", 1025, "greedyh"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.Mode);
        dscaler->ModePin->SetSliceFromText(0, m.Mode);
        dscaler->Output->Update(true);
        Frame();
        std::int32_t entry = 0;
        filter->get_Mode(entry);
        EXPECT_EQ(entry, m.Entry);
        EXPECT_EQ(filter->MethodName(), m.Method);
    }
    for (const char* odd : {"0", "1"}) {
        dscaler->OddFieldFirstPin->SetSliceFromText(0, odd);
        dscaler->Output->Update(true);
        Frame();
        EXPECT_EQ(filter->FieldLayoutName(), std::string(odd) == "1" ? "tff" : "bff");
    }
    // A plug-in name is kept, loads nothing and is mentioned once.
    for (const char* file : {"plugin.so", "other.so"}) {
        dscaler->PluginFilePin->SetSliceFromText(0, file);
        dscaler->Output->Update(true);
        Frame();
        EXPECT_EQ(filter->PluginFile(), file);
    }
    int notes = 0;
    for (const auto& e : FLog->Entries)
        if (e.second.find("plug-ins are not loaded") != std::string::npos) ++notes;
    EXPECT_EQ(notes, 1);
}

TEST_F(StreamInspectionTest, TheLeadToolsDeinterlacerNeedsItsSwitch) {
    // The fixture's command line holds no "/deinterlace".
    EXPECT_TRUE(GNodeFactory->HasName("DScaler (DShow9)"));
    EXPECT_FALSE(GNodeFactory->HasName("Deinterlace (DShow9 LeadTools)"));
}

}  // namespace
}  // namespace zarn::test
