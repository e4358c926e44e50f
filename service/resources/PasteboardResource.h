#pragma once

#include <memory>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class Pasteboard;

// "pasteboard" below "system", only where the host has a pasteboard: POST or GET on
// "pasteboard/<type>" writes or reads the general pasteboard; UPDATE on "pasteboard" stores the
// page's text-field state ("hasTextfieldSelection", "hasTextfieldFocus", "canPasteToTextField");
// DELETE on it clears the pasteboard (and answers 404, as it always has).
class PasteboardResource : public ServerResourceHandlerBase {
  public:
    explicit PasteboardResource(std::shared_ptr<Pasteboard> pasteboard);

    int16_t handleRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return "pasteboard"; }
    virtual int16_t updateTextFieldState(const RefPtr<ServerRequest>& request);

  private:
    std::shared_ptr<Pasteboard> _pasteboard;
};

}  // namespace ZT
