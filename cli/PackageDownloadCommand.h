#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cli/Command.h"

class SerializableJsonObject;

namespace qv1 {

class ProgressBar;

// "package download": asks the service to download a package without installing it, follows the
// task through an event tap while drawing a progress bar, then moves the downloaded files from
// the staging folder into the working folder.
class PackageDownloadCommand : public Command {
  public:
    // How often the wait asks whether the service still knows the tap's registration.
    static constexpr std::chrono::milliseconds kConnectionCheckInterval{2000};
    // How often the wait looks for an interruption (SIGINT, SIGTERM, SIGHUP), which cancels
    // the download's task.
    static constexpr std::chrono::milliseconds kInterruptCheckInterval{50};

    // Shared by the waiting thread and the tap's event thread: the callback sets the outcome
    // and then `done`, all under the mutex.
    struct DownloadEventContext {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
        bool showProgress = true;
        // The bar is drawn only on a terminal, and only once the "Downloading: " line stands,
        // so that it has a line of its own.
        bool terminal = false;
        bool headerShown = false;
        bool barLineOpen = false;  // a drawn bar whose line has not ended yet
        // Only activity events of this registration count; another task's broadcast is ignored.
        int64_t connectionId = 0;
        std::shared_ptr<ProgressBar> progressBar;
        std::string downloadPath;
        std::string error;
        // The failed task's own error record, as text: what the cause line is read from.
        std::string errorDetail;
        bool cancelled = false;
        bool connectionLost = false;

        void finish();
    };

    // An event name and its two tests.
    class NameHelper {
      public:
        explicit NameHelper(std::string name) : _name(std::move(name)) {}
        bool matches(const std::string& text) const { return _name == text; }
        bool contains(const std::string& text) const {
            return _name.find(text) != std::string::npos;
        }

      private:
        std::string _name;
    };

    const char* getCommandIdentifier() const override { return "download"; }
    const char* getCommandOverview() const override {
        return "downloads a veltro package/installer";
    }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;

    // The tap's event callback; the context is a DownloadEventContext. Never throws.
    static void onServerEventReceived(const char* eventName, const char* payload,
                                      unsigned long payloadLength, void* context);
    // Moves the regular files directly inside `source` into `target`, never replacing one.
    // 0 when the source held something and nothing failed to move (skipped files count as
    // done), else 1.
    static int moveContentFromPath(const std::string& source, const std::string& target,
                                   SerializableJsonObject& result, bool overwrite,
                                   const CommonRuntimeOptions& options);
};

}  // namespace qv1
