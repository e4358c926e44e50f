// Arbitrary frame bodies: the decoder either refuses them or gives a dictionary that survives
// encoding and decoding again unchanged, conversation fields included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/xpc/Dictionary.h"

using ZT::xpc::Dictionary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Dictionary first;
    if (Dictionary::decode(data, size, first) != Dictionary::DecodeResult::kOk) {
        return 0;
    }
    const std::string frame = first.encode();
    if (frame.size() != size + Dictionary::kLengthBytes) {
        __builtin_trap();  // a decoded message encodes to as many bytes as it came in
    }
    Dictionary second;
    if (Dictionary::decode(reinterpret_cast<const uint8_t*>(frame.data()) + Dictionary::kLengthBytes,
                           frame.size() - Dictionary::kLengthBytes,
                           second) != Dictionary::DecodeResult::kOk ||
        second != first || second.expectsReply() != first.expectsReply() ||
        second.isReply() != first.isReply()) {
        __builtin_trap();
    }
    return 0;
}
