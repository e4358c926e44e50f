#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/client/TesselClient.h"

namespace ZTL {

class ProductData;
class SessionInfo;

// How the client reads the service's replies, apart from the exchange so that each reading can be
// checked and fuzzed on its own. Every reader takes the reply text as received, trusts nothing in
// it and throws std::runtime_error for a reply of the wrong shape unless it says otherwise.
class TesselReplies {
  public:
    // The handshake reply, checked in order; fills `info` as it goes, so a failure leaves what was
    // read before it. `tokenRead` turns true once the session token has been taken, even when it
    // is empty: from then on the caller keeps it.
    static void ReadHandshake(const std::string& reply, SessionInfo& info, bool& tokenRead);

    // {"taskRecord": {"taskId": n}}, or {"taskId": n} with `topLevel`. Returns 0, or -2 when the
    // text breaks off after the task id. The id is written when asked for.
    static int32_t ReadTaskId(const std::string& reply, int64_t* taskId, bool topLevel);

    // {"products": [objects]}: appends the records that name an identifier and a version, and
    // only once every element has been read. A reply that is not JSON adds nothing.
    static void ReadProducts(const std::string& reply, bool detail,
                             std::vector<ProductData>& products);

    // {"files": [strings]}: the non-empty paths in order; false when the reply is not JSON.
    static bool ReadProductFiles(const std::string& reply, std::vector<std::string>& files);

    // The uninstall steps; false when the reply is not JSON. `details` is written only when the
    // whole reply reads.
    static bool ReadUninstallDetails(const std::string& reply,
                                     TesselClient::UninstallDetails& details);

    // Never throws: a reply of another shape ends the reading, keeping a flag stored before.
    static void ReadOptIn(const std::string& reply, bool& analyticsOptIn, bool& trialCommConsent);

    // {"sessionId": string}; a reply that is not JSON leaves `sessionId` as it was.
    static void ReadAnalyticsSessionId(const std::string& reply, std::string& sessionId);

    // {"value": string}: 0 and the value; -1 and `value` untouched for any other reply.
    static int32_t ReadPropertyValue(const std::string& reply, std::string& value);
};

}  // namespace ZTL
