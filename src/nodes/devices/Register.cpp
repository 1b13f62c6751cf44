#include "nodes/devices/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/devices/BMCMemPIONode.h"
#include "nodes/devices/EloTouchNode.h"
#include "nodes/devices/GameDeviceNode.h"
#include "nodes/devices/GemtekSerialRadioNode.h"
#include "nodes/devices/GiSHR200RFIDNode.h"
#include "nodes/devices/IOWarrior40Node.h"
#include "nodes/devices/MidiInputNodes.h"
#include "nodes/devices/MidiOutputNodes.h"
#include "nodes/devices/MidiPorts.h"
#include "nodes/devices/MotionTrackerNodes.h"
#include "nodes/devices/OptimusMiniNode.h"
#include "nodes/devices/PioneerDVDNode.h"
#include "nodes/devices/PortNode.h"
#include "nodes/devices/RS232Node.h"
#include "nodes/devices/SensorBoxNodes.h"
#include "nodes/devices/SerialDeviceNode.h"
#include "nodes/devices/SoundLightUSBDMXNode.h"
#include "nodes/devices/TapiNodes.h"
#include "nodes/devices/WutDigitalEANode.h"

namespace zarn {

void InitDeviceNodes() {
    EnsureCoreSingletons();
    InitSerialPortEnums();
    InitMotionTrackerEnums();
    GNodeFactory->Register<TKRS232Node>();
    GNodeFactory->Register<TKGemtekSerialFMRadio>();
    GNodeFactory->Register<TKEloTouchNode>();
    GNodeFactory->Register<TKZazodivInterfaceNode>();
    GNodeFactory->Register<TKIAA03InterfaceNode>();
    GNodeFactory->Register<TKCinetixInterfaceNode>();
    GNodeFactory->Register<TKFlockOfBirdsNode>();
    GNodeFactory->Register<TKFlockOfBirdsNodeVector>();
    GNodeFactory->Register<TKIsotrakIINode>();
    GNodeFactory->Register<TKOptimusMiniNode>();
    GNodeFactory->Register<TKPioneerDVDNode>();
    GNodeFactory->Register<TKGiSHR200RFIDNode>();
    GNodeFactory->Register<TKMidiControllerInputNode>();
    GNodeFactory->Register<TKMidiNoteInputNode>();
    GNodeFactory->Register<TKMidiControllerRelativeInputNode>();
    GNodeFactory->Register<TKMidiProgramChangeInputNode>();
    GNodeFactory->Register<TKMidiPitchbendInputNode>();
    GNodeFactory->Register<TKMidiClockInputNode>();
    GNodeFactory->Register<TKMidiTimeCodeInputNode>();
    GNodeFactory->Register<TKMidiShortOutputNode>();
    GNodeFactory->Register<TK8PortFaderMaster>();
    GNodeFactory->Register<TKCMMotorMixNode>();
    InitGameDevices();
    GNodeFactory->Register<TKFreeStyleProNode>();
    GNodeFactory->Register<TKAnalogGamePortNode>();
    GNodeFactory->Register<TKJoyWarriorGamePortNode>();
    InitWutDigitalEATypes();
    GNodeFactory->Register<TKWutDigitalEANode>();
    InitBMCMemPioEnums();
    GNodeFactory->Register<TKBMCMemPioNode>();
    GNodeFactory->Register<TKSoundLightUSBDMXDeviceNode>();
    InitTapiDevices();
    GNodeFactory->Register<TKTapiNode>();
    GNodeFactory->Register<TKPortNode>();
    GNodeFactory->Register<TKIOWarrior40Node>();
}

void FinalizeDeviceNodes() {
    FinalizePortNode();
    FinalizeTapiDevices();
    FinalizeBMCMemPioEnums();
    FinalizeWutDigitalEATypes();
    FinalizeGameDevices();
    FinalizeMotionTrackerEnums();
    FinalizeSerialPortEnums();
}

}  // namespace zarn
