#pragma once

#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "platform/desktop/GeneralPasteboard.h"

namespace ZT {

// The desktop's CLIPBOARD selection. It carries plain text only: other types may be declared,
// which empties it, but not set. Every call runs on the main thread, whose GLib main context must
// be served (the selection protocol answers through it).
class GtkGeneralPasteboard : public GeneralPasteboard {
  public:
    void declareTypes(const std::vector<std::string>& types) override;
    bool setString(const std::string& text, const std::string& type) override;
    bool getString(const std::string& type, std::string& text) override;
    std::vector<std::string> getTypes() override;

  private:
    Mutex _mutex;
    std::vector<std::string> _declared;  // the types of the last declareTypes
};

}  // namespace ZT
