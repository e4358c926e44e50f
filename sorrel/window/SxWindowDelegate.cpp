/*
 * Default behaviour for a window's owner: the four notifications do nothing, and the close
 * question gets an already settled true, so a subclass overrides just the calls it needs.
 */
#include "sorrel/window/SxWindowDelegate.h"

#include "foundation/Promise.h"
#include "foundation/json/Elements.h"

namespace SX_2_3 {

SxWindowDelegate::~SxWindowDelegate() = default;

void SxWindowDelegate::onSxWindowShown(SxWindow*) {}

void SxWindowDelegate::onSxWindowClosed(SxWindow*) {}

void SxWindowDelegate::onAfterSxWindowClosed(SxWindow*) {}

void SxWindowDelegate::onSxWindowCloseAborted(SxWindow*, eCloseAbortedBy, const json::Object&) {}

RefPtr<ZT::Promise<bool>> SxWindowDelegate::canSxWindowClose(SxWindow*, const json::Object&) {
    return ZT::Promise<bool>::Resolved(true);
}

}  // namespace SX_2_3
