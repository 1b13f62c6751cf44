// The client's side: the server's dump replayed into a client commander, the
// ids of the nodes it builds, and the file names it accepts from a peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "../../support/ThreadAllocations.h"
#include "ClusterGraphSupport.h"
#include "cluster/ValueBuilder.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/ColorSubType.h"
#include "core/types/EnumSubType.h"
#include "core/types/StringSubType.h"
#include "utils/CommaText.h"
#include "utils/FileUtils.h"
#include "utils/MemoryAccount.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn::test {
namespace {

// "FxFile (ClusterTest)": wraps ".fx" and ".dll" files and keeps the name it loaded.
class TKClusterFxFileNode : public TKNode, public IKFileNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FxFile"; }
    static std::string GetCategory(const TKNodeClass&) { return "ClusterTest"; }
    static bool AcceptsFile(const TKNodeClass&, const std::string& Query, const std::string&) {
        if (Query == "IsFileWrapper") return true;
        return Query.ends_with(".fx") || Query.ends_with(".dll");
    }
    using TKNode::TKNode;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override {
        if (ProvideInterface<IKFileNode>(this, Id, Obj)) return true;
        return TKNode::QueryInterface(Id, Obj);
    }
    void LoadFile(const std::string& FileName, const std::string&) override { Loaded = FileName; }
    void GetFileName(std::string& Text) override { Text = Loaded; }
    void GetName(std::string& Text) override { Text = ExtractFileName(Loaded); }
    std::string Loaded;
};

// Counts what an event tells, and the calls of a pin's change method.
struct TKCountChanges {
    std::int32_t Count = 0;
    std::int32_t Calls = 0;
    void Handle(void*, const TKVariant&) { ++Count; }
    void Changed(TKPin*, std::int32_t, std::int32_t, std::int32_t) { ++Calls; }
};

class ClientBuilding : public ClusterGraphTest {
protected:
    void SetUp() override {
        ClusterGraphTest::SetUp();
        GNodeFactory->Register<TKClusterFxFileNode>();
        std::filesystem::create_directories(PathOf("c1"));
    }
    // A client commander of its own, building into "////CLIENT".
    void MakeClient() {
        ClusterSystem()->CreateClientPatch(PathOf("c1") + "\\");
        ClientNet = std::make_unique<TKRecordingNetwork>(false);
        Client = std::make_unique<TKClientCommander>(ClientNet.get());
        Client->ClientPatch = ClusterSystem()->ClientPatch;
        Client->ClientPatchClass = ClusterSystem()->ClientPatchClass;
    }
    void TearDown() override {
        Client.reset();
        ClientNet.reset();
        ClusterGraphTest::TearDown();
    }
    // As the cluster's transport does with a packet its commander builds
    // beside the frame: the build begins (null: none), and once it is done
    // the packet is handed out with it.
    std::shared_ptr<TKNetwork::TKPrepared> Build(const std::vector<std::uint8_t>& Packet) {
        auto prepared = ClientNet->OnPrepare(Packet.data(), static_cast<std::int32_t>(Packet.size()), nullptr);
        while (prepared && !prepared->Ready()) std::this_thread::yield();
        return prepared;
    }
    void HandOutBuilt(const std::vector<std::uint8_t>& Packet, std::shared_ptr<TKNetwork::TKPrepared> Prepared) {
        ClientNet->Prepared = std::move(Prepared);
        Client->ReceivePacket(1, Packet.data(), static_cast<std::int32_t>(Packet.size()));
        ClientNet->Prepared.reset();
    }
    // The log entries that begin with Text.
    std::int32_t CountLoggedFrom(const std::string& Text) const {
        std::int32_t count = 0;
        for (const auto& entry : FLog->Entries) count += entry.second.starts_with(Text) ? 1 : 0;
        return count;
    }
    // The server's answer to machine 1's request, handed to the client. The
    // request comes three times in the frame: one dump answers them, at the
    // end of the frame's network phase.
    void Dump() {
        Net->Sent.clear();
        const auto request = EncodeFourInts(cmgncRequestDump, 0, 0, 0, 0);
        for (int i = 0; i < 3; ++i) Commander()->ReceivePacket(1, request.data(), 4);
        EXPECT_TRUE(Net->Sent.empty());
        auto* server = dynamic_cast<TKServerCommander*>(Commander());
        ASSERT_NE(server, nullptr);
        server->SendWantedDumps();
        const auto commands = Net->Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), cmgncClearGraph), 1);
        for (const auto& sent : Net->Sent) {
            EXPECT_EQ(sent.Machine, 1);
            Client->ReceivePacket(1, sent.Packet.data(), static_cast<std::int32_t>(sent.Packet.size()));
        }
    }
    void Receive(const std::vector<std::uint8_t>& Packet) {
        Client->ReceivePacket(1, Packet.data(), static_cast<std::int32_t>(Packet.size()));
    }
    TKPatch* ClientPatch() const { return dynamic_cast<TKPatch*>(Client->ClientPatch); }

    std::unique_ptr<TKRecordingNetwork> ClientNet;
    std::unique_ptr<TKClientCommander> Client;
};

