/*
 * Builds the test bundle from its factory on the first getWrap and hands out the same bundle
 * afterwards; the empty-handle check takes no lock, so calls must not overlap.
 */
#include "sorrel/content/SxTestContentWrap.h"

#include "sorrel/content/SxTestContent.h"
#include "sorrel/content/SxWrap.h"

namespace SX_2_3 {

SxTestContentWrap& SxTestContentWrap::Get() {
    static SxTestContentWrap* instance = new SxTestContentWrap();  // never destroyed
    return *instance;
}

SxTestContentWrap::SxTestContentWrap() = default;

SxTestContentWrap::~SxTestContentWrap() = default;

RefPtr<SxWrap> SxTestContentWrap::getWrap() {
    if (!_wrap) {
        SxTestContent factory;
        _wrap = factory.createSxWrap();
    }
    return _wrap;
}

}  // namespace SX_2_3
