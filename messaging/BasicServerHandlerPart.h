/*
 * Lets a resource handler be assembled from callables, given at construction or set later, instead
 * of by subclassing. The callable is looked up when a request arrives, so one replaced through a
 * setter takes effect from the next request.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

// A node whose actions are function objects rather than overrides; an empty one answers 501.
class BasicServerHandlerPart : public ServerResourceHandlerBase {
  public:
    using Handler = std::function<int16_t(const RefPtr<ServerRequest>&)>;

    // The order is get, delete, post, update; all four share one type, so swapped arguments still
    // compile.
    explicit BasicServerHandlerPart(const std::string& name, Handler get = Handler(),
                                    Handler del = Handler(), Handler post = Handler(),
                                    Handler update = Handler());

    // Passing an empty Handler turns the action back to answering 501.
    void setGetHandler(Handler handler) { _get = std::move(handler); }
    void setDeleteHandler(Handler handler) { _delete = std::move(handler); }
    void setPostHandler(Handler handler) { _post = std::move(handler); }
    void setUpdateHandler(Handler handler) { _update = std::move(handler); }

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleDeleteRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return _name.c_str(); }

  private:
    std::string _name;
    Handler _get;
    Handler _delete;
    Handler _post;
    Handler _update;
};

}  // namespace ZT
