#include "cluster/KeyProof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zarn {

std::string MakeKeyNonce() {
    std::string nonce(KKeyNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1)
        throw std::runtime_error("no random bytes for the cluster key's challenge");
    return nonce;
}

std::string KeyProof(std::string_view Key, std::string_view Role, std::string_view First,
                     std::string_view Second) {
    const std::string message = std::string(Role) + std::string(First) + std::string(Second);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), Key.data(), static_cast<int>(Key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size))
        throw std::runtime_error("the cluster key's proof could not be made");
    return std::string(reinterpret_cast<const char*>(digest), size);
}

bool SameKeyProof(std::string_view A, std::string_view B) {
    return A.size() == B.size() && CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

}  // namespace zarn
