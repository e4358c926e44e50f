#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/Mutex.h"

namespace ZT {

// The user's general pasteboard, as the programs use it: declare the types it will hold (which
// clears it), then set a text per type. The desktop implementation is installed by the program
// that has a display; until then the general pasteboard is an in-memory one.
class GeneralPasteboard {
  public:
    // The plain-string type.
    static constexpr const char* kPlainTextType = "text/plain;charset=utf-8";

    virtual ~GeneralPasteboard() = default;
    virtual void declareTypes(const std::vector<std::string>& types) = 0;
    // False when the type was not declared.
    virtual bool setString(const std::string& text, const std::string& type) = 0;
    virtual bool getString(const std::string& type, std::string& text) = 0;
    virtual std::vector<std::string> getTypes() = 0;

    static GeneralPasteboard& general();
    // Replaces the general pasteboard for the rest of the process.
    static void installGeneral(std::unique_ptr<GeneralPasteboard> pasteboard);
};

// A pasteboard that lives in the process.
class InMemoryPasteboard : public GeneralPasteboard {
  public:
    void declareTypes(const std::vector<std::string>& types) override;
    bool setString(const std::string& text, const std::string& type) override;
    bool getString(const std::string& type, std::string& text) override;
    std::vector<std::string> getTypes() override;

  private:
    Mutex _mutex;
    std::vector<std::pair<std::string, std::string>> _items;  // type, text
};

}  // namespace ZT
