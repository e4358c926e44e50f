#pragma once

#include "foundation/RefPtr.h"
#include "sorrel/content/SxWrap.h"

namespace SX_2_3 {

// The process's one bundle of the framework's test pages (SxTestContent), built on first use.
// Used on the main thread.
class SxTestContentWrap {
  public:
    static SxTestContentWrap& Get();
    virtual ~SxTestContentWrap();

    RefPtr<SxWrap> getWrap();

  private:
    SxTestContentWrap();
    RefPtr<SxWrap> _wrap;
};

}  // namespace SX_2_3
