/*
 * Holds the destination, overwrite choice and progress callbacks of a file download, while its own
 * run ends in failure with a fixed error text.
 */
#include "service/tasks/HTTPFileDownloadJob.h"

namespace ZT {

HTTPFileDownloadJob::HTTPFileDownloadJob(const std::string& url, const std::string& destinationPath,
                                         bool overwrite)
    : HTTPDownloadJob(url), _destinationPath(destinationPath), _overwrite(overwrite) {}

HTTPFileDownloadJob::~HTTPFileDownloadJob() = default;

eJobResult HTTPFileDownloadJob::executeJob() {
    setErrorString("file downloads are not available in this build");
    return eJobFailed;
}

// No lock guards the list, so adding while another thread reads it would be a data race.
void HTTPFileDownloadJob::addProgressCallback(const ProgressCallback& callback) {
    _progressCallbacks.push_back(callback);
}

}  // namespace ZT
