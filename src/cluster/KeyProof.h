// The cluster's shared key. With a key in the settings of both sides, every
// TCP connection starts with a challenge before anything else is taken from
// it (frames of kind KFrameKey; a payload is a step byte and its data):
//   1  client -> server  the client's nonce (16 random bytes)
//   2  server -> client  the server's nonce, then HMAC-SHA256(key, "server" | client nonce | server nonce)
//   3  client -> server  HMAC-SHA256(key, "client" | server nonce | client nonce)
// Each side takes the other's frames only after the other's proof checked
// out, and closes a connection whose peer sends anything else first or a
// proof that does not match. Without a key nothing of this is sent and the
// frames are as they always were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

constexpr std::uint8_t KKeyHello = 1;
constexpr std::uint8_t KKeyServerProof = 2;
constexpr std::uint8_t KKeyClientProof = 3;
constexpr std::size_t KKeyNonceSize = 16;
constexpr std::size_t KKeyProofSize = 32;

// KKeyNonceSize bytes from the system's random source.
std::string MakeKeyNonce();
// HMAC-SHA256 over Role, First and Second with Key.
std::string KeyProof(std::string_view Key, std::string_view Role, std::string_view First,
                     std::string_view Second);
// Compares in time that does not depend on where the texts differ.
bool SameKeyProof(std::string_view A, std::string_view B);

}  // namespace zarn
