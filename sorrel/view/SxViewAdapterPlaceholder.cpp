/*
 * Stands in for a renderer: it keeps the transport it is given and answers a URL query at once.
 */
#include "sorrel/view/SxViewAdapterPlaceholder.h"

#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "sorrel/api/SxTransport.h"

namespace SX_2_3 {

SxViewAdapterPlaceholder::SxViewAdapterPlaceholder(const SxView::Config& config)
    : SxViewAdapter(config) {}

SxViewAdapterPlaceholder::~SxViewAdapterPlaceholder() = default;

void SxViewAdapterPlaceholder::setSxTransport(const RefPtr<SxTransport>& transport) {
    // Replaces only this reference; the transport in _config stays as constructed.
    _transport = transport;
}

RefPtr<ZT::Promise<ZT::Url>> SxViewAdapterPlaceholder::getCurrentUrl() {
    return ZT::Promise<ZT::Url>::Resolved(ZT::Url());
}

}  // namespace SX_2_3
