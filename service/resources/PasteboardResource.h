#pragma once

#include <memory>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

// What "pasteboard" needs of the desktop's pasteboard object: the general pasteboard and the
// text-field state of the page.
class PasteboardState {
  public:
    virtual ~PasteboardState() = default;
    // Clears the general pasteboard; for the type "text", then puts the content on it as plain
    // text.
    virtual void setData(const std::string& type, const std::string& content) = 0;
    // The JSON text of what the pasteboard holds of the type ({"text": ...} for "text"); false
    // when it holds nothing of it.
    virtual bool getData(const std::string& type, std::string& json) = 0;
    virtual void clear() = 0;
    // Each flag that is given (not null) is stored.
    virtual void setTextFieldState(const bool* hasSelection, const bool* hasFocus,
                                   const bool* canPaste) = 0;
};

// "pasteboard" below "system", only where the host has a pasteboard: POST or GET on
// "pasteboard/<type>" writes or reads the general pasteboard; UPDATE on "pasteboard" stores the
// page's text-field state ("hasTextfieldSelection", "hasTextfieldFocus", "canPasteToTextField");
// DELETE on it clears the pasteboard (and answers 404, as it always has).
class PasteboardResource : public ServerResourceHandlerBase {
  public:
    explicit PasteboardResource(std::shared_ptr<PasteboardState> pasteboard);

    int16_t handleRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return "pasteboard"; }
    virtual int16_t updateTextFieldState(const RefPtr<ServerRequest>& request);

  private:
    std::shared_ptr<PasteboardState> _pasteboard;
};

}  // namespace ZT
