#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

// What a named-identifier node attaches to a request: the resolved resource, read back by the
// parts below the identifier with ServerRequest::getResource.
template <class Resource>
class ServerResourceHolderImpl : public ServerResourceHolder {
  public:
    explicit ServerResourceHolderImpl(const RefPtr<Resource>& resource) : _resource(resource) {}
    const RefPtr<Resource>& getResource() const { return _resource; }

  private:
    RefPtr<Resource> _resource;
};

// A node whose next path component, when it holds a "." ("net.veltro.halcyon"), names an object
// to resolve: the resolution runs asynchronously, the calling thread waits for it (at most the
// resolve time-out), the resolved object is attached to the request under the node's name, and
// the request goes on to the action handlers of the resolved object or to the child parts.
//
// The waiting thread is a transport's I/O thread, so the wait is bounded: a resolution that has
// not settled in time is answered by handleResolutionTimeout, and the request's writer is taken
// from it so that the reply leaves at once and a late resolution writes nothing.
template <class Resource>
class ServerResourceHandlerWithNamedIdentifier : public ServerResourceHandlerBase {
  public:
    using ResourcePromise = Promise<Resource>;

    static constexpr int64_t kIdentifierResolveTimeoutMS = 30 * 1000;
    static constexpr int16_t kNotFound = 404;

    // The resolve time-out of every node of this kind; tests shorten it.
    static void setIdentifierResolveTimeout(std::chrono::milliseconds timeout) {
        resolveTimeoutMS().store(timeout.count());
    }
    static std::chrono::milliseconds getIdentifierResolveTimeout() {
        return std::chrono::milliseconds(resolveTimeoutMS().load());
    }

    int16_t handleRequest(const RefPtr<ServerRequest>& request) override {
        if (request.isNull()) {
            return kNotImplemented;
        }
        try {
            std::string identifier;
            if (request->atNamedResourceIdentifier(identifier)) {
                return routeIdentifier(identifier, request);
            }
            if (request->atEndpoint()) {
                return dispatchByAction(request);
            }
            return canForwardWithoutIdentifier() ? forwardRequest(request) : kNotImplemented;
        } catch (...) {
            return statusForCurrentException();
        }
    }

    // Settles once: resolved with the object, or rejected with the text to answer (404).
    virtual RefPtr<ResourcePromise> resolveResourceByIdentifier(
        const std::string& identifier, const RefPtr<ServerRequest>& request) = 0;
    // Whether a request below the node without an identifier goes on to the child parts.
    virtual bool canForwardWithoutIdentifier() const { return false; }

    virtual int16_t handleResourceGetRequest(const RefPtr<Resource>&,
                                             const RefPtr<ServerRequest>&) {
        return kNotImplemented;
    }
    virtual int16_t handleResourceUpdateRequest(const RefPtr<Resource>&,
                                                const RefPtr<ServerRequest>&) {
        return kNotImplemented;
    }
    virtual int16_t handleResourcePostRequest(const RefPtr<Resource>&,
                                              const RefPtr<ServerRequest>&) {
        return kNotImplemented;
    }
    virtual int16_t handleResourceDeleteRequest(const RefPtr<Resource>&,
                                                const RefPtr<ServerRequest>&) {
        return kNotImplemented;
    }

  protected:
    // The resolution did not settle within the time-out. The default answers 500 without a
    // body; the request's writer is released after this returns.
    virtual void handleResolutionTimeout(const std::string& identifier,
                                         const RefPtr<ServerRequest>& request) {
        if (const RefPtr<MessageWriter>& writer = request->getMessageWriter()) {
            writer->setError(kInternalError);
        }
    }

  private:
    // Written by the promise handlers on the resolving thread, read by the waiting one; shared,
    // because a late handler may run after the waiting thread gave up.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable settled;
        bool done = false;
        RefPtr<Resource> resource;
        std::string error;
    };

    static std::atomic<int64_t>& resolveTimeoutMS() {
        static std::atomic<int64_t> timeout{kIdentifierResolveTimeoutMS};
        return timeout;
    }

    int16_t routeIdentifier(const std::string& identifier, const RefPtr<ServerRequest>& request) {
        auto outcome = std::make_shared<Outcome>();
        RefPtr<ResourcePromise> promise = resolveResourceByIdentifier(identifier, request);
        if (promise.isNull()) {
            return kInternalError;
        }
        promise->then([outcome](const Resource& resource) {
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->resource = RefPtr<Resource>(new Resource(resource));
            outcome->done = true;
            outcome->settled.notify_all();
        });
        promise->failure([outcome](PromiseError error) {
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->error = error.message;
            outcome->done = true;
            outcome->settled.notify_all();
        });

        RefPtr<Resource> resource;
        std::string error;
        {
            std::unique_lock<std::mutex> lock(outcome->mutex);
            if (!outcome->settled.wait_for(lock, getIdentifierResolveTimeout(),
                                           [&] { return outcome->done; })) {
                lock.unlock();
                handleResolutionTimeout(identifier, request);
                request->setMessageWriter(RefPtr<MessageWriter>());
                return kInternalError;
            }
            resource = outcome->resource;
            error = outcome->error;
        }

        if (resource.isNull()) {
            if (const RefPtr<MessageWriter>& writer = request->getMessageWriter()) {
                writer->addToMessage(error);
                writer->setError(kNotFound);
            }
            return kNotFound;
        }
        request->addResource(getResourceName(), new ServerResourceHolderImpl<Resource>(resource));
        if (!request->atEndpoint()) {
            return forwardRequest(request);
        }
        switch (request->getAction()) {
            case eServerRequestGet:
                return handleResourceGetRequest(resource, request);
            case eServerRequestUpdate:
                return handleResourceUpdateRequest(resource, request);
            case eServerRequestPost:
                return handleResourcePostRequest(resource, request);
            case eServerRequestDelete:
                return handleResourceDeleteRequest(resource, request);
        }
        return kNotImplemented;
    }
};

}  // namespace ZT
