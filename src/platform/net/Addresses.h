// IPv4 address routines of the TCP and UDP classes.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// This machine's address in network order: the host name's first IPv4
// address; when that is a loopback address (the usual host entry), the first
// IPv4 address of an interface that is not loopback instead, if there is one.
// Never waits for a name server: the host name is looked up in the
// background, and until its answer is there (or when it has none) the
// interface's address stands in. 0 when nothing is found.
std::uint32_t GetLocalAddress();
void GetLocalAddressText(std::string& Text);
// A network-order address as dotted text, the most significant byte of its
// host-order value first.
void AddressToText(std::uint32_t Address, std::string& Text);
// Dots become commas and the result is split as a comma list: four items give
// a*2^24 + b*2^16 + c*2^8 + d (host order), any other count 0. Four items that
// are not all decimal numbers raise EKError.
std::uint32_t TextToAddress(const std::string& Text);
// Whether this machine is online: some interface other than loopback is up
// and running.
bool IsNetworkUp();

}  // namespace zarn
