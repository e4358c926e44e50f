/*
 * Creates the font wrap on the first request and hands out that same one afterwards.
 */
#include "sorrel/content/SxFontWrap.h"

#include "sorrel/content/SxEmbeddedFonts.h"
#include "sorrel/content/SxWrap.h"

namespace SX_2_3 {

SxFontWrap& SxFontWrap::Get() {
    static SxFontWrap* instance = new SxFontWrap();  // never destroyed
    return *instance;
}

SxFontWrap::SxFontWrap() = default;

SxFontWrap::~SxFontWrap() = default;

RefPtr<SxWrap> SxFontWrap::getWrap() {
    // A null result would not be remembered; the next call would ask the factory again.
    if (!_wrap) {
        SxEmbeddedFonts factory;
        _wrap = factory.createSxWrap();
    }
    return _wrap;
}

}  // namespace SX_2_3
