/*
 * Carries a product change to the event stream by double dispatch: accept picks the visit overload
 * for the notification's concrete type, and that overload builds the payload and broadcasts it.
 */
#include "service/catalogue/ProductNotification.h"

#include "foundation/json/Serializable.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

namespace ProductNotifications {

void ProductInstalled::accept(ProductNotificationVisitor& visitor) {
    // The static type of *this selects the overload, so each notification class needs its own
    // accept even though the bodies look alike.
    visitor.visit(*this);
}

void ProductUninstalled::accept(ProductNotificationVisitor& visitor) {
    visitor.visit(*this);
}

void ProductUpgraded::accept(ProductNotificationVisitor& visitor) {
    visitor.visit(*this);
}

}  // namespace ProductNotifications

void ProductNotification2TesselEventStream::visit(
    ProductNotifications::ProductInstalled& notification) {
    SerializableJsonObject payload;
    // The notification's version is not sent.
    payload.string("identifier", notification.identifier);
    TesselEventStream::getInstance().broadcast(kInstalledEvent, payload);
}

void ProductNotification2TesselEventStream::visit(
    ProductNotifications::ProductUninstalled& notification) {
    SerializableJsonObject payload;
    payload.string("identifier", notification.identifier)
        .string("version", notification.version)
        .int32("fileCount", notification.fileCount);
    TesselEventStream::getInstance().broadcast(kUninstalledEvent, payload);
}

}  // namespace ZT
