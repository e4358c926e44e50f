// Arbitrary request paths walked through a small tree whose leaf reads selectors: nothing may
// escape the tree, whatever the components hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"

namespace {

// Takes the rest of the path apart, asking in each round for a selector and then for a name. The
// results are dropped, since only the reading of the bytes is exercised.
class SelectingNode : public ZT::ServerResourceHandlerBase {
  public:
    const char* getResourceName() const override { return "items"; }
    int16_t handleRequest(const RefPtr<ZT::ServerRequest>& request) override {
        while (!request->atEndpoint()) {
            std::string name;
            auto selector = request->atResourceSelector();
            // When no name is read, the loop steps over the component itself; otherwise it would
            // meet the same one again and never end.
            if (!request->atNamedResourceIdentifier(name)) {
                request->advanceToNextComponent();
            }
        }
        return 0;
    }
};

class Root : public ZT::ServerResourceHandlerBase {
  public:
    const char* getResourceName() const override { return "root"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and shared by the later ones, as the nodes hold no state of their
    // own.
    static RefPtr<ZT::ServerResourceHandlerBase> root = [] {
        RefPtr<ZT::ServerResourceHandlerBase> node(new Root());
        node->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new SelectingNode()));
        return node;
    }();
    // The size is passed because the data has no closing NUL and may hold NULs inside.
    const std::string path(reinterpret_cast<const char*>(data), size);
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(ZT::Url("ds://localhost/items/" + path),
                                                            ZT::eServerRequestGet, std::string()));
    const int16_t status = root->handleRequest(request);
    // Any other status traps.
    if (status != 0 && status != 400 && status != 501) {
        __builtin_trap();
    }
    request->getAuthBearerToken();
    return 0;
}