TEST_F(ClientBuilding, ADumpBuildsTheGraphAndASecondOneReplacesIt) {
    StartMode(4);
    TKNode* setting = Add("Setting (PatchTest)", "BoyGroup");
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    TKNode* local = Add("IOBox (PatchTest)");
    TKNode* keeper = Add("Keeper (PatchTest)", "BoyGroup");
    SetPin(setting, "Setting", "3");
    Link(setting, sink);
    Link(local, keeper);
    SetPin(local, "Input", "0.25");
    MakeClient();
    ASSERT_NE(ClientPatch(), nullptr);
    Dump();
    // Clear, the three nodes, their configuration values, then links or values.
    const auto commands = Net->Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], cmgncClearGraph);
    EXPECT_EQ(std::vector<std::int32_t>(commands.begin() + 1, commands.begin() + 4),
              (std::vector<std::int32_t>{cmgncCreateNode, cmgncCreateNode, cmgncCreateNode}));
    ASSERT_EQ(ClientPatch()->ChildCount(), 3);
    TKNode* builtSetting = Client->Register.NodeOf(Commander()->Register.HandleOf(setting));
    TKNode* builtSink = Client->Register.NodeOf(Commander()->Register.HandleOf(sink));
    TKNode* builtKeeper = Client->Register.NodeOf(Commander()->Register.HandleOf(keeper));
    ASSERT_NE(builtSetting, nullptr);
    ASSERT_NE(builtSink, nullptr);
    ASSERT_NE(builtKeeper, nullptr);
    EXPECT_EQ(builtSetting->GetPinByName("Setting")->GetValuesText(), "3");
    ASSERT_EQ(builtSink->GetPinByName("Input")->GetLinkCount(), 1);
    EXPECT_EQ(builtSink->GetPinByName("Input")->GetLink(0), builtSetting->GetPinByName("Output"));
    // Fed by a node the clients do not have: its values instead of a link.
    EXPECT_EQ(builtKeeper->GetPinByName("Input")->GetLinkCount(), 0);
    EXPECT_EQ(builtKeeper->GetPinByName("Input")->GetValuesText(), "0.25");
    EXPECT_TRUE(IsRemoteNode(builtSink) == false);  // this process is the server
    GNetworkSystem->LogLevel = cmnllGraph;
    Dump();
    EXPECT_TRUE(Logged(cmlMessage, "clearing graph with 3 nodes"));
    EXPECT_EQ(ClientPatch()->ChildCount(), 3);
    EXPECT_EQ(Client->Register.GetCount(), 3);
}

TEST_F(ClientBuilding, SingletonsKeepTheirIdAndOtherNodesCountFromZero) {
    MakeClient();
    Receive(EncodeCreateNode("Counter (PatchTest)", 1));
    Receive(EncodeCreateNode("Single (PatchTest)", 2));
    Receive(EncodeCreateNode("Sink (PatchTest)", 3));
    const std::int32_t singletonId = GNodeFactory->GetSingletonId("Single (PatchTest)");
    EXPECT_EQ(Client->Register.NodeOf(1)->NodeId, 0);
    EXPECT_EQ(Client->Register.NodeOf(2)->NodeId, singletonId);
    EXPECT_EQ(Client->Register.NodeOf(3)->NodeId, 1);
    Client->ClearGraph();
    Receive(EncodeCreateNode("Single (PatchTest)", 2));
    EXPECT_EQ(Client->Register.NodeOf(2)->NodeId, singletonId);
    Receive(EncodeCreateNode("No Such Node (Anywhere)", 4));
    EXPECT_TRUE(Logged(cmlError, "unknown node No Such Node (Anywhere)"));
    EXPECT_FALSE(Client->Register.HasHandle(4));
}

