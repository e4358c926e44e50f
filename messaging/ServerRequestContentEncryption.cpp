/*
 * Keeps the process-wide session lookup in an atomic function pointer, so installing and using it
 * from different threads needs no lock.
 */
#include "messaging/ServerRequestContentEncryption.h"

#include <atomic>
#include <stdexcept>

namespace ZT {

namespace {
std::atomic<ServerRequestContentEncryption::Query> gQuery{nullptr};
}  // namespace

void ServerRequestContentEncryption::installEncryptionQuery(Query query) {
    Query expected = nullptr;
    // Test and store are one atomic step: when two threads install a lookup at once, one succeeds
    // and the other throws.
    if (!gQuery.compare_exchange_strong(expected, query)) {
        throw std::runtime_error("enc query already installed");
    }
}

bool ServerRequestContentEncryption::getBySessionId(
    uint64_t sessionId, RefPtr<ServerRequestContentEncryption>& cipher) {
    const Query query = gQuery.load();
    return query != nullptr && query(sessionId, cipher);
}

}  // namespace ZT
