// OSCEncoder and OSCDecoder: byte layouts checked against liblo's serialiser
// (an independent implementation of the same format), address patterns
// against liblo's matcher where the two agree, and the decoder's handling of
// concatenated datagrams, bundles and malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "NetworkNodeFixture.h"
#include "nodes/network/OscCodec.h"

namespace zarn::test {
namespace {

using namespace std::string_literals;

// One argument of a reference message: the tag and its text.
struct OscArgument {
    char Tag;
    std::string Text;
};

// liblo's bytes for one message.
std::string LoMessageBytes(const std::string& Path, const std::vector<OscArgument>& Arguments) {
    lo_message message = lo_message_new();
    for (const OscArgument& a : Arguments) {
        if (a.Tag == 'i') lo_message_add_int32(message, std::atoi(a.Text.c_str()));
        if (a.Tag == 'f') lo_message_add_float(message, std::strtof(a.Text.c_str(), nullptr));
        if (a.Tag == 's') lo_message_add_string(message, a.Text.c_str());
    }
    std::size_t size = 0;
    void* bytes = lo_message_serialise(message, Path.c_str(), nullptr, &size);
    std::string result(static_cast<const char*>(bytes), size);
    std::free(bytes);
    lo_message_free(message);
    return result;
}

class OscNodesTest : public NetworkNodeTest {
protected:
    TKNode* Encoder(const std::string& Addresses, const std::string& Tags, const std::string& Arguments,
                    bool Bundle) {
        TKNode* node = Create("OSCEncoder (Network)");
        Set(node, "Address", Addresses);
        Set(node, "Type Tags", Tags);
        Set(node, "Arguments", Arguments);
        Set(node, "Spread as Bundle", Bundle ? "1" : "0");
        Frame();
        return node;
    }
    TKNode* Decoder(const std::string& Address) {
        TKNode* node = Create("OSCDecoder (Network)");
        Set(node, "Address", Address);
        return node;
    }
    // A frame, then the decoder pulled as a consumer would.
    void Receive(TKNode* Decoder, const std::string& Bytes) {
        SetBytes(Decoder, "Input", {Bytes});
        Frame();
        Value(Decoder, "OnReceive");
    }
};

TEST_F(OscNodesTest, MessagesHaveTheLayoutOfTheReferenceSerialiser) {
    struct Case {
        const char* Name;
        std::string Addresses, Tags, Arguments;
        std::vector<std::vector<OscArgument>> Expected;  // per message
    };
    const std::vector<Case> cases = {
        {"one int", "/a", "i", "1", {{{'i', "1"}}}},
        {"four-character address", "/abc", "f", "0.5", {{{'f', "0.5"}}}},
        {"string padded to four", "/a", "s", "hello", {{{'s', "hello"}}}},
        {"string of four", "/a", "s", "abcd", {{{'s', "abcd"}}}},
        {"arguments in order across messages", "/a,/b", "ff,i", "1.5,-2.25,7",
         {{{'f', "1.5"}, {'f', "-2.25"}}, {{'i', "7"}}}},
        {"mixed", "/x/y", "sif", "text,-2147483648,0.1", {{{'s', "text"}, {'i', "-2147483648"}, {'f', "0.1"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKNode* node = Encoder(c.Addresses, c.Tags, c.Arguments, false);
        const std::vector<std::string> messages = Texts(node, "OSCMessage");
        const std::vector<std::string> addresses = SplitCommaText(c.Addresses);
        ASSERT_EQ(messages.size(), c.Expected.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(messages[i], LoMessageBytes(addresses[i], c.Expected[i])) << "message " << i;
        for (const std::string& status : Texts(node, "Status")) EXPECT_EQ(status, "OK");
        Remove(node);
    }
    // The byte layout itself, spelled out.
    TKNode* node = Encoder("/a", "i", "1", false);
    EXPECT_EQ(Texts(node, "OSCMessage"), std::vector<std::string>{"/a\0\0,i\0\0\0\0\0\1"s});
    Remove(node);
    node = Encoder("/abc", "i", "1", false);
    EXPECT_EQ(Texts(node, "OSCMessage")[0].substr(0, 8), "/abc\0\0\0\0"s);
}

TEST_F(OscNodesTest, ABundleIsOneSliceLikeTheReferenceBundle) {
    TKNode* node = Encoder("/a,/b", "i,s", "3,hi", true);
    const std::vector<std::string> out = Texts(node, "OSCMessage");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].substr(0, 16), "#bundle\0\0\0\0\0\0\0\0\1"s);
    lo_timetag immediately{0, 1};
    lo_bundle bundle = lo_bundle_new(immediately);
    lo_message a = lo_message_new(), b = lo_message_new();
    lo_message_add_int32(a, 3);
    lo_message_add_string(b, "hi");
    lo_bundle_add_message(bundle, "/a", a);
    lo_bundle_add_message(bundle, "/b", b);
    std::size_t size = 0;
    void* bytes = lo_bundle_serialise(bundle, nullptr, &size);
    EXPECT_EQ(out[0], std::string(static_cast<const char*>(bytes), size));
    std::free(bytes);
    lo_bundle_free_recursive(bundle);
    EXPECT_EQ(Texts(node, "Status"), (std::vector<std::string>{"OK", "OK"}));
}

TEST_F(OscNodesTest, FailedMessagesAreEmptyAndSayWhy) {
    // No type tags: nothing encoded, and no argument taken.
    TKNode* node = Encoder("/a,/b", ",i", "5", false);
    EXPECT_EQ(Texts(node, "Status"), (std::vector<std::string>{"Typetags missing. Encoding failed.!", "OK"}));
    EXPECT_EQ(Texts(node, "OSCMessage"), (std::vector<std::string>{"", LoMessageBytes("/b", {{'i', "5"}})}));
    Remove(node);

    // A text that is no number for its tag. Once the bytes so far went out,
    // their type tags promising arguments that never followed; now the
    // message stays empty, and a bundle leaves it out. The later message
    // keeps its own arguments.
    for (const char* bad : {"x", "1.5", "99999999999", ""}) {
        SCOPED_TRACE(bad);
        node = Encoder("/a,/b", "ii,i", std::string(bad) + ",2,3", false);
        EXPECT_EQ(Texts(node, "OSCMessage"), (std::vector<std::string>{"", LoMessageBytes("/b", {{'i', "3"}})}));
        EXPECT_EQ(Texts(node, "Status"),
                  (std::vector<std::string>{"Error converting Arguments to given TypeTags!", "OK"}));
        Remove(node);
    }
    node = Encoder("/a,/b", "f,i", "x,3", true);
    EXPECT_EQ(Texts(node, "OSCMessage")[0], osc::BundleHeader() + "\0\0\0\x0c"s + LoMessageBytes("/b", {{'i', "3"}}));
    Remove(node);

    // An unknown tag appends nothing but still takes its argument.
    node = Encoder("/a", "qi", "zz,4", false);
    EXPECT_EQ(Texts(node, "Status"), std::vector<std::string>{"OK"});
    EXPECT_EQ(Texts(node, "OSCMessage")[0], "/a\0\0,qi\0\0\0\0\4"s);
    Remove(node);
    node = Encoder("/a", "iq", "4,zz", false);
    EXPECT_EQ(Texts(node, "Status"), std::vector<std::string>{"Unrecognized TypeTag: q"});
}

TEST_F(OscNodesTest, IntegerTextsFollowTheRuntimeRules) {
    struct Case {
        const char* Text;
        bool Ok;
        std::int32_t Value;
    };
    const Case cases[] = {{"0", true, 0},           {" 12", true, 12},        {"-2147483648", true, INT32_MIN},
                          {"2147483648", false, 0}, {"$FF", true, 255},       {"0x7fffffff", true, INT32_MAX},
                          {"$FFFFFFFF", true, -1},  {"12 ", false, 0},        {"", false, 0},
                          {"-", false, 0},          {"1e3", false, 0}};
    for (const Case& c : cases) {
        std::int32_t value = 0;
        EXPECT_EQ(osc::TryTextToInt32(c.Text, value), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
}

TEST_F(OscNodesTest, AddressPatternsMatchLikeTheReferenceMatcher) {
    struct Case {
        const char* Pattern;
        const char* Address;
        bool Match;
    };
    const Case cases[] = {
        {"/fader/1", "/fader/1", true},        {"/fader/*", "/fader/1", true},
        {"/fader/[0-9]", "/fader/1", true},     {"/{fader,knob}/1", "/fader/1", true},
        {"/knob/1", "/fader/1", false},         {"/fader/[!a-c]", "/fader/1", true},
        {"/fader/[!a-c]", "/fader/b", false},   {"/fader/?", "/fader/1", true},
        {"/fader/?", "/fader/12", false},       {"/*/1", "/fader/1", true},
        {"/f*r/*", "/fader/1", true},           {"/fader/[a-c0-2]", "/fader/2", true},
        {"/fader/[a-c0-2]", "/fader/3", false}, {"/{knob,fad}er/1", "/fader/1", true},
        {"/fader/1*", "/fader/1", true},        {"/fader", "/fader/1", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(osc::MatchAddressPattern(c.Pattern, c.Address, error), c.Match ? osc::omMatch : osc::omNoMatch)
            << c.Pattern << " against " << c.Address;
        EXPECT_EQ(lo_pattern_match(c.Address, c.Pattern) != 0, c.Match) << "reference: " << c.Pattern;
    }
    // Where the rules of this format differ from the reference: the opening
    // bracket of a set (or its "!") is a member of the set.
    std::string error;
    EXPECT_EQ(osc::MatchAddressPattern("/x[0-9]", "/x[", error), osc::omMatch);
    EXPECT_EQ(osc::MatchAddressPattern("/x[!0-9]", "/x!", error), osc::omNoMatch);
    EXPECT_EQ(osc::MatchAddressPattern("/x[!0-9]", "/x[", error), osc::omMatch);
    // Many stars against a long text that never matches end in time.
    EXPECT_EQ(osc::MatchAddressPattern(std::string(60, '*').insert(30, "a*b*a*b*a*b") + "c",
                                       std::string(3000, 'a'), error),
              osc::omNoMatch);
}

TEST_F(OscNodesTest, DecoderOutputsAMatchingMessage) {
    TKNode* node = Decoder("/fader/1");
    for (const char* pattern : {"/fader/1", "/fader/*", "/fader/[0-9]", "/{fader,knob}/1"}) {
        SCOPED_TRACE(pattern);
        Receive(node, LoMessageBytes(pattern, {{'f', "0.25"}, {'i', "-7"}, {'s', "on"}}));
        EXPECT_EQ(Texts(node, "TypeTags"), (std::vector<std::string>{"f", "i", "s"}));
        EXPECT_EQ(Texts(node, "Arguments"), (std::vector<std::string>{"0.25", "-7", "on"}));
        EXPECT_EQ(Value(node, "OnReceive"), 1);
        Frame();
        EXPECT_EQ(Value(node, "OnReceive"), 0) << "nothing new arrived";
    }
    // Not for this address: the outputs keep the last message.
    Receive(node, LoMessageBytes("/knob/1", {{'i', "1"}}));
    EXPECT_EQ(Value(node, "OnReceive"), 0);
    EXPECT_EQ(Texts(node, "Arguments"), (std::vector<std::string>{"0.25", "-7", "on"}));
    // A float shows the single it was sent as.
    Receive(node, LoMessageBytes("/fader/1", {{'f', "0.1"}}));
    EXPECT_EQ(Texts(node, "Arguments"), std::vector<std::string>{"0.100000001490116"});
}

TEST_F(OscNodesTest, DecoderTakesTheNewestMatchOfConcatenatedInput) {
    TKNode* node = Decoder("/fader/1");
    Receive(node, LoMessageBytes("/fader/1", {{'i', "1"}}) + LoMessageBytes("/fader/*", {{'i', "2"}}));
    EXPECT_EQ(Texts(node, "Arguments"), std::vector<std::string>{"2"});
    // The newest that matches, past one that does not; a set holding a comma
    // does not end the search.
    Receive(node, LoMessageBytes("/{fader,x}/1", {{'i', "3"}, {'s', "a"}}) + LoMessageBytes("/knob", {{'i', "4"}}));
    EXPECT_EQ(Texts(node, "Arguments"), (std::vector<std::string>{"3", "a"}));

    // Of two bundles the newest, with its time tag read unsigned: NTP seconds
    // are above 2^31 today and once came out negative.
    auto bundleOf = [](std::uint32_t Seconds, const std::string& Message) {
        std::string b;
        osc::AppendPadded(b, "#bundle");
        osc::AppendInt32(b, static_cast<std::int32_t>(Seconds));
        osc::AppendInt32(b, static_cast<std::int32_t>(0x80000000u));
        osc::AppendInt32(b, static_cast<std::int32_t>(Message.size()));
        return b + Message;
    };
    Receive(node, bundleOf(5, LoMessageBytes("/fader/1", {{'i', "5"}})) +
                      bundleOf(0xE0000000u, LoMessageBytes("/fader/1", {{'i', "6"}})));
    EXPECT_EQ(Texts(node, "Arguments"), std::vector<std::string>{"6"});
    EXPECT_DOUBLE_EQ(Value(node, "TimeTag"), 3758096384.5);
    // A bundle inside a bundle.
    Receive(node, bundleOf(1, bundleOf(2, LoMessageBytes("/fader/1", {{'s', "deep"}}))));
    EXPECT_EQ(Texts(node, "Arguments"), std::vector<std::string>{"deep"});
}

TEST_F(OscNodesTest, MalformedInputWarnsAndKeepsTheOutputs) {
    TKNode* node = Decoder("/a");
    Receive(node, LoMessageBytes("/a", {{'i', "1"}}));
    ASSERT_EQ(Texts(node, "Arguments"), std::vector<std::string>{"1"});
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Warning;  // the start of the warning
    };
    const std::vector<Case> cases = {
        {"13 bytes", std::string(13, 'a'), "OSCDecoder: Received message of invalid length: "},
        {"arguments past the end", "/a\0\0,ii\0\0\0\0\1"s, "OSCDecoder: Received message of invalid length: "},
        {"unterminated string", "/a\0\0,s\0\0abcd"s, "OSCDecoder: Received message of invalid length: "},
        {"no slash", "a\0\0\0,i\0\0\0\0\0\1"s, "OSCDecoder: Received invalid message. Doesn't begin with '/': "},
        {"spurious ]", LoMessageBytes("/a]", {{'i', "2"}}), "Spurious ] in message: "},
        {"unterminated {", LoMessageBytes("/{ab", {{'i', "2"}}), "Unterminated { in message: "},
        {"unterminated [", LoMessageBytes("/[a", {{'i', "2"}}), "Unterminated [ in message: "},
        {"bundle element past the end", "#bundle\0\0\0\0\0\0\0\0\1\0\0\1\0/a\0\0"s,
         "OSCDecoder: Received message of invalid length: "},
        {"negative element size", "#bundle\0\0\0\0\0\0\0\0\1\xff\xff\xff\xfc"s,
         "OSCDecoder: Received message of invalid length: "},
        {"short bundle", "#bundle\0\0\0\0\0"s, "OSCDecoder: Received message of invalid length: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog->Entries.clear();
        Receive(node, c.Bytes);
        EXPECT_TRUE(LoggedPrefix(cmlWarning, c.Warning));
        EXPECT_EQ(Texts(node, "Arguments"), std::vector<std::string>{"1"});
        EXPECT_EQ(Value(node, "OnReceive"), 0);
    }
    // The received bytes in a warning never start a line of their own.
    FLog->Entries.clear();
    Receive(node, "\n/a\0\0\0\0\0\0\0\0\0"s);
    for (const auto& entry : FLog->Entries) EXPECT_EQ(entry.second.find('\n'), std::string::npos);
}

// Story: packets with 60,000 type tags and no arguments made every frame log
// a warning that quoted the whole input, up to a megabyte a line. A burst of
// the same fault now gives one short warning that says what is wrong, and one
// line with the count when it ends.
TEST_F(OscNodesTest, ABurstOfBrokenPacketsGivesOneShortWarning) {
    TKNode* node = Decoder("/a");
    std::string packet = "/a\0\0,"s + std::string(60000, 'i');
    packet.append(4 - packet.size() % 4, '\0');
    packet += std::string(100000, 'x');  // 25,000 arguments for 60,000 tags
    constexpr int KPackets = 40;
    for (int i = 0; i < KPackets; ++i) {
        // Each frame a new packet with the same fault.
        packet[packet.size() - 1] = static_cast<char>('a' + i % 2);
        Receive(node, packet);
    }
    std::size_t warnings = 0, longest = 0;
    for (const auto& entry : FLog->Entries) {
        longest = std::max(longest, entry.second.size());
        if (entry.first == cmlWarning) ++warnings;
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_LE(longest, 300u);
    EXPECT_TRUE(LoggedPrefix(cmlWarning, "OSCDecoder: Received message of invalid length: argument 25001 of 60000 "
                                         "(type i) runs past the end of the message: /a#0#0,iii"));
    Receive(node, LoMessageBytes("/a", {{'i', "7"}}));
    EXPECT_TRUE(Logged(cmlWarning, "OSCDecoder: the same fault in 39 more packets"));
    EXPECT_EQ(Texts(node, "Arguments"), std::vector<std::string>{"7"});
}

TEST_F(OscNodesTest, EncoderOutputDecodesToTheSameArguments) {
    TKNode* encoder = Encoder("/synth/1,/synth/2", "fs,is", "440.5,saw,-3,Grüße", false);
    TKNode* decoder = Decoder("/synth/2");
    const std::vector<std::string> packets = Texts(encoder, "OSCMessage");
    Receive(decoder, packets[0] + packets[1]);
    EXPECT_EQ(Texts(decoder, "Arguments"), (std::vector<std::string>{"-3", "Grüße"}));
    Set(decoder, "Address", "/synth/1");
    Frame();
    EXPECT_EQ(Texts(decoder, "Arguments"), (std::vector<std::string>{"440.5", "saw"}));
}

}  // namespace
}  // namespace zarn::test
