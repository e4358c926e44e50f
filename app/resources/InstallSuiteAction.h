#pragma once

#include <string>

#include "app/resources/ServerAction.h"

namespace ZT {

// Reports the install of a suite to the page in three stages ("SuiteInstallationProgress" at 0,
// 50 and 100 percent), then "SuiteInstallationComplete" or "SuiteInstallationFailed". It places
// nothing itself, and nothing in the application starts it: the page installs suites through the
// action resource.
class InstallSuiteAction : public ServerAction {
  public:
    static constexpr const char* kActionName = "InstallSuite";

    InstallSuiteAction(const RefPtr<TarnbyAppNotifier>& notifier,
                       const std::string& suiteIdentifier, const std::string& displayName);

    eJobResult executeJob() override;
    void onComplete() override;
    void onFailed() override;

    // Posts "SuiteInstallationProgress" with the percent as a JSON number.
    void reportProgress(float progress, const std::string& message);

  private:
    std::string _suiteIdentifier;
    std::string _displayName;
};

}  // namespace ZT
