/*
 * Holds the out-of-line destructor of the abstract toolkit window interface.
 */
#include "sorrel/window/SxWindowBase.h"

namespace SX_2_3 {

SxWindowBase::~SxWindowBase() = default;

}  // namespace SX_2_3
