// "Bell (Devices TAPI)": dials a telephone number through a modem and hangs
// up on request; it carries no sound, so the called telephone just rings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/devices/TAPIutils.h"

namespace zarn {

// "TAPI Devices": the configured modems, default the last; made and freed by
// the device unit.
extern TKEnumSubType* GEnumTapiDevices;
void InitTapiDevices();
void FinalizeTapiDevices();

class TKTapiNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Bell"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTapiNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Hangs up and closes the modem's port.
    void Destroy() override;

    // "Do Dial" dials "Phone Number" on "Modem", then "Do Drop" hangs up.
    // Errors leave as ETapiError; the frame says them, naming the node.
    virtual void ProcessFrame();
    // "Status" and "Connected" from the call's state.
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* PhoneNumberPin;
    TKDiffValuePin* DoDialPin;
    TKDiffValuePin* DoDropPin;
    TKEnumPin* ModemPin;
    TKStringPin* StatusPin;
    TKValuePin* ConnectedPin;
    std::unique_ptr<TKTapiWrapper> Tapi;

private:
    // ProcessFrame; its refusal (a number it does not dial, a modem that
    // does not open) said once while "Do Dial" meets it frame after frame,
    // then counted.
    void Frame(void*, const TKVariant&);
};

}  // namespace zarn
