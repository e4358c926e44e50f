/* The event tap: a flat interface through which a client process subscribes to the service's
 * event stream. A tap registers a socket of its own with the service and calls the event
 * callback for every event the service pushes; a registry checks every connected tap
 * periodically and reports a registration the service has forgotten through the
 * connection-lost callback. No failure leaves the interface as an exception. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _qvtap_instance_s _qvtap_instance_s;
/* Never defined: the lost callback's client argument is always null. */
typedef struct QvTapClient QvTapClient;

/* Describes the client; the tap neither reads nor keeps it. */
typedef struct QvTapClientDescription {
    const char* name;
    const char* version;
} QvTapClientDescription;

/* An event: its name and its JSON content (NUL-terminated too), valid only during the call.
 * Runs on the tap's own I/O thread, one event at a time. */
typedef void (*QvTapEventCallback)(const char* eventName, const char* payload,
                                   unsigned long payloadLength, void* context);
/* The registration `connectionId` was lost. Runs on the registry's watcher thread or on the
 * thread that called QvTapGetConnectionId. */
typedef void (*QvTapConnectionLostCallback)(uint64_t connectionId, void* context,
                                            QvTapClient* client);

/* Null when the event callback is null. */
_qvtap_instance_s* QvTapCreate(const QvTapClientDescription* client,
                               QvTapEventCallback eventCallback, void* context);
/* Registers with the service; true at once when already connected. */
bool QvTapConnectToTessel(_qvtap_instance_s* tap);
/* Asks the service whether the registration still stands, then writes its id. */
bool QvTapGetConnectionId(_qvtap_instance_s* tap, uint64_t* connectionId);
void QvTapSetConnectLostCallback(_qvtap_instance_s* tap, QvTapConnectionLostCallback callback);
/* Deregisters and frees the tap; no callback of it runs once this returns. */
void QvTapDestroy(_qvtap_instance_s* tap);
/* "1.1" */
const char* QvTapGetVersion(void);

#ifdef __cplusplus
}
#endif
