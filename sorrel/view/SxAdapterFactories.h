#pragma once

#include "sorrel/view/SxView.h"

namespace SX_2_3 {

// The factories by which a bridge view picks its adapter. Each returns a new adapter that the
// view owns.
class SxAdapterFactories {
  public:
    // The factory set by SetDefaultAdapterFactory, else Native.
    static SxViewAdapter* Default(const SxView::Config& config);
    // The embedded web view; defined in webkit/, the layer above the view that holds it.
    static SxViewAdapter* Native(const SxView::Config& config);
    static SxViewAdapter* Placeholder(const SxView::Config& config);
    // The remote renderer; defined by the remote view library, so only its callers link it.
    static SxViewAdapter* OffscreenRemote(const SxView::Config& config);
    // Replaces the default for views built afterwards; an empty function restores Native. Set
    // it at start-up, before any view is built: it is not guarded.
    static void SetDefaultAdapterFactory(const SxView::AdapterFactory& factory);

  private:
    static SxView::AdapterFactory s_defaultAdapter;
};

}  // namespace SX_2_3
