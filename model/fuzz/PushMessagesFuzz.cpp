// Push-message documents from arbitrary bytes, checked with a key made at start-up whose private
// half the fuzzer never sees: reading never crashes, and no input ever yields a message list,
// since none can carry a valid signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "foundation/SignedJson.h"
#include "model/QvPushMessages.h"
#include "testing/FakeSignedSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool keySet = [] {
        ZT::test::SessionSigningKey key(2048);
        Plenora::SignedJsonVerifyKey::set(key.publicKeyPem());
        log4cpp::Category::getInstance("main").setPriority(log4cpp::Priority::FATAL);
        return true;
    }();
    (void)keySet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    Plenora::QvPushMessages record;
    record.initWithJson(input);
    if (record.messages) {
        std::abort();
    }
    record.toJson();
    return 0;
}
