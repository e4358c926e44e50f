/*
 * Runs one request as a libcurl easy transfer and turns the outcome into an HttpResponse. start
 * calls prepare, which checks the address and sets up the handle; the queue then drives the
 * transfer, during which onConnected, onData and onProgress may stop it by recording a reason in
 * _failure or setting _cancelled. complete combines those marks with curl's code, settles the body
 * or file, and resolves the promise. A download collects in _pending, goes to a temporary file
 * beside the destination and gets its real name at the end.
 */
#include "messaging/HttpRequestPrivate.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/FdIo.h"
#include "messaging/HttpRequest.h"
#include "messaging/HttpRequestRules.h"
#include "messaging/HttpRequestsQueue.h"

namespace ZT {

namespace {

constexpr long kNoResponseDownloadStatus = 500;
constexpr long kMissingFileStatus = 404;
constexpr long kOfflineStatus = 408;
constexpr mode_t kDownloadedFileMode = 0644;
constexpr const char* kCancelledText = "cancelled";

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The folder part: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

HttpRequestPrivate::HttpRequestPrivate(HttpRequest& owner)
    : _owner(owner),
      _kind(Kind::Query),
      _easy(nullptr),
      _headerList(nullptr),
      _cancelRequested(false),
      _cancelled(false),
      _fd(-1),
      _written(0),
      _reported(0),
      _writtenToFile(0),
      _writebackFrom(0) {
    _errorBuffer[0] = '\0';
}

HttpRequestPrivate::~HttpRequestPrivate() {
    removeTemporaryFile();
    if (_easy != nullptr) {
        // The handle still refers to the header list and the error buffer, so it is cleaned up
        // before either goes away.
        curl_easy_cleanup(_easy);
    }
    curl_slist_free_all(_headerList);
}

bool HttpRequestPrivate::cancelRequested() const {
    return _cancelRequested || ReadHttpCancelFlag(_owner.params().cancelFlag);
}

void HttpRequestPrivate::start(const RefPtr<HttpRequest>& request, Kind kind,
                               const RefPtr<Promise<HttpResponse>>& promise) {
    HttpRequestPrivate& self = request->impl();
    self._kind = kind;
    // Kind and promise are stored before the request is queued, since the queue's thread may run
    // it at once.
    self._promise = promise;
    HttpRequestsQueue& queue = HttpRequestsQueue::getInstance();
    const std::string refusal = self.prepare();
    if (refusal.empty()) {
        queue.add(request);
        return;
    }
    self._failure = refusal;
    // A refusal goes through the queue too, so handlers run on its thread and not inside the
    // caller's Query. CURLE_OK merely fills the argument; the text in _failure marks the request
    // as failed.
    queue.post([request] { request->impl().complete(CURLE_OK); });
}

// Sets up the easy handle; returns why the request may not be sent, or empty.
std::string HttpRequestPrivate::prepare() {
    const HttpRequestParams& params = _owner.params();
    std::string refusal = HttpRequestRules::checkUrl(params.url);
    if (refusal.empty() && !params.allowedOrigins.empty()) {
        refusal = HttpRequestRules::checkOrigin(params.url, params.allowedOrigins);
    }
    if (!refusal.empty()) {
        return refusal;
    }
    if (_kind == Kind::Download) {
        if (params.destinationPath.empty()) {
            return "no destination path for the download";
        }
        struct stat existing {};
        // An early check that spares a useless transfer; a file that appears later is caught by
        // putFileInPlace. lstat also finds a dangling symbolic link.
        if (::lstat(params.destinationPath.c_str(), &existing) == 0) {
            return "the destination exists already: " + params.destinationPath;
        }
        std::string error;
        if (!openTemporaryFile(error)) {
            return error;
        }
    }

    _easy = curl_easy_init();
    if (_easy == nullptr) {
        return "could not create a transfer";
    }
    CURL* e = _easy;
    curl_easy_setopt(e, CURLOPT_URL, params.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, _errorBuffer);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, params.connectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, params.lowSpeedLimitBytesPerSecond);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, params.lowSpeedTimeSeconds);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!params.caFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, params.caFile.c_str());
    }
    // A download leaves this unset, so its body reaches the file without content decoding.
    if (_kind == Kind::Query) {
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // what the library can decode
    }
    // Plain http must stay on loopback also after a redirect or a name lookup.
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpRequestPrivate::onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpRequestPrivate::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpRequestPrivate::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    const std::string wireMethod = HttpRequestRules::wireMethod(params.method);
    if (!params.body.empty()) {
        // The size is given explicitly because a body may contain zero bytes, and curl keeps the
        // pointer without copying. The text belongs to the request's own parameters, so the body
        // must not change during the transfer.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(params.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, params.body.data());
        // POSTFIELDS turns the request into a POST, so another method, such as PUT with a body,
        // has to override the word sent.
        if (wireMethod != "POST") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, wireMethod.c_str());
        }
    } else if (wireMethod == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (wireMethod == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (wireMethod == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, wireMethod.c_str());
    }

    for (const auto& field : HttpRequestRules::headerFields(params)) {
        _headerList = curl_slist_append(
            _headerList, HttpRequestRules::headerLine(field.first, field.second).c_str());
    }
    // A body goes at once, without waiting for the server's leave to send it.
    _headerList = curl_slist_append(_headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, _headerList);
    return std::string();
}

