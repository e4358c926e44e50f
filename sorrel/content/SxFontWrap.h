#pragma once

#include "foundation/RefPtr.h"
#include "sorrel/content/SxWrap.h"

namespace SX_2_3 {

// The process's one bundle of the framework's web fonts (SxEmbeddedFonts), built on first use
// and shared by every view that installs it. Used on the main thread.
class SxFontWrap {
  public:
    static SxFontWrap& Get();
    virtual ~SxFontWrap();

    RefPtr<SxWrap> getWrap();

  private:
    SxFontWrap();
    RefPtr<SxWrap> _wrap;
};

}  // namespace SX_2_3
