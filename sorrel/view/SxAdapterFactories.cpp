/*
 * Picks the adapter for a bridge view: a factory set at run time takes precedence, and an unset or
 * empty one falls through to Native, tested anew on each Default call.
 */
#include "sorrel/view/SxAdapterFactories.h"

#include "sorrel/view/SxViewAdapterPlaceholder.h"

namespace SX_2_3 {

SxView::AdapterFactory SxAdapterFactories::s_defaultAdapter;

SxViewAdapter* SxAdapterFactories::Default(const SxView::Config& config) {
    if (s_defaultAdapter) {
        return s_defaultAdapter(config);
    }
    return Native(config);
}

SxViewAdapter* SxAdapterFactories::Placeholder(const SxView::Config& config) {
    return new SxViewAdapterPlaceholder(config);
}

void SxAdapterFactories::SetDefaultAdapterFactory(const SxView::AdapterFactory& factory) {
    s_defaultAdapter = factory;
}

}  // namespace SX_2_3
