#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "service/tasks/HTTPDownloadJob.h"

namespace ZT {

// A GET whose body goes into a file, with progress for the owner's callbacks; the payload
// downloads of a deployment derive from it. Its identifier stays "zt.http.download".
class HTTPFileDownloadJob : public HTTPDownloadJob {
  public:
    // (received bytes, total bytes)
    using ProgressCallback = std::function<void(long long, long long)>;

    // `overwrite`: whether a file already at the destination may be replaced.
    HTTPFileDownloadJob(const std::string& url, const std::string& destinationPath, bool overwrite);
    ~HTTPFileDownloadJob() override;

    // The transfer into the file comes with the payload downloads; until then the job fails
    // rather than fetch a payload into memory.
    eJobResult executeJob() override;

    // Callbacks are added before the job runs.
    void addProgressCallback(const ProgressCallback& callback);

    const std::string& getDestinationPath() const { return _destinationPath; }
    bool getOverwrite() const { return _overwrite; }

    // Empty until the owner shares the task's flag; raising it stops the transfer.
    RefPtr<SharedState<bool>> cancelFlag;

  protected:
    std::string _destinationPath;
    bool _overwrite;
    std::vector<ProgressCallback> _progressCallbacks;
};

}  // namespace ZT
