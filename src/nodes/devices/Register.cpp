#include "nodes/devices/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/devices/EloTouchNode.h"
#include "nodes/devices/GemtekSerialRadioNode.h"
#include "nodes/devices/RS232Node.h"
#include "nodes/devices/SensorBoxNodes.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

void InitDeviceNodes() {
    EnsureCoreSingletons();
    InitSerialPortEnums();
    GNodeFactory->Register<TKRS232Node>();
    GNodeFactory->Register<TKGemtekSerialFMRadio>();
    GNodeFactory->Register<TKEloTouchNode>();
    GNodeFactory->Register<TKZazodivInterfaceNode>();
    GNodeFactory->Register<TKIAA03InterfaceNode>();
    GNodeFactory->Register<TKCinetixInterfaceNode>();
}

void FinalizeDeviceNodes() { FinalizeSerialPortEnums(); }

}  // namespace zarn
