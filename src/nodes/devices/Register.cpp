#include "nodes/devices/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/devices/MidiInputNodes.h"
#include "nodes/devices/MidiOutputNodes.h"
#include "nodes/devices/MidiPorts.h"

namespace zarn {

void InitDeviceNodes() {
    EnsureCoreSingletons();
    InitMidiPorts();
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
}

}  // namespace zarn
