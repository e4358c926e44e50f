#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <curl/curl.h>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "messaging/HttpResponse.h"

namespace ZT {

class HttpRequest;

// The libcurl side of one request: its easy handle, what it has received, and the pending
// result promise. Prepared on the calling thread, then touched only by the queue's thread.
class HttpRequestPrivate {
  public:
    enum class Kind { Query, Download };

    explicit HttpRequestPrivate(HttpRequest& owner);
    ~HttpRequestPrivate();

    // Prepares the transfer and hands it to the queue; a request that may not be sent (bad URL,
    // existing destination) is completed on the queue without touching the network.
    static void start(const RefPtr<HttpRequest>& request, Kind kind,
                      const RefPtr<Promise<HttpResponse>>& promise);

    CURL* easy() const { return _easy; }
    void requestCancel() { _cancelRequested = true; }
    bool cancelRequested() const;
    // On the queue: builds the response, releases the holder's entry and resolves the promise.
    void complete(CURLcode code);

    // Largest piece libcurl hands over at a time.
    static constexpr long kReceiveBufferBytes = 512 * 1024;
    static constexpr long kMaxRedirects = 10;
    // A download is written to its file in pieces of this size rather than in the small ones
    // libcurl hands over, and the disk is asked to start writing it back every few of them, so
    // that the final flush to disk has little left to do.
    static constexpr size_t kFileWriteBytes = 1024 * 1024;
    static constexpr int64_t kWritebackBytes = 8 * 1024 * 1024;
    // Progress goes to the caller once per this many bytes, or when this long has passed since
    // the last report (libcurl looks in at least once a second, so a stalled transfer still
    // shows what arrived), and at the end; not for each of libcurl's pieces: a report costs the
    // caller far more than the bytes do.
    static constexpr int64_t kProgressReportBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds kProgressReportInterval{100};

  private:
    std::string prepare();
    bool openTemporaryFile(std::string& error);
    void removeTemporaryFile();
    std::string putFileInPlace(long& status);
    std::string describe(CURLcode code) const;
    bool responseIsSuccess() const;
    // Writes what the download has gathered to its file; false (with errno) when that fails.
    bool writePending();
    // Tells the caller's progress function how far the body is; `final` reports even a
    // small step.
    void reportProgress(bool final);

    static size_t onData(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int onConnected(void* self, char* primaryIp, char* localIp, int primaryPort,
                           int localPort);

    HttpRequest& _owner;
    Kind _kind;
    CURL* _easy;
    curl_slist* _headerList;
    RefPtr<Promise<HttpResponse>> _promise;
    std::atomic<bool> _cancelRequested;
    bool _cancelled;
    std::string _failure;  // the client's own reason to end the transfer
    std::string _received;
    int _fd;
    std::string _temporaryPath;
    int64_t _written;          // bytes of the body received
    int64_t _reported;         // bytes last told to the progress function
    std::chrono::steady_clock::time_point _reportedAt;
    std::string _pending;      // received, not yet written to the file
    int64_t _writtenToFile;    // bytes in the file
    int64_t _writebackFrom;    // where the file's next write-back starts
    char _errorBuffer[CURL_ERROR_SIZE];
};

}  // namespace ZT
