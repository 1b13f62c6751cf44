#include "platform/net/Addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/net/HostLookup.h"
#include "platform/net/Socket.h"
#include "utils/CommaText.h"
#include "utils/Errors.h"

namespace zarn {

namespace {

bool IsLoopback(std::uint32_t NetworkOrder) { return (ntohl(NetworkOrder) >> 24) == 127; }

std::uint32_t FirstInterfaceAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    std::uint32_t found = 0;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if (!IsLoopback(address)) found = address;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

// The host name is looked up on a thread of its own (once per name): a name
// server that does not answer never holds the frame that asks (an Art-Net
// poll reply, the cluster's status). Until the answer is there, and when
// there is none, the first interface address stands in for it.
std::uint32_t GetLocalAddress() {
    char name[256] = {};
    if (::gethostname(name, 255) != 0) return FirstInterfaceAddress();
    static std::mutex lock;
    static std::string host;
    static TKHostLookup lookup;
    in_addr address{};
    {
        std::lock_guard<std::mutex> hold(lock);
        if (host != name) {
            host = name;
            lookup.Start(host);
        }
        if (lookup.State() != TKHostLookup::TKState::lsResolved) return FirstInterfaceAddress();
        address = lookup.Address();
    }
    if (IsLoopback(address.s_addr))
        if (const std::uint32_t other = FirstInterfaceAddress()) return other;
    return address.s_addr;
}

bool IsNetworkUp() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* entry = list; entry && !up; entry = entry->ifa_next) {
        const unsigned int flags = entry->ifa_flags;
        up = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    ::freeifaddrs(list);
    return up;
}

void GetLocalAddressText(std::string& Text) { AddressToText(GetLocalAddress(), Text); }

void AddressToText(std::uint32_t Address, std::string& Text) {
    const std::uint32_t host = ntohl(Address);
    Text = std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

std::uint32_t TextToAddress(const std::string& Text) {
    std::string commas = Text;
    std::replace(commas.begin(), commas.end(), '.', ',');
    const std::vector<std::string> items = SplitCommaText(commas);
    if (items.size() != 4) return 0;
    std::uint32_t result = 0;
    for (const std::string& item : items) {
        const std::string_view digits = item;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
            throw EKError("'" + item + "' is not a valid integer value");
        result = result * 256u + static_cast<std::uint32_t>(value);
    }
    return result;
}

}  // namespace zarn
