// A session's cipher over arbitrary bytes: decryption never crashes, refuses
// what is not whole blocks with valid padding, and what it accepts encrypts
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/host/SessionController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZT::TesselSessionContentEncryption cipher(std::string(16, 'v'), std::string(32, 'k'));
    std::string plain = "unchanged";
    if (!cipher.decrypt(input, plain)) {
        if (plain != "unchanged") {
            std::abort();
        }
        return 0;
    }
    std::string again;
    if (size % 16 != 0 || size == 0 || !cipher.encrypt(plain, again) || again != input) {
        std::abort();
    }
    return 0;
}
