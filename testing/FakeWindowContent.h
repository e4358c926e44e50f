#pragma once

#include <functional>
#include <vector>

#include "foundation/RefPtr.h"
#include "sorrel/window/SxWindowContentView.h"

namespace ZT {
namespace test {

// A window's content without a web view: the API root the test plays the page of (may be
// empty), and a record of the windows it was installed in. `onInstall` may put a widget there.
class FakeWindowContent : public SX_2_3::SxWindowContentView {
  public:
    explicit FakeWindowContent(const RefPtr<SX_2_3::SxApiRoot>& root = RefPtr<SX_2_3::SxApiRoot>())
        : _root(root) {}

    RefPtr<SX_2_3::SxApiRoot> getSxApiRoot() override { return _root; }
    void installInParent(void* parent) override {
        if (parent == nullptr) {
            return;
        }
        parents.push_back(parent);
        if (onInstall) {
            onInstall(parent);
        }
    }

    std::function<void(void* parent)> onInstall;
    std::vector<void*> parents;

  private:
    RefPtr<SX_2_3::SxApiRoot> _root;
};

}  // namespace test
}  // namespace ZT
