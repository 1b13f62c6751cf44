#include "nodes/ex9/MemoryNode.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Base.h"

namespace zarn {

void TKex9DebugNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Returns an estimate of the amount of available texture memory.\r\n\r\n"
                      "The value is rounded to the nearest MB and is only fit for gross estimates.",
                      "ex9");
}

TKex9DebugNode::TKex9DebugNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKex9DebugNode, EvaluateMemory);
    AutoMemoryPin = TKValuePin::New(this, "Available Texture Memory on automatic Devices", evaluate,
                                    cmpdOutput, GValueMemoryBytes, cmpsmManual);
    ManualMemoryPin = TKValuePin::New(this, "Available Texture Memory on manual Devices", evaluate,
                                      cmpdOutput, GValueMemoryBytes, cmpsmManual);
}

std::int32_t TKex9DebugNode::CalcSliceCount() {
    AutoMemoryPin->SetManualSliceCount(Gex9Base ? Gex9Base->AutoDeviceCount() : 0);
    ManualMemoryPin->SetManualSliceCount(Gex9Base ? Gex9Base->ManualDeviceCount() : 0);
    return 1;
}

void TKex9DebugNode::EvaluateMemory(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t) {
    auto* pin = static_cast<TKValuePin*>(Sender);
    if (Gex9Base && (pin == AutoMemoryPin || pin == ManualMemoryPin)) {
        const auto& devices = pin == AutoMemoryPin ? Gex9Base->AutoDevices : Gex9Base->ManualDevices;
        const std::int32_t last =
            std::min({To, static_cast<std::int32_t>(devices.size()) - 1, pin->SliceCount - 1});
        for (std::int32_t i = From; i <= last; ++i) {
            const auto& device = devices[static_cast<std::size_t>(i)]->Device;
            pin->SetValue(i, device ? static_cast<double>(device->GetAvailableTextureMem()) : 0.0);
        }
    }
    pin->RangeUpdated(From, To, true);
}

}  // namespace zarn
