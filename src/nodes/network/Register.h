// The network nodes' unit: creates "UDP Node Queue Mode" and registers
// OSCEncoder, OSCDecoder, the TCP and UDP server and client nodes and the
// Art-Net sender and receiver, in this order. Called from the program's unit
// table; nothing registers itself.
#pragma once

namespace zarn {

// Needs the predefined value and string sub-types.
void InitNetworkNodes();
// Frees the enumeration and the shared Art-Net decoder.
void FinalizeNetworkNodes();

}  // namespace zarn
