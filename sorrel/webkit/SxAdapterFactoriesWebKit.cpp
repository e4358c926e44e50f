/*
 * Supplies the native view adapter as a WebKit one, returned as a bare pointer from new.
 */
#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/webkit/SxViewAdapterWebKit.h"

namespace SX_2_3 {

SxViewAdapter* SxAdapterFactories::Native(const SxView::Config& config) {
    return new SxViewAdapterWebKit(config);
}

}  // namespace SX_2_3
