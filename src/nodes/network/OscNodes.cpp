#include "nodes/network/OscNodes.h"

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn {

namespace {

const char* const KOscCredits =
    "built on Open Sound Control 1.0 and its reference implementation, "
    "http://opensoundcontrol.org";

}  // namespace

// ---------------------------------------------------------------------------
// OSCEncoder

void TKOSCEncoderNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Generates an OSC packet from a given address and arguments");
    Info.Credits = KOscCredits;
}

TKOSCEncoderNode::TKOSCEncoderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKOSCEncoderNode, Evaluate);
    AddressPin = TKStringPin::New(this, "Address", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmNode);
    TypeTagsPin = TKStringPin::New(this, "Type Tags", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmOwn);
    BundlePin =
        TKDiffValuePin::New(this, "Spread as Bundle", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    ArgumentsPin = TKStringPin::New(this, "Arguments", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmOwn);
    MessagePin = TKStringPin::New(this, "OSCMessage", evaluate, cmpdOutput, types->Multiline, cmpsmManual);
    StatusPin = TKStringPin::New(this, "Status", evaluate, cmpdOutput, types->Multiline, cmpsmNode);
}

std::int32_t TKOSCEncoderNode::CalcSliceCount() {
    const std::int32_t count = AddressPin->RequestedSliceCount;
    BundlePin->Update(true);
    const bool bundle = BundlePin->SliceCount > 0 && BundlePin->GetBoolean(0);
    MessagePin->SetManualSliceCount(bundle ? 1 : count);
    return count;
}

void TKOSCEncoderNode::EncodeMessage(std::int32_t I, std::int32_t& K, std::string& Out) {
    Out.clear();
    // By reference: a conditional with an empty text in its other branch made
    // a copy, and the arguments' copy for every tag made the work grow with
    // the tags times the arguments' length.
    const std::string& tags = TypeTagsPin->GetString(I);
    if (tags.empty()) {
        StatusPin->SetString(I, "Typetags missing. Encoding failed.!");
        return;
    }
    osc::AppendPadded(Out, AddressPin->GetString(I));
    Out += ',';
    Out += tags;
    Out.append(4 - Out.size() % 4, '\0');  // the padded type tag string
    std::string status;
    const std::int32_t first = K;
    K += static_cast<std::int32_t>(tags.size());
    for (std::size_t t = 0; t < tags.size(); ++t) {
        const char tag = tags[t];
        const std::int32_t k = first + static_cast<std::int32_t>(t);
        const std::string& argument = ArgumentsPin->GetString(k);
        status = "OK";
        if (tag == 'i' || tag == 'f') {
            std::int32_t i = 0;
            double f = 0;
            if (!ArgumentNumber(k, tag, i, f)) {
                // Sending the bytes so far would promise arguments that never
                // follow: the message is left empty, the status says why.
                Out.clear();
                StatusPin->SetString(I, "Error converting Arguments to given TypeTags!");
                return;
            }
            if (tag == 'i')
                osc::AppendInt32(Out, i);
            else
                osc::AppendFloat32(Out, f);
        } else if (tag == 's') {
            // Every "s" takes its argument whole: many of them against a long
            // argument make a message the text rule refuses (left empty).
            if (!TextFits(this, static_cast<std::int64_t>(Out.size() + argument.size()) + 4)) {
                Out.clear();
                StatusPin->SetString(I, "");
                return;
            }
            osc::AppendPadded(Out, argument);
        } else {
            status = std::string("Unrecognized TypeTag: ") + tag;
        }
    }
    StatusPin->SetString(I, status);
}

bool TKOSCEncoderNode::ArgumentNumber(std::int32_t A, char Tag, std::int32_t& I, double& F) {
    const std::int32_t count = ArgumentsPin->SliceCount;
    const std::size_t at = SliceAt(A, count);
    const std::uint8_t bit = Tag == 'i' ? 1 : 2;
    if (at == KNoSlice) return Tag == 'i' ? osc::TryTextToInt32("", I) : osc::TryTextToFloat("", F);
    if (FParsed.size() != static_cast<std::size_t>(count))
        FParsed.assign(static_cast<std::size_t>(count), {});
    TKParsedArgument& parsed = FParsed[at];
    if (!(parsed.Parsed & bit)) {
        const std::string& text = ArgumentsPin->GetString(A);
        const bool valid =
            Tag == 'i' ? osc::TryTextToInt32(text, parsed.I) : osc::TryTextToFloat(text, parsed.F);
        parsed.Parsed |= bit;
        if (valid) parsed.Valid |= bit;
    }
    I = parsed.I;
    F = parsed.F;
    return (parsed.Valid & bit) != 0;
}

void TKOSCEncoderNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    const std::int32_t count = GetSliceCount();
    UpdateAllInputs();
    const bool bundle = BundlePin->SliceCount > 0 && BundlePin->GetBoolean(0);
    const bool again = AddressPin->Changed || TypeTagsPin->Changed || ArgumentsPin->Changed ||
                       BundlePin->Changed || AddressPin->SliceCountChanged || TypeTagsPin->SliceCountChanged ||
                       ArgumentsPin->SliceCountChanged || MessagePin->SliceCountChanged ||
                       StatusPin->SliceCountChanged || !FEncodedOnce;
    if (again) {
        FEncodedOnce = true;
        FParsed.clear();
        std::int32_t k = 0;
        if (bundle) FBundle = osc::BundleHeader();
        for (std::int32_t i = 0; i < count; ++i) {
            EncodeMessage(i, k, FMessage);
            if (!bundle) {
                MessagePin->SetString(i, FMessage);
            } else if (!FMessage.empty() &&
                       TextFits(this, static_cast<std::int64_t>(FBundle.size() + FMessage.size()) + 4)) {
                // A message that failed is left out rather than sent empty.
                osc::AppendInt32(FBundle, static_cast<std::int32_t>(FMessage.size()));
                FBundle += FMessage;
            }
        }
        if (bundle) MessagePin->SetString(0, FBundle);
        MessagePin->MarkAllSlicesChanged();
        StatusPin->MarkAllSlicesChanged();
    }
    MessagePin->CallRangeUpdated(0, MessagePin->SliceCount - 1, again);
    StatusPin->CallRangeUpdated(0, StatusPin->SliceCount - 1, again);
}

// ---------------------------------------------------------------------------
// OSCDecoder

void TKOSCDecoderNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Decodes an OSC packet into its arguments");
    Info.Credits = KOscCredits;
}

TKOSCDecoderNode::TKOSCDecoderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKOSCDecoderNode, Evaluate);
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, types->Multiline, cmpsmSingle);
    AddressPin = TKStringPin::New(this, "Address", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmSingle);
    ArgumentsPin = TKStringPin::New(this, "Arguments", evaluate, cmpdOutput, types->Multiline, cmpsmManual);
    TypeTagsPin = TKStringPin::New(this, "TypeTags", evaluate, cmpdOutput, types->Multiline, cmpsmManual);
    TimeTagPin = TKValuePin::New(this, "TimeTag", evaluate, cmpdOutput, GValueReal, cmpsmSingle);
    OnReceivePin = EventPin(TKValuePin::New(this, "OnReceive", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle));
}

std::int32_t TKOSCDecoderNode::CalcSliceCount() {
    InputPin->Update(true);
    AddressPin->Update(true);
    OnReceivePin->SetValue(0, 0);
    FDecodedNow = false;
    if (InputPin->SliceCount == 0 || AddressPin->SliceCount == 0) return 1;
    const TKSharedString& input = InputPin->GetSharedString(0);
    const TKSharedString& address = AddressPin->GetSharedString(0);
    const bool changed = !FDecodedOnce || !input.Equals(FLastInput) || !address.Equals(FLastAddress);
    FDecodedOnce = true;
    FLastInput = input;
    FLastAddress = address;
    if (changed && !input.Str().empty() && !address.Str().empty()) Decode(input.Str(), address.Str());
    return 1;
}

void TKOSCDecoderNode::Decode(const std::string& Input, const std::string& Address) {
    osc::DecodePacket(Input, Address, FDecoded);
    FDecodedNow = true;
    ReportWarnings();
    if (FDecoded.HasTimeTag) TimeTagPin->SetValue(0, FDecoded.TimeTag);
    if (!FDecoded.Matched) return;
    const auto count = static_cast<std::int32_t>(FDecoded.TypeTags.size());
    TypeTagsPin->SetManualSliceCount(count);
    ArgumentsPin->SetManualSliceCount(count);
    for (std::int32_t i = 0; i < count; ++i) {
        TypeTagsPin->SetString(i, FDecoded.TypeTags[static_cast<std::size_t>(i)]);
        ArgumentsPin->SetString(i, FDecoded.Arguments[static_cast<std::size_t>(i)]);
    }
    TypeTagsPin->MarkAllSlicesChanged();
    ArgumentsPin->MarkAllSlicesChanged();
    OnReceivePin->SetValue(0, 1);
}

void TKOSCDecoderNode::ReportWarnings() {
    if (FDecoded.Warnings.empty()) {
        if (FInBurst && FBurstRepeats > 0) {
            const TKFormatArg args[] = {FBurstRepeats};
            Log("OSCDecoder: %d more packets with faults", args, cmlWarning);
        }
        FInBurst = false;
        FBurstRepeats = 0;
        return;
    }
    if (FInBurst) {
        ++FBurstRepeats;
        return;
    }
    FInBurst = true;
    for (const std::string& warning : FDecoded.Warnings) Log(warning, {}, cmlWarning);
}

void TKOSCDecoderNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    GetSliceCount();
    // The outputs report a change only in a frame that decoded.
    for (TKPin* pin : {static_cast<TKPin*>(ArgumentsPin), static_cast<TKPin*>(TypeTagsPin),
                       static_cast<TKPin*>(TimeTagPin), static_cast<TKPin*>(OnReceivePin)})
        pin->CallRangeUpdated(0, pin->SliceCount - 1, FDecodedNow || pin == OnReceivePin);
}

}  // namespace zarn
