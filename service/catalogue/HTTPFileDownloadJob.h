#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "service/catalogue/HTTPDownloadJob.h"

namespace ZT {

// A GET whose body goes into a file, with progress for the owner's callbacks; the payload
// downloads of a deployment derive from it. Its identifier stays "zt.http.download".
//
// The run blocks its thread until the transfer ends. The file appears whole on a 2xx answer or
// not at all, so a failed attempt leaves nothing that would block a retry. A response of any
// status completes the job (the owner judges it); a transfer with no complete answer
// (connection failure, cancellation, a file that could not be written) fails it.
class HTTPFileDownloadJob : public HTTPDownloadJob {
  public:
    // (received bytes, total bytes)
    using ProgressCallback = std::function<void(long long, long long)>;
    // Written to standard output, with a newline, for each callback call that throws.
    static constexpr const char* kCallbackFailed = "Failed to fire progress callback. Ignoring.";
    // How often the waiting run looks at the abort flag while no progress report comes.
    static constexpr int kAbortCheckIntervalMs = 100;

    // `overwrite`: whether a file already at the destination may be replaced.
    HTTPFileDownloadJob(const std::string& url, const std::string& destinationPath, bool overwrite);
    ~HTTPFileDownloadJob() override;

    // Fails at once, sending nothing, when the destination exists and may not be replaced.
    // Returns complete or failed, never aborted: a cancellation shows as a failed transfer.
    eJobResult executeJob() override;

    // Callbacks are added before the job runs; they are called on the HTTP client's thread.
    void addProgressCallback(const ProgressCallback& callback);

    const std::string& getDestinationPath() const { return _destinationPath; }
    bool getOverwrite() const { return _overwrite; }

    // Empty until the owner shares the task's flag; raising it stops the transfer at the next
    // progress report, or within kAbortCheckIntervalMs while the transfer waits for data.
    RefPtr<SharedState<bool>> cancelFlag;
    // Set before the job runs: sees the body of a 2xx answer, in order, as it is written (on the
    // HTTP client's thread), so the owner can check the file without reading it again.
    std::function<void(const char*, size_t)> bodyObserver;
    // Set before the job runs: when not empty, the only origins the transfer and its redirects
    // may reach (HttpRequestParams::allowedOrigins).
    std::vector<std::string> allowedOrigins;

  protected:
    // One progress report of the transfer: stores the count and calls every callback.
    void onProgress(long long received, long long total);

    std::string _destinationPath;
    bool _overwrite;
    std::vector<ProgressCallback> _progressCallbacks;
};

}  // namespace ZT
