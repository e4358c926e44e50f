#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "messaging/tap/QvTap.h"

namespace ZT {
class QvTapRelay;
}

// The handle behind the flat interface.
struct _qvtap_instance_s {
    static constexpr uint32_t kLiveTag = 0x51565450;  // "QVTP"
    static constexpr uint32_t kGoneTag = 0x474f4e45;  // "GONE"

    uint32_t tag = kLiveTag;
    void* context = nullptr;
    QvTapEventCallback eventCallback = nullptr;
    // Set by the client while the watcher may read it.
    std::atomic<QvTapConnectionLostCallback> lostCallback{nullptr};
    std::shared_ptr<ZT::QvTapRelay> relay;
    // 0 while not connected. Read by the watcher and the client's threads alike.
    std::atomic<uint64_t> connectionId{0};
};
