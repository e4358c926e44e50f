/*
 * Creates an SxFpsDisplay and gives it this API root before registering it as a handler;
 * _fpsDisplay keeps a plain pointer.
 */
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/view/SxFpsDisplay.h"

namespace SX_2_3 {

void SxApiRoot::addFpsDisplay() {
    RefPtr<SxFpsDisplay> fpsDisplay(new SxFpsDisplay());
    _fpsDisplay = fpsDisplay.get();
    RefPtr<SxApiPart> part(fpsDisplay);
    part->setApiRoot(this);
    addHandler(part);
}

}  // namespace SX_2_3