bool HttpRequestPrivate::openTemporaryFile(std::string& error) {
    const std::string& destination = _owner.params().destinationPath;
    // For "/data/a.bin" the pattern is "/data/.a.bin.part-XXXXXX". Using the same folder keeps the
    // final rename within one file system.
    std::string pattern = folderOf(destination) + "/." + nameOf(destination) + ".part-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    _fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (_fd < 0) {
        error = systemError("cannot create a file beside " + destination, errno);
        return false;
    }
    // Recorded as soon as the file exists, so removeTemporaryFile can delete it whatever fails
    // next. mkostemp creates it with mode 0600, hence the change of mode that follows.
    _temporaryPath = path.data();
    ::fchmod(_fd, kDownloadedFileMode);
    return true;
}

// Clears what it has released, so complete and the destructor can both call it, and after a
// successful move it finds nothing to delete.
void HttpRequestPrivate::removeTemporaryFile() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    if (!_temporaryPath.empty()) {
        ::unlink(_temporaryPath.c_str());
        _temporaryPath.clear();
    }
}

// Puts the finished download in place: never over a file that appeared meanwhile.
std::string HttpRequestPrivate::putFileInPlace(long& status) {
    const std::string& destination = _owner.params().destinationPath;
    struct stat info {};
    if (_temporaryPath.empty() || ::stat(_temporaryPath.c_str(), &info) != 0) {
        status = kMissingFileStatus;
        return "the downloaded data is missing";
    }
    // Flushed before the rename, so the final name does not appear ahead of its data; a delayed
    // write error also shows up here, while the file can still be discarded.
    if (::fsync(_fd) != 0) {
        status = kNoResponseDownloadStatus;
        return systemError("writing " + destination, errno);
    }
    ::close(_fd);
    _fd = -1;
    if (::renameat2(AT_FDCWD, _temporaryPath.c_str(), AT_FDCWD, destination.c_str(),
                    RENAME_NOREPLACE) != 0) {
        int error = errno;
        // File systems without the no-replace rename: a hard link fails on an existing name too.
        if (error == EINVAL || error == ENOSYS) {
            if (::link(_temporaryPath.c_str(), destination.c_str()) == 0) {
                ::unlink(_temporaryPath.c_str());
                _temporaryPath.clear();
                return std::string();
            }
            error = errno;
        }
        // The temporary path stays set on this way out, so removeTemporaryFile in complete deletes
        // the file.
        status = kNoResponseDownloadStatus;
        return systemError("cannot move the download to " + destination, error);
    }
    _temporaryPath.clear();
    return std::string();
}

std::string HttpRequestPrivate::describe(CURLcode code) const {
    // The reason recorded by a callback comes first, because curl would report just that a
    // callback stopped the transfer.
    if (!_failure.empty()) {
        return _failure;
    }
    if (_errorBuffer[0] != '\0') {
        return _errorBuffer;
    }
    return curl_easy_strerror(code);
}

