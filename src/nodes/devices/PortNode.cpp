#include "nodes/devices/PortNode.h"

#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

namespace {

IKPortIo* GPortIo = nullptr;
bool GPortIoUsable = false;

// The first node made while the access is not usable tries to obtain it.
bool AcquirePortIo() {
    if (!GPortIoUsable && GPortIo) GPortIoUsable = GPortIo->Acquire();
    return GPortIoUsable;
}

}  // namespace

void SetPortIo(IKPortIo* Io) {
    FinalizePortNode();
    GPortIo = Io;
}

IKPortIo* PortIo() { return GPortIo; }

bool PortIoUsable() { return GPortIoUsable; }

void FinalizePortNode() {
    if (!GPortIoUsable) return;
    GPortIoUsable = false;
    if (!GPortIo->Release() && GLog) GLog->Error("io.dll could not b released");
}

void TKPortNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Writes to and reads from x86 I/O ports. Needs direct port access, which only the program "
                      "itself can obtain (as root, on x86)");
    Info.Warnings = "bypasses windows and can do almost anything to your hardware, including immediate system crashes";
}

TKPortNode::TKPortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKPortNode, Evaluate);
    ValueInPin = TKValuePin::New(this, "Value In", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode);
    // The two switches act on every slice and do not count towards the node's.
    DoWritePin = TKDiffValuePin::New(this, "Do Write", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    DoReadPin = TKDiffValuePin::New(this, "Do Read", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    PortAdressPin = TKDiffValuePin::New(this, "PortAdress", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode);
    ValueOutPin = TKValuePin::New(this, "Value Out", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKPortNode, Frame));
    if (!AcquirePortIo()) LogError("Didn't find \"io.dll\" which is needed for Port (Devices) node.");
}

void TKPortNode::Frame(void*, const TKVariant&) { UpdateAllOutputs(); }

void TKPortNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateAllInputs();
    if (!GPortIoUsable) return;
    const bool write = DoWritePin->SliceCount > 0 && DoWritePin->GetBoolean(0);
    const bool read = DoReadPin->SliceCount > 0 && DoReadPin->GetBoolean(0);
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        const auto address = static_cast<std::uint16_t>(PortAdressPin->GetInteger(i));
        if (write) GPortIo->PortOut(address, static_cast<std::uint8_t>(ValueInPin->GetInteger(i)));
        if (read) ValueOutPin->SetValue(i, GPortIo->PortIn(address));
    }
    MarkOutputsChanged();
}

}  // namespace zarn
