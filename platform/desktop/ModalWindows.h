#pragma once

#include <memory>

namespace ZT {

// Whether the program shows an application-modal window, which leaves only the menu items that
// are meant to work during one enabled. Implementations may be called from any thread.
class ModalWindows {
  public:
    virtual ~ModalWindows() = default;

    virtual bool isModalWindowUp() = 0;

    static ModalWindows& current();
    // Replaces the current one for the rest of the process.
    static void install(std::unique_ptr<ModalWindows> windows);
};

// A process without windows.
class NoModalWindows : public ModalWindows {
  public:
    bool isModalWindowUp() override { return false; }
};

}  // namespace ZT
