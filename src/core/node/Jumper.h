// Jumpers: enabled bypasses from an input to an output of one node. While a
// jumper is enabled, inputs linked to its output pin read the sources of its
// input pin directly (an IO box passes its input through this way). Nodes own
// their jumpers; pins only ask a node for them (TKBasicNode::GetJumper) when
// they decide their connections.
#pragma once

#include <cstdint>

namespace zarn {

class TKPin;

class TKJumper {
public:
    // Disabled.
    TKJumper(TKPin* AInputPin, TKPin* AOutputPin) : InputPin(AInputPin), OutputPin(AOutputPin) {}
    // Disables first, so the inputs behind the output pin reconnect.
    ~TKJumper();
    TKJumper(const TKJumper&) = delete;
    TKJumper& operator=(const TKJumper&) = delete;

    // Only on change: stores it, then OutputPin->UpdateConnections(!On), so the
    // inputs linked to the output pin rebuild their connections both when the
    // jumper comes on and when it goes off.
    void SetEnabled(bool On);
    // Nothing when unchanged; otherwise disables, replaces the input pin and
    // restores the previous enabled state.
    void SetInputPin(TKPin* Pin);

    TKPin* InputPin;
    TKPin* OutputPin;
    std::uint8_t Enabled = 0;
};

}  // namespace zarn
