#pragma once

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"

namespace Plenora {
class QvPushMessages;
}

namespace ZT {

// The task controller's push-message query, as the products resource reaches it: the
// controller registers it in the interface store; until then there is none and the resource
// treats the query as failed.
class PushMessageQuery {
  public:
    virtual ~PushMessageQuery() = default;
    // The signed push messages for the desktop application; settles on the query's own thread.
    virtual RefPtr<Promise<RefPtr<Plenora::QvPushMessages>>> queryPushMessages() = 0;
};

}  // namespace ZT
