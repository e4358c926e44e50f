#pragma once

#include <atomic>

#include "platform/desktop/ModalWindows.h"

namespace ZT {
namespace test {

// A modal window that a test puts up and takes down.
class FakeModalWindows : public ModalWindows {
  public:
    std::atomic<bool> modalWindowUp{false};

    bool isModalWindowUp() override { return modalWindowUp.load(); }
};

}  // namespace test
}  // namespace ZT
