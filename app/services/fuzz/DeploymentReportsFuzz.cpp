// Any text as both helper reports, applied to a manager with a running uninstall.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/services/DMPlatformImplementation.h"
#include "app/services/DeploymentManager.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"

namespace {

// Accepts the uninstall and does nothing, so it keeps running until a report ends it.
class IdleRunner : public ZT::DMPlatformImplementation {
  public:
    void uninstallContent(const std::string&, const std::string&, const ZT::DMUninstallOptions&,
                          const RefPtr<ZT::DMUninstallActivityProgress>&) override {}
};

class FuzzedReport : public Serializable {
  public:
    explicit FuzzedReport(std::string text) : _text(std::move(text)) {}
    // Parses the raw input anew on each call and passes on the parser's answer, so malformed text
    // takes the manager's own path for unreadable reports.
    bool populateJsonObject(json::Object& object) const override {
        return ZT::ParseJsonObject(_text, object);
    }

  private:
    std::string _text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZT::DeploymentManager manager(std::make_unique<IdleRunner>());
    // A new manager numbers from -101, so an input has to carry that id to reach the running
    // uninstall.
    manager.uninstallContent("net.veltro.example", "1.0", ZT::DMUninstallOptions());
    const FuzzedReport report(std::string(reinterpret_cast<const char*>(data), size));
    // Progress goes first, because a completion can end the uninstall and leave progress nothing
    // to move.
    manager.processExternalToolProgress(report);
    manager.processExternalToolCompletion(report);
    return 0;
}