// A peer could name any file for a wrapper to load, native plug-ins among
// them; only the program's own folders and the client folder are heard.
TEST_F(ClientBuilding, FileNamesResolveInsideTheClientAndProgramFoldersOnly) {
    MakeClient();
    SaveStringToFile("// effect", PathOf("c1/glow.fx"));
    const std::string programEffects = ExtractFilePath(ExecutablePath()) + "effects/Constant.fx";
    ASSERT_TRUE(std::filesystem::exists(programEffects)) << programEffects;
    std::filesystem::create_directories(PathOf("elsewhere"));
    SaveStringToFile("x", PathOf("elsewhere/x.dll"));
    SaveStringToFile("x", PathOf("x.dll"));

    Receive(EncodeCreateNode("glow.fx", 1));
    Receive(EncodeCreateNode(":EFFECTS:\\Constant.fx", 2));
    auto* fromClientFolder = dynamic_cast<TKClusterFxFileNode*>(Client->Register.NodeOf(1));
    auto* fromProgram = dynamic_cast<TKClusterFxFileNode*>(Client->Register.NodeOf(2));
    ASSERT_NE(fromClientFolder, nullptr);
    ASSERT_NE(fromProgram, nullptr);
    EXPECT_EQ(std::filesystem::weakly_canonical(fromClientFolder->Loaded),
              std::filesystem::weakly_canonical(PathOf("c1/glow.fx")));
    EXPECT_EQ(std::filesystem::weakly_canonical(fromProgram->Loaded), std::filesystem::weakly_canonical(programEffects));

    const std::string refused[] = {"../x.dll", "../../x.dll", "sub/../../elsewhere/x.dll", PathOf("elsewhere/x.dll"),
                                   PathOf("c1/../x.dll")};
    std::int32_t handle = 10;
    for (const std::string& name : refused) {
        Receive(EncodeCreateNode(name, handle));
        EXPECT_FALSE(Client->Register.HasHandle(handle)) << name;
        // A peer's name is quoted in part: a long path shows its start.
        EXPECT_TRUE(Logged(cmlError, "unknown node " + LogExcerpt(name))) << name;
        ++handle;
    }
    EXPECT_EQ(ClientPatch()->ChildCount(), 2);
}

TEST_F(ClientBuilding, ReceivedValuesLinksAndDestroysApplyToTheBuiltNodes) {
    GNetworkSystem->LogLevel = cmnllFull;
    MakeClient();
    Receive(EncodeCreateNode("Counter (PatchTest)", 1));
    Receive(EncodeCreateNode("Sink (PatchTest)", 2));
    TKNode* counter = Client->Register.NodeOf(1);
    TKNode* sink = Client->Register.NodeOf(2);
    const std::int32_t output = counter->IndexOfPin(counter->GetPinByName("Output"));
    const std::int32_t input = sink->IndexOfPin(sink->GetPinByName("Input"));
    Receive(EncodeFourInts(cmgncConnect, 1, 2, output, input));
    ASSERT_EQ(sink->GetPinByName("Input")->GetLinkCount(), 1);
    EXPECT_EQ(sink->GetPinByName("Input")->LinkPatchClass, Client->ClientPatchClass);
    Receive(EncodeFourInts(cmgncDisconnect, 1, 2, output, input));
    EXPECT_EQ(sink->GetPinByName("Input")->GetLinkCount(), 0);
    Receive(EncodeSetValue(2, input, "4,5"));
    EXPECT_EQ(sink->GetPinByName("Input")->GetValuesText(), "4,5");
    EXPECT_TRUE(Logged(cmlDebug, "received set pin value Sink.Input = 4,5"));
    Receive(EncodeFourInts(cmgncSubscribeValue, 2, input, 0, 0));
    EXPECT_TRUE(LoggedWarning("unimplemented: received subscribe pin value stream for " +
                              sink->GetPinByName("Input")->GetDescription()));
    Receive(EncodeFourInts(cmgncDestroyNode, 1, 0, 0, 0));
    EXPECT_FALSE(Client->Register.HasHandle(1));
    EXPECT_EQ(ClientPatch()->ChildCount(), 1);
    Receive(EncodeFourInts(cmgncRequestDump, 0, 0, 0, 0));
    EXPECT_TRUE(LoggedWarning("received erroneous request dump"));
}

