/*
 * Turns the life of a job into messages for the page: executeJob() posts three progress stages and
 * reports success, and the completion hooks post how it ended. Each message carries the suite's
 * identifier and name, so the page can match it to a suite.
 */
#include "app/resources/InstallSuiteAction.h"

#include "foundation/json/Serializable.h"

namespace ZT {

InstallSuiteAction::InstallSuiteAction(const RefPtr<TarnbyAppNotifier>& notifier,
                                       const std::string& suiteIdentifier,
                                       const std::string& displayName)
    : ServerAction(notifier, kActionName),
      _suiteIdentifier(suiteIdentifier),
      _displayName(displayName) {}

eJobResult InstallSuiteAction::executeJob() {
    reportProgress(0, "Starting install of suite.");
    reportProgress(50, "Installing suite...");
    reportProgress(100, "Finished install of suite.");
    return eJobSuccess;
}

// The scale is 0 to 100, not 0 to 1. The value is posted unchecked, so callers have to keep to
// that range.
void InstallSuiteAction::reportProgress(float progress, const std::string& message) {
    post("SuiteInstallationProgress", _JSON_BUILDER()
                                          .string("identifier", _suiteIdentifier)
                                          .string("name", _displayName)
                                          .number("progress", progress)
                                          .string("message", message));
}

void InstallSuiteAction::onComplete() {
    post("SuiteInstallationComplete",
         _JSON_BUILDER().string("identifier", _suiteIdentifier).string("name", _displayName));
}

void InstallSuiteAction::onFailed() {
    post("SuiteInstallationFailed",
         _JSON_BUILDER().string("identifier", _suiteIdentifier).string("name", _displayName));
}

}  // namespace ZT
