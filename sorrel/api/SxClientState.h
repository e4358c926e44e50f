#pragma once

#include <map>
#include <string>

#include "foundation/Mutex.h"
#include "sorrel/api/SxApiPart.h"

namespace SX_2_3 {

// "clientState": what the page tells native code about itself with PUT, as flags (bools) and
// texts, for example whether a text field of the page has the keyboard focus. Each member of a
// PUT replaces the key's former state; a member that is neither bool nor string removes it.
class SxClientState : public SxApiPart {
  public:
    static constexpr const char* kTextEntryFocus = "textEntryFocus";
    static constexpr const char* kWindowFocus = "windowFocus";
    static constexpr const char* kViewFocus = "viewFocus";

    SxClientState();
    ~SxClientState() override;

    // True only for a flag that exists and is true.
    virtual bool get(const std::string& key);
    // The text state, or empty when there is none.
    virtual void get(const std::string& key, std::string& out);

    int16_t handleUpdateRequest(const RefPtr<ZT::ServerRequest>& request) override;
    const char* getResourceName() const override { return "clientState"; }

  private:
    ZT::Mutex _stateMutex;
    std::map<std::string, bool> _flags;
    std::map<std::string, std::string> _texts;
};

}  // namespace SX_2_3