// Story: a large value set over frames was seen half set by the frames
// between (a Writer wrote 4 MB of a value the server never had with its bang
// set), and before that one value text held the client's frame for seconds.
// Now the side worker checks the text and reads it into storage of the pin's
// kind while the pin keeps its value; the packet, handed out once that is
// done, sets the pin in one step to what setting the whole text gives: for a
// value pin, for a string pin (whose slices share the buffer of the slice
// before when they hold its text) and for an enumeration (its slices set from
// the texts read beside the frame). The frame that sets a value or string
// pin neither makes nor frees storage of the text's size.
TEST_F(ClientBuilding, ALargeValueIsBuiltBesideTheFrameAndSetInOneStepAsTheWholeTextWouldBe) {
    // The line that says so is a debug line of the full log level.
    GNetworkSystem->LogLevel = cmnllFull;
    MakeClient();
    Receive(EncodeCreateNode("Sink (PatchTest)", 2));
    Receive(EncodeCreateNode("Sink (PatchTest)", 3));
    TKNode* sink = Client->Register.NodeOf(2);
    TKNode* other = Client->Register.NodeOf(3);
    TKPin* values = sink->GetPinByName("Input");
    TKPin* referenceValues = other->GetPinByName("Input");
    TKPin* strings = TKStringPin::New(sink, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    TKPin* referenceStrings =
        TKStringPin::New(other, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    auto colours = std::make_unique<TKEnumSubType>("ClientBuilding Colours");
    colours->AddStrings({"Red", "Green", "Blue"});
    TKPin* choices = TKEnumPin::New(sink, "Choice", TKPinMethod(), cmpdInput, colours.get());
    // A value pin with change flags (a bang's).
    auto* flagged = TKDiffValuePin::New(sink, "Flagged", TKPinMethod(), cmpdInput, GValueReal);
    TKPin* referenceFlagged = TKDiffValuePin::New(other, "Flagged", TKPinMethod(), cmpdInput, GValueReal);
    TKCountChanges countChanges;
    flagged->OnSliceCountChange.Subscribe(KMethod::Of<&TKCountChanges::Handle>(&countChanges));
    TKPin* referenceChoices = TKEnumPin::New(other, "Choice", TKPinMethod(), cmpdInput, colours.get());
    TKPin* tints = TKColorPin::New(sink, "Tint", TKPinMethod(), cmpdInput, GColorWhite);
    TKPin* referenceTints = TKColorPin::New(other, "Tint", TKPinMethod(), cmpdInput, GColorWhite);
    // A configuration pin, whose change method may remake its node's pins:
    // told once for the whole value.
    TKCountChanges configChanges;
    TKPin* setting = TKValuePin::New(sink, "Setting",
                                     ZK_PIN_METHOD(&configChanges, TKCountChanges, Changed), cmpdConfiguration,
                                     GValueReal);
    TKPin* referenceSetting = TKValuePin::New(other, "Setting", TKPinMethod(), cmpdConfiguration, GValueReal);
    // Colours as a colour pin writes them, and every other text it reads.
    std::string tintTexts;
    for (std::int32_t i = 0; i < 40000; ++i) {
        if (i > 0) tintTexts += ",";
        switch (i % 6) {
            case 0: tintTexts += "|1.00000,0.00000,0.00000,1.00000|"; break;
            case 1: tintTexts += "|0.1,0.2," + std::to_string(i % 100) + "|"; break;
            case 2: tintTexts += "|0.5 0.25 0.125|"; break;
            case 3: tintTexts += "|1,x,0.5,0.5|"; break;
            case 4: tintTexts += "|1,,2|"; break;
            default: tintTexts += i % 4 == 0 ? "|1e-1,+2,-3.5,4|" : "red";
        }
    }
    // Runs of one name, names by turns, quoted and differently cased ones and
    // names the enumeration adds.
    std::string names;
    for (std::int32_t i = 0; i < 90000; ++i) {
        if (i > 0) names += ",";
        names += i % 500 < 300 ? "Red"
                 : i % 7 == 0  ? "|Blue|"
                 : i % 11 == 0 ? "green"
                 : i % 13 == 0 ? "New" + std::to_string(i % 4)
                 : i % 2 == 0  ? "Green"
                               : "Blue";
    }
    std::string text;
    for (std::int32_t i = 0; i < 100000; ++i) {
        if (i > 0) text += i % 5 == 0 ? ", " : ",";
        text += i % 7 == 0 ? "|" + std::to_string(i) + ".5|" : i % 11 == 0 ? "x" : std::to_string(i);
    }
    // Quoted items (commas, blanks, doubled quotes, empty ones), blanks and
    // empty items between them, runs of one text and texts of every length.
    std::string words;
    for (std::int32_t i = 0; i < 60000; ++i) {
        if (i > 0) words += i % 13 == 0 ? " ,\t" : i % 17 == 0 ? ",," : ",";
        switch (i % 9) {
            case 0:
                words += "|a, b|";
                break;
            case 1:
                words += "|say ||hi|||";
                break;
            case 2:
                words += "||";
                break;
            case 3:
                words += std::string(static_cast<std::size_t>(i % 40), 'w');
                break;
            default:
                words += i % 400 < 200 ? "same" : "x" + std::to_string(i);
        }
    }
    std::string ones = "a";
    for (std::int32_t i = 0; i < 40000; ++i) ones += ",a";
    // One-character slices by turns, and distinct short texts.
    std::string turns = "a";
    for (std::int32_t i = 1; i < 40000; ++i) turns += i % 2 == 0 ? ",a" : ",b";
    std::string numbers = "0";
    for (std::int32_t i = 1; i < 40000; ++i) numbers += "," + std::to_string(i);
    enum TKKind { kValues, kStrings, kChoices, kFlagged, kTints, kSetting };
    const struct {
        const char* Name;
        std::string Text;
        TKKind Kind;
    } cases[] = {
        {"100,000 slices", text, kValues},
        {"a trailing comma", text + ",", kValues},
        {"one quoted slice", "|" + text + "|", kValues},
        {"texts of a string pin", text, kStrings},
        {"quoted, empty and repeated texts", words, kStrings},
        {"the same with a trailing comma", words + ",", kStrings},
        {"one character each", ones, kStrings},
        {"empty items", "a" + std::string(70000, ',') + "a", kStrings},
        {"an unclosed quote at the end", words + ",|open", kStrings},
        {"names of an enumeration", names, kChoices},
        {"values of a pin with change flags", text, kFlagged},
        {"one character each, by turns", turns, kStrings},
        {"distinct short texts", numbers, kStrings},
        {"colours", tintTexts, kTints},
        {"a configuration pin's values", text, kSetting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool isStrings = c.Kind == kStrings;
        TKPin* const pins[] = {values, strings, choices, flagged, tints, setting};
        TKPin* const references[] = {referenceValues, referenceStrings, referenceChoices,
                                     referenceFlagged, referenceTints, referenceSetting};
        TKPin* pin = pins[c.Kind];
        TKPin* reference = references[c.Kind];
        configChanges.Calls = 0;
        const std::string before = pin->GetValuesText();
        const auto packet = EncodeSetValue(2, sink->IndexOfPin(pin), c.Text);
        reference->SetValuesText(c.Text);
        const std::string said = "received a value of " + std::to_string(reference->SliceCount) +
                                 " slices for Sink." + pin->GetName() + ", built beside the frame in ";
        const std::int32_t saidBefore = CountLoggedFrom(said);
        const auto prepared = Build(packet);
        ASSERT_TRUE(prepared);
        EXPECT_EQ(pin->GetValuesText(), before);
        {
            TKThreadAllocations frame;
            HandOutBuilt(packet, prepared);
            // A few small blocks, however many slices; before, the frame
            // set colours, enumerations and configuration pins slice by
            // slice from their texts.
            if (TKThreadAllocations::Available()) {
                EXPECT_LT(frame.Largest(), c.Text.size() / 2);
                EXPECT_LT(frame.LargestFreed(), c.Text.size() / 2);
                EXPECT_LT(frame.Blocks(), 200u);
            }
        }
        if (c.Kind == kSetting) EXPECT_EQ(configChanges.Calls, 1);
        reference->SetValuesText(c.Text);
        EXPECT_EQ(pin->SliceCount, reference->SliceCount);
        EXPECT_TRUE(pin->GetValuesText() == reference->GetValuesText());
        if (isStrings) {
            auto* set = static_cast<TKStringPin*>(pin);
            auto* whole = static_cast<TKStringPin*>(reference);
            std::int32_t differ = 0;
            std::set<const std::string*> buffers, buffersWhole;
            for (std::int32_t i = 0; i < set->SliceCount; ++i) {
                differ += set->GetString(i) != whole->GetString(i) ? 1 : 0;
                buffers.insert(&set->GetString(i));
                buffersWhole.insert(&whole->GetString(i));
            }
            EXPECT_EQ(differ, 0);
            // A run of one text holds one buffer, as the whole text sets it.
            EXPECT_LE(buffers.size(), std::max<std::size_t>(buffersWhole.size(), 1));
            if (c.Name == std::string("one character each")) EXPECT_EQ(buffers.size(), 1u);
            EXPECT_TRUE(std::all_of(set->SliceChangedFlags.begin(), set->SliceChangedFlags.end(),
                                    [](std::uint8_t Flag) { return Flag != 0; }));
        }
        if (c.Kind == kFlagged) {
            EXPECT_EQ(flagged->SliceChangedFlags.size(), static_cast<std::size_t>(flagged->SliceCount));
            EXPECT_TRUE(std::all_of(flagged->SliceChangedFlags.begin(), flagged->SliceChangedFlags.end(),
                                    [](std::uint8_t Flag) { return Flag != 0; }));
            // Its count's change is told, once.
            EXPECT_EQ(countChanges.Count, 1);
        }
        EXPECT_EQ(CountLoggedFrom(said), saidBefore + 1);
        // The next value starts from a pin of other slices.
        pin->SetValuesText("1");
        reference->SetValuesText("1");
        if (isStrings) static_cast<TKStringPin*>(pin)->ClearSlicesChanged();
    }
    // A text cut short by a zero byte is refused as before, after its check.
    auto packet = EncodeSetValue(2, sink->IndexOfPin(values), text);
    packet[100] = 0;
    const std::string before = values->GetValuesText();
    HandOutBuilt(packet, Build(packet));
    EXPECT_TRUE(LoggedWarning(
        "received cmgncSetValue packet with inconsistent string length (embedded null chars?)"));
    EXPECT_EQ(values->GetValuesText(), before);
    flagged->OnSliceCountChange.Unsubscribe(KMethod::Of<&TKCountChanges::Handle>(&countChanges));
}

// A built value's storage is the storage a pin gave back to an earlier built
// value of about its size: a server changing a spread every frame costs the
// client's builds no fresh storage (made afresh, each was a mapping of its
// own whose pages the build faulted in, most of its work on a machine where
// a fault is dear). Storage of another size is not handed out for it.
TEST_F(ClientBuilding, BuiltValuesReuseTheStorageTheirPinsGaveBack) {
    MakeClient();
    Receive(EncodeCreateNode("Sink (PatchTest)", 2));
    TKNode* sink = Client->Register.NodeOf(2);
    auto* values = static_cast<TKBasicValuePin*>(sink->GetPinByName("Input"));
    auto textOf = [](std::int32_t Slices, char Digit) {
        std::string text(1, Digit);
        for (std::int32_t i = 1; i < Slices; ++i) (text += ',') += Digit;
        return text;
    };
    auto set = [&](const std::string& Text) {
        const auto packet = EncodeSetValue(2, sink->IndexOfPin(values), Text);
        HandOutBuilt(packet, Build(packet));
        return values->WriteData();
    };
    const double* first = set(textOf(40000, '1'));
    const double* second = set(textOf(40000, '2'));
    EXPECT_NE(first, second);
    // The first's storage came back with the second, the third takes it.
    EXPECT_EQ(set(textOf(39000, '3')), first);
    EXPECT_EQ(values->SliceCount, 39000);
    EXPECT_EQ(values->GetValuesText().substr(0, 4), "3,3,");
    // Far more room than a value needs stays where it is.
    EXPECT_NE(set(textOf(12000, '4')), second);
    EXPECT_EQ(values->SliceCount, 12000);
    // A value built and never applied (a later one of its pin took its
    // place while the client was behind) gives its storage back as well:
    // the next build takes it. (Freed, its storage was a mapping made and
    // unmade for every value merged away; a block of its size made in
    // between takes a freed mapping's place.)
    const double* fifth = set(textOf(40000, '5'));
    const double* sixth = set(textOf(40000, '6'));
    ASSERT_NE(fifth, sixth);
    {
        auto skipped = Build(EncodeSetValue(2, sink->IndexOfPin(values), textOf(40000, '7')));
        ASSERT_TRUE(skipped);
        while (skipped.use_count() > 1) std::this_thread::yield();
    }
    const std::vector<double> between(40000, 1.0);
    EXPECT_EQ(set(textOf(40000, '8')), fifth) << "the value never applied freed its storage";
    EXPECT_EQ(values->GetValuesText().substr(0, 4), "8,8,");
}

// A small value for a pin that holds a large value takes the pin's place in
// the frame and what the pin held goes with the side worker, whatever its
// slices: many short texts, or one long text (a padded text of 16 MiB).
// Story: 32 pins of one text of 16 MiB each, set to one short slice in one
// server frame, held the client's frame for 0.79 s: a pin of few slices
// counted as small, and its text was freed in the frame.
TEST_F(ClientBuilding, ASmallValueInPlaceOfALargeOneLeavesWhatThePinHeldToTheWorker) {
    MakeClient();
    Receive(EncodeCreateNode("Sink (PatchTest)", 2));
    TKNode* sink = Client->Register.NodeOf(2);
    auto* strings = TKStringPin::New(sink, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    const std::string longText(std::size_t{4} << 20, 'x');
    std::string manyTexts = "a";
    for (std::int32_t i = 0; i < 200000; ++i) manyTexts += ",b";
    const struct {
        const char* Name;
        std::string Text;
    } cases[] = {{"one long text", longText}, {"two long texts", longText + "," + longText}, {"many short texts", manyTexts}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        strings->SetValuesText(c.Text);
        const auto packet = EncodeSetValue(2, sink->IndexOfPin(strings), "small");
        {
            TKThreadAllocations frame;
            Receive(packet);
            if (TKThreadAllocations::Available()) EXPECT_LT(frame.LargestFreed(), std::size_t{64} << 10);
        }
        EXPECT_EQ(strings->SliceCount, 1);
        EXPECT_EQ(strings->GetString(0), "small");
    }
}

// Story: 64 MiB of one-character texts by turns ("a,b,a,b,...") took 40 s
// to build and 3 GB, where the same size of one text took 5 s: each slice
// whose text differed from the one before took a block of its own. The
// texts of a value are now kept in blocks of many that their slices share:
// the blocks a build makes are a small part of its slices, whatever their
// texts, and its bytes a few tens a slice.
TEST(ValueBuilding, AStringValueTakesFewBlocksWhateverItsTexts) {
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted in the sanitizer build";
    constexpr std::int32_t KSlices = 100000;
    auto list = [](auto Item) {
        std::string text;
        for (std::int32_t i = 0; i < KSlices; ++i) {
            if (i > 0) text += ",";
            text += Item(i);
        }
        return text;
    };
    const struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"one text", list([](std::int32_t) { return std::string("a"); })},
        {"two texts by turns", list([](std::int32_t I) { return std::string(I % 2 == 0 ? "a" : "b"); })},
        {"distinct short texts", list([](std::int32_t I) { return std::to_string(I); })},
        {"texts of 15 bytes", list([](std::int32_t I) { return "name" + std::to_string(1000000000 + I) + "x"; })},
        {"three texts by turns", list([](std::int32_t I) { return std::string(1, static_cast<char>('a' + I % 3)); })},
    };
    TKBuildPlan plan;
    plan.Kind = TKBuiltSlices::bkStrings;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKBuiltSlices built;
        {
            TKThreadAllocations build;
            BuildSlices(c.Text, plan, built);
            EXPECT_LT(build.Blocks(), static_cast<std::uint64_t>(KSlices / 100));
            // The slices (24 bytes), their flags, and a text's buffer in a
            // block (its string and its room in the account, large and
            // small: 56 bytes) at most.
            EXPECT_LT(build.Bytes(), static_cast<std::uint64_t>(KSlices) * 88);
        }
        ASSERT_EQ(built.Count(), static_cast<std::size_t>(KSlices));
        const auto items = SplitCommaText(c.Text);
        std::int32_t differ = 0;
        for (std::size_t i = 0; i < items.size(); ++i) differ += built.Strings[i].Str() != items[i] ? 1 : 0;
        EXPECT_EQ(differ, 0);
    }
}

// Story: a value the check before its build let through was refused when it
// was set (its storage, made by the build, was counted a second time), after
// a build of 40 s. One check decides now: it takes the value's room from
// the program's memory account before anything is built and holds it until
// the value is set; a value that passes is set, one that does not is refused
// by name and not built, and the packets after it go on.
TEST_F(ClientBuilding, OneCheckBeforeTheBuildDecidesWhetherALargeValueIsSet) {
    MakeClient();
    Receive(EncodeCreateNode("Sink (PatchTest)", 2));
    Receive(EncodeCreateNode("Sink (PatchTest)", 3));
    TKNode* sink = Client->Register.NodeOf(2);
    auto* strings = TKStringPin::New(sink, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    constexpr std::int32_t KSlices = 200000;
    std::string text = "a";
    for (std::int32_t i = 1; i < KSlices; ++i) text += i % 2 == 0 ? ",a" : ",b";
    const auto packet = EncodeSetValue(2, sink->IndexOfPin(strings), text);
    const std::uint64_t needs = static_cast<std::uint64_t>(KSlices) * strings->BytesPerSlice();
    TKMemoryAccount& account = TKMemoryAccount::Program();
    struct TKBudgetBack {
        ~TKBudgetBack() { TKMemoryAccount::Program().SetBudget(0); }
    } budgetBack;
    TKPin* next = Client->Register.NodeOf(3)->GetPinByName("Input");
    const std::int32_t nextIndex = Client->Register.NodeOf(3)->IndexOfPin(next);
    // Room for the value with a little to spare: set.
    account.SetBudget(account.Held() + needs + needs / 16);
    HandOutBuilt(packet, Build(packet));
    EXPECT_EQ(strings->SliceCount, KSlices);
    EXPECT_FALSE(FLog->HasPrefix(cmlWarning, "Sink (PatchTest) (node id 2).Text: "));
    EXPECT_EQ(strings->GetString(1), "b");
    strings->SetValuesText("x");
    // Room for half of it: refused by name, nothing built, the pin as it was.
    account.SetBudget(account.Held() + needs / 2);
    const auto prepared = Build(packet);
    ASSERT_TRUE(prepared);
    const std::uint64_t heldAfterCheck = account.Held();
    HandOutBuilt(packet, prepared);
    // Named as the log names its node elsewhere, by its full name, and by
    // its id as well while another Sink (PatchTest) is there (before, both
    // were "Sink.Text", as a string pin of Add (String) and a value pin of
    // Add (Value) were both "Add.Input 1").
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "Sink (PatchTest) (node id 2).Text: " + std::to_string(KSlices) +
                                                " slices need"));
    EXPECT_EQ(strings->GetValuesText(), "x");
    EXPECT_LE(account.Held(), heldAfterCheck);
    Receive(EncodeSetValue(3, nextIndex, "7"));
    EXPECT_EQ(next->GetSliceText(0), "7");
    // The only node of its class the client knows: its full name says which.
    Client->Register.Unregister(3);
    HandOutBuilt(packet, Build(packet));
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "Sink (PatchTest).Text: " + std::to_string(KSlices) + " slices need"));
    EXPECT_EQ(strings->GetValuesText(), "x");
}

