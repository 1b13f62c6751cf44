// OSCEncoder and OSCDecoder (Network): OSC messages and bundles built from and
// parsed into string slices. They do no networking: a packet is a string slice
// of raw bytes, which patches hand to and take from the UDP nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/network/OscCodec.h"

namespace zarn {

// OSCEncoder: one message per "Address" slice, or all of them in one bundle.
// The arguments are taken in order across all messages, one per tag character.
class TKOSCEncoderNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OSCEncoder"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOSCEncoderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The count of "Address"; "OSCMessage" gets one slice per message, or one.
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* AddressPin;
    TKStringPin* TypeTagsPin;
    TKDiffValuePin* BundlePin;
    TKStringPin* ArgumentsPin;
    TKStringPin* MessagePin;
    TKStringPin* StatusPin;

private:
    // Message I into Out (empty when it fails), its outcome into "Status";
    // K is the next argument.
    void EncodeMessage(std::int32_t I, std::int32_t& K, std::string& Out);
    // Argument slice A read as the number of Tag ('i' or 'f'); false when it
    // is none. Each slice is parsed once an encoding: the tags cycle through
    // the arguments, and a megabyte of "f" tags against one argument of a
    // megabyte parsed that megabyte a million times.
    bool ArgumentNumber(std::int32_t A, char Tag, std::int32_t& I, double& F);
    struct TKParsedArgument {
        std::uint8_t Parsed = 0;  // bit 0: as int, bit 1: as float
        std::uint8_t Valid = 0;   // the same bits: it converted
        std::int32_t I = 0;
        double F = 0;
    };
    std::vector<TKParsedArgument> FParsed;
    std::string FMessage, FBundle;
    bool FEncodedOnce = false;
};

// OSCDecoder: the newest message of "Input" whose address pattern matches
// "Address", or the newest bundle, as type tags and argument texts.
class TKOSCDecoderNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OSCDecoder"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOSCDecoderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Decodes when "Input" or "Address" changed since the last decode; 1.
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* AddressPin;
    TKStringPin* ArgumentsPin;
    TKStringPin* TypeTagsPin;
    TKValuePin* TimeTagPin;
    TKValuePin* OnReceivePin;

private:
    void Decode(const std::string& Input, const std::string& Address);
    // Logs a decode's warnings once per burst: the first decode with faults
    // logs them, the decodes with faults that follow are only counted, and
    // the next decode without one ends the burst with a line saying how many
    // there were.
    void ReportWarnings();
    bool FInBurst = false;
    std::int64_t FBurstRepeats = 0;  // decodes with faults since the burst's warning
    TKSharedString FLastInput, FLastAddress;
    bool FDecodedOnce = false;
    bool FDecodedNow = false;  // in this frame's count
    osc::TKOscDecoded FDecoded;
};

}  // namespace zarn
