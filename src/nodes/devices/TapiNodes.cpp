#include "nodes/devices/TapiNodes.h"

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

TKEnumSubType* GEnumTapiDevices = nullptr;

void InitTapiDevices() {
    if (GEnumTapiDevices) return;
    std::vector<std::string> names;
    for (const TKModem& m : EnumerateTapiDevices()) names.push_back(m.Name);
    GEnumTapiDevices = PublishNamedEnum("TAPI Devices", names, static_cast<std::int32_t>(names.size()) - 1);
}

void FinalizeTapiDevices() { FreeUnitEnum(GEnumTapiDevices); }

void TKTapiNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Rings the bell on any telephone in the world", "TAPI");
    Info.Bugs = "will not talk to the other party. needs an voice-capable modem";
    Info.Warnings = "may dial arbitrary numbers with your modem";
}

TKTapiNode::TKTapiNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKTapiNode, Evaluate);
    PhoneNumberPin = TKStringPin::New(this, "Phone Number", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline,
                                      cmpsmSingle);
    DoDialPin = TKDiffValuePin::New(this, "Do Dial", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    DoDropPin = TKDiffValuePin::New(this, "Do Drop", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    ModemPin = TKEnumPin::New(this, "Modem", TKPinMethod(), cmpdInput, GEnumTapiDevices, cmpsmSingle);
    StatusPin = TKStringPin::New(this, "Status", evaluate, cmpdOutput, StringTypeLib()->DefaultText, cmpsmSingle);
    ConnectedPin = TKValuePin::New(this, "Connected", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle);
    Tapi = std::make_unique<TKTapiWrapper>();
    SetPrepareGraphHandler(ZK_METHOD(this, TKTapiNode, Frame));
    KeepOutputCountsOfEmptyNode(*this);
}

void TKTapiNode::Destroy() {
    Tapi.reset();
    TKNode::Destroy();
}

void TKTapiNode::ProcessFrame() {
    DoDialPin->Update(true);
    if (DoDialPin->SliceCount > 0 && DoDialPin->GetBoolean(0)) {
        PhoneNumberPin->Update(true);
        ModemPin->Update(true);
        const std::int32_t modem = ModemPin->SliceCount > 0 ? ModemPin->GetOrd(0) : -1;
        Tapi->Dial(modem, PhoneNumberPin->SliceCount > 0 ? PhoneNumberPin->GetString(0) : std::string());
    }
    DoDropPin->Update(true);
    if (DoDropPin->SliceCount > 0 && DoDropPin->GetBoolean(0)) Tapi->DropCall();
}

void TKTapiNode::Frame(void*, const TKVariant&) {
    try {
        ProcessFrame();
    } catch (const ETapiError& e) {
        const TKRepeatedLines repeated(this, &NodeHolderName);
        LogWarning(e.what());
    }
}

void TKTapiNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    const std::uint32_t state = Tapi->CallState();
    StatusPin->SetString(0, CallStateText(state));
    ConnectedPin->SetBoolean(0, state == KCallStateConnected);
    StatusPin->SetEvaluated(true);
    ConnectedPin->SetEvaluated(true);
}

}  // namespace zarn
