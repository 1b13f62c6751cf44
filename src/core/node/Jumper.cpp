#include "core/node/Jumper.h"

#include "core/pins/Pin.h"

namespace zarn {

TKJumper::~TKJumper() { SetEnabled(false); }

void TKJumper::SetEnabled(bool On) {
    if ((Enabled != 0) == On) return;
    Enabled = On ? 1 : 0;
    OutputPin->UpdateConnections(!On);
}

void TKJumper::SetInputPin(TKPin* Pin) {
    if (Pin == InputPin) return;
    const bool wasEnabled = Enabled != 0;
    SetEnabled(false);
    InputPin = Pin;
    SetEnabled(wasEnabled);
}

}  // namespace zarn
