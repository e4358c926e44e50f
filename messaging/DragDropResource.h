#pragma once

#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

// Told the paths of the files last dragged onto a view.
class DragDropDelegate {
  public:
    virtual ~DragDropDelegate() = default;
    virtual void setLastDraggedPaths(const std::vector<std::string>& paths) = 0;
};

// "dragdrop": GET answers {"filePaths": [...]} with the paths of the last drag, in drop order.
// Reading does not clear them; the next drag replaces them.
class DragDropResource : public ServerResourceHandlerBase, public DragDropDelegate {
  public:
    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return ServicePaths::Tessel::System::kDragDrop; }
    void setLastDraggedPaths(const std::vector<std::string>& paths) override;

  private:
    Mutex _pathsMutex;
    std::vector<std::string> _paths;
};

}  // namespace ZT
