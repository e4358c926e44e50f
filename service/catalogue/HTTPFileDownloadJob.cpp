#include "service/catalogue/HTTPFileDownloadJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <memory>

#include "foundation/Activity.h"
#include "foundation/CondVar.h"
#include "foundation/InterfaceStore.h"
#include "messaging/HttpRequest.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/IHttpRequest.h"

namespace ZT {

namespace {

bool isSuccessStatus(int64_t status) {
    return status >= 200 && status < 300;
}

}  // namespace

HTTPFileDownloadJob::HTTPFileDownloadJob(const std::string& url, const std::string& destinationPath,
                                         bool overwrite)
    : HTTPDownloadJob(url), _destinationPath(destinationPath), _overwrite(overwrite) {}

HTTPFileDownloadJob::~HTTPFileDownloadJob() = default;

void HTTPFileDownloadJob::addProgressCallback(const ProgressCallback& callback) {
    _progressCallbacks.push_back(callback);
}

void HTTPFileDownloadJob::onProgress(long long received, long long total) {
    _receivedBytes = received;
    std::shared_ptr<Activity> activity;
    if (getActivity(activity)) {
        // A transfer of unknown length keeps the size the record knew.
        activity->setProgress(received, total >= 1 ? total : activity->total());
    }
    for (const ProgressCallback& callback : _progressCallbacks) {
        try {
            callback(received, total);
        } catch (...) {
            std::fprintf(stdout, "%s\n", kCallbackFailed);
            std::fflush(stdout);
        }
    }
}

eJobResult HTTPFileDownloadJob::executeJob() {
    HttpRequestParams params(_url, "get");
    params.authorization = getAuthorization();
    params.contentType.clear();

    struct stat existing {};
    if (::lstat(_destinationPath.c_str(), &existing) == 0) {
        if (!_overwrite) {
            fail("the destination exists and may not be replaced: " + _destinationPath);
            return eJobFailed;
        }
        if (::unlink(_destinationPath.c_str()) != 0 && errno != ENOENT) {
            fail("cannot replace " + _destinationPath + ": " + std::strerror(errno));
            return eJobFailed;
        }
    }
    params.destinationPath = _destinationPath;
    params.bodyObserver = bodyObserver;
    params.allowedOrigins = allowedOrigins;

    // The task's abort flag reaches the client through the request's own cancel flag, looked
    // at after every chunk; the client also checks it while a transfer waits for data.
    RefPtr<bool> clientCancel(new bool(false));
    params.cancelFlag = clientCancel;
    const RefPtr<SharedState<bool>> abortFlag = cancelFlag;
    auto readAbort = [abortFlag, clientCancel] {
        if (abortFlag && abortFlag->get()) {
            SetHttpCancelFlag(clientCancel);
        }
    };
    readAbort();
    params.progressCallback = [this, readAbort](double, int64_t received, int64_t total) {
        // Kept so that the last report repeats the transfer's size; without a length from the
        // server the bytes received are the size.
        _finalSize = total >= 1 ? total : received;
        onProgress(received, total);
        readAbort();
    };

    // Woken when the promise settles; meanwhile the flag is read at short intervals, so that a
    // raise while no data arrives (a stalled server) still stops the wait.
    auto settled = std::make_shared<CondVar>();
    RefPtr<HttpRequest> request;
    RefPtr<Promise<HttpResponse>> promise =
        GetInterface<IHttpRequest>().DownloadFile(params, &request);
    promise->then([settled](const HttpResponse&) { settled->signal(); });
    promise->failure([settled](PromiseError) { settled->signal(); });
    while (!settled->isSignalled()) {
        settled->wait(kAbortCheckIntervalMs);
        if (abortFlag && abortFlag->get() && request) {
            request->cancel();
        }
    }
    promise->wait();
    const eJobResult result = takeResponse(*promise);
    if (result != eJobSuccess) {
        return result;
    }
    std::shared_ptr<Activity> activity;
    if (getActivity(activity)) {
        activity->finish();
    }
    // Only a file that arrived whole is reported as finished, with the size it has.
    if (isSuccessStatus(_statusCode)) {
        onProgress(_finalSize, _finalSize);
    }
    return eJobSuccess;
}

}  // namespace ZT