// The node of a pin whose value is being built may go before the value is
// set: the value is then refused as one for a node the client does not know,
// and the values after it are applied.
TEST_F(ClientBuilding, ALargeValueForANodeThatWentIsNotSet) {
    MakeClient();
    Receive(EncodeCreateNode("Sink (PatchTest)", 2));
    Receive(EncodeCreateNode("Sink (PatchTest)", 3));
    TKNode* sink = Client->Register.NodeOf(2);
    TKPin* strings = TKStringPin::New(sink, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    std::string text = "a";
    for (std::int32_t i = 1; i < 200000; ++i) text += i % 3 == 0 ? ",b" : ",a";
    const auto packet = EncodeSetValue(2, sink->IndexOfPin(strings), text);
    const auto prepared = Build(packet);
    ASSERT_TRUE(prepared);
    Receive(EncodeFourInts(cmgncDestroyNode, 2, 0, 0, 0));
    HandOutBuilt(packet, prepared);
    EXPECT_FALSE(Client->Register.HasHandle(2));
    // The packets after it go on as ever.
    TKPin* next = Client->Register.NodeOf(3)->GetPinByName("Input");
    Receive(EncodeSetValue(3, Client->Register.NodeOf(3)->IndexOfPin(next), "7"));
    EXPECT_EQ(next->GetSliceText(0), "7");
}

TEST_F(ClientBuilding, AClientAsksForTheGraphOnConnectAndTellsItsNodesApart) {
    StartMode(3);
    ClusterSystem()->CreateClientPatch(PathOf("c1") + "\\");
    Net->LocalMachine->MachineID = 2;
    Net->OnConnected.Call(Net, TKVariant("boygroup server"));
    ASSERT_EQ(Net->Commands(), std::vector<std::int32_t>{cmgncRequestDump});
    EXPECT_TRUE(Logged(cmlMessage, "requesting scene graph for machine 2"));
    EXPECT_TRUE(Logged(cmlMessage, "connected to boygroup server"));
    const auto create = EncodeCreateNode("Counter (PatchTest)", 7);
    Commander()->ReceivePacket(2, create.data(), static_cast<std::int32_t>(create.size()));
    TKNode* built = Commander()->Register.NodeOf(7);
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(IsRemoteNode(built));
    EXPECT_FALSE(IsRemoteNode(Root));
    EXPECT_EQ(built->GetParentPatch(0), ClusterSystem()->ClientPatch);
}

}  // namespace
}  // namespace zarn::test