bool HttpRequestPrivate::responseIsSuccess() const {
    long status = 0;
    curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

void HttpRequestPrivate::complete(CURLcode code) {
    HttpResponse response;
    long status = 0;
    long osErrno = 0;
    if (_easy != nullptr) {
        curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(_easy, CURLINFO_OS_ERRNO, &osErrno);
    }
    // A cancel seen by a callback counts whatever the code. A flag found set only now counts when
    // the transfer failed without a recorded reason, so an answer that arrived whole is kept.
    if (_cancelled || (code != CURLE_OK && _failure.empty() && cancelRequested())) {
        _failure = kCancelledText;
    }
    if (_kind == Kind::Download && code == CURLE_OK && _failure.empty()) {
        // Less than kFileWriteBytes can still be buffered when the transfer ends; it has to be in
        // the file before the last report and the rename.
        if (writePending()) {
            reportProgress(true);
        } else {
            const int error = errno;
            _failure = systemError("writing " + _owner.params().destinationPath, error);
        }
    }
    const bool failed = code != CURLE_OK || !_failure.empty();

    if (_kind == Kind::Query) {
        response.body.swap(_received);
        if (failed) {
            response.error = describe(code);
            std::fprintf(stderr, "Error making request: %s\n", response.error.c_str());
            if (HttpRequestRules::isOfflineError(code, osErrno, response.error)) {
                response.offline = true;
                status = kOfflineStatus;
            }
        }
        response.statusCode = HttpRequestRules::brokenOffStatus(status, failed);
    } else {
        if (failed) {
            response.error = describe(code);
            response.offline = HttpRequestRules::isOfflineError(code, osErrno, response.error);
            response.statusCode = status != 0 ? HttpRequestRules::brokenOffStatus(status, true)
                                              : kNoResponseDownloadStatus;
        } else if (status >= 200 && status < 300) {
            // putFileInPlace changes this copy only when it fails, so a 200 becomes 404 if the
            // temporary file has vanished, or 500 if it cannot be flushed or moved.
            long placed = status;
            response.error = putFileInPlace(placed);
            response.statusCode = placed;
        } else {
            // An answer such as 404 is no transfer error: its status is passed on with an empty
            // error text, and the temporary file is dropped.
            response.statusCode = status != 0 ? status : kNoResponseDownloadStatus;
        }
        removeTemporaryFile();
    }

    // clear parks the request in the holder's finished list, so the holder does not delete it
    // while this method runs. The response carries the request's handle, hence the promise is
    // detached from the request before it is resolved, lest the two keep each other alive.
    response.request = HttpRequestHolder::getInstance().clear(&_owner);
    RefPtr<Promise<HttpResponse>> promise = _promise;
    _promise.reset();
    if (promise) {
        promise->resolve(response);
    }
}

size_t HttpRequestPrivate::onData(char* data, size_t size, size_t count, void* context) {
    auto* self = static_cast<HttpRequestPrivate*>(context);
    const size_t length = size * count;
    if (self->cancelRequested()) {
        self->_cancelled = true;
        // A return value other than length makes curl end the transfer with a write error.
        return 0;
    }
    if (self->_kind == Kind::Query) {
        const int64_t limit = self->_owner.params().maxResponseBytes;
        // With a limit of 1000 and 900 bytes received, a piece of 200 would make 1100 and is
        // refused before it is stored; exactly 1000 passes.
        if (limit > 0 && static_cast<int64_t>(self->_received.size() + length) > limit) {
            self->_failure = "the answer is larger than the limit of " + std::to_string(limit) +
                             " bytes";
            return 0;
        }
        self->_received.append(data, length);
        return length;
    }
    // The body of an error status is not the file asked for.
    if (!self->responseIsSuccess()) {
        // Reporting the bytes as taken lets the transfer finish, so the status reaches complete.
        return length;
    }
    if (self->_pending.empty()) {
        self->_pending.reserve(kFileWriteBytes);
    }
    self->_pending.append(data, length);
    if (self->_pending.size() >= kFileWriteBytes && !self->writePending()) {
        const int error = errno;
        self->_failure = systemError("writing " + self->_owner.params().destinationPath, error);
        return 0;
    }
    self->_written += static_cast<int64_t>(length);
    if (self->_written - self->_reported >= kProgressReportBytes) {
        self->reportProgress(false);
    }
    return length;
}

void HttpRequestPrivate::reportProgress(bool final) {
    const auto& progress = _owner.params().progressCallback;
    // The last report is left out when an earlier one already gave the same count, and so for an
    // empty body.
    if (!progress || (final && _written == _reported)) {
        return;
    }
    curl_off_t expected = -1;
    curl_easy_getinfo(_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    const double fraction =
        expected != 0 ? static_cast<double>(_written) / static_cast<double>(expected) : 0.0;
    _reported = _written;
    _reportedAt = std::chrono::steady_clock::now();
    progress(fraction, _written, static_cast<int64_t>(expected));
}

bool HttpRequestPrivate::writePending() {
    if (_pending.empty()) {
        return true;
    }
    const auto& observer = _owner.params().bodyObserver;
    if (observer) {
        observer(_pending.data(), _pending.size());
    }
    // Callers read errno after a false return, so no other call may come between.
    if (!WriteFully(_fd, _pending.data(), _pending.size())) {
        return false;
    }
    _writtenToFile += static_cast<int64_t>(_pending.size());
    _pending.clear();
    if (_writtenToFile - _writebackFrom >= kWritebackBytes) {
        // Starts the write-back without waiting for it; a failure only leaves it to the flush.
        ::sync_file_range(_fd, _writebackFrom, _writtenToFile - _writebackFrom,
                          SYNC_FILE_RANGE_WRITE);
        _writebackFrom = _writtenToFile;
    }
    return true;
}

int HttpRequestPrivate::onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<HttpRequestPrivate*>(context);
    // Curl calls this also while no data arrives, so a stalled transfer notices a cancel here; a
    // non-zero result ends it.
    if (self->cancelRequested()) {
        self->_cancelled = true;
        return 1;
    }
    // A slow transfer would take long to reach kProgressReportBytes, so elapsed time triggers a
    // report too, provided new bytes have arrived.
    if (self->_written != self->_reported &&
        std::chrono::steady_clock::now() - self->_reportedAt >= kProgressReportInterval) {
        self->reportProgress(false);
    }
    return 0;
}

// Curl runs this once a connection is ready and before the request goes out on it, again for each
// redirect it follows.
int HttpRequestPrivate::onConnected(void* context, char* primaryIp, char*, int, int) {
    auto* self = static_cast<HttpRequestPrivate*>(context);
    char* scheme = nullptr;
    curl_easy_getinfo(self->_easy, CURLINFO_SCHEME, &scheme);
    const bool plain = scheme != nullptr && strcasecmp(scheme, "http") == 0;
    // The address actually connected to is tested, so a host name that resolves to a non-loopback
    // address is refused as well.
    if (plain && !HttpRequestRules::isLoopbackAddress(primaryIp != nullptr ? primaryIp : "")) {
        self->_failure = "plain http is allowed only to loopback addresses; use https";
        return CURL_PREREQFUNC_ABORT;
    }
    // A redirect is held to the origins the first address had to keep to.
    const std::vector<std::string>& allowed = self->_owner.params().allowedOrigins;
    if (!allowed.empty()) {
        char* effective = nullptr;
        // The effective URL is that of the current hop, whereas params.url stays the first
        // address.
        curl_easy_getinfo(self->_easy, CURLINFO_EFFECTIVE_URL, &effective);
        std::string refusal =
            HttpRequestRules::checkOrigin(effective != nullptr ? effective : "", allowed);
        if (!refusal.empty()) {
            self->_failure = std::move(refusal);
            return CURL_PREREQFUNC_ABORT;
        }
    }
    return CURL_PREREQFUNC_OK;
}

}  // namespace ZT
