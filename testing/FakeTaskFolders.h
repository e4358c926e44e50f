#pragma once

#include <mutex>
#include <string>

#include "foundation/InterfaceStore.h"
#include "service/catalogue/ITaskFolders.h"

namespace ZT {
namespace test {

// The task controller's folders as a test sets them. The process store keeps the first entry
// of an interface, so a test registers the fake once and changes its folders.
class FakeTaskFolders : public ITaskFolders {
  public:
    // The fake registered in the process store (registered on the first call).
    static FakeTaskFolders& registered() {
        static FakeTaskFolders* const fake = [] {
            auto* made = new FakeTaskFolders;
            RegisterInterfaceLazy<ITaskFolders, FakeTaskFolders>([made] { return made; });
            return made;
        }();
        return *fake;
    }

    std::string getDownloadsFolder() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return _downloads;
    }
    void setDownloadsFolder(const std::string& folder) {
        std::lock_guard<std::mutex> lock(_mutex);
        _downloads = folder;
    }

  private:
    std::mutex _mutex;
    std::string _downloads;
};

}  // namespace test
}  // namespace ZT
