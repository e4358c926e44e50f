/*
 * Routes a request through a tree of named nodes. While path components remain, handleRequest lets
 * forwardRequest consume one and call handleRequest of the child with that name; at the end of the
 * path dispatchByAction picks the handler for the action. An exception is caught by the innermost
 * of these handleRequest calls and becomes a status, which the outer nodes pass back as an
 * ordinary result. The child map may change while requests are running, so it is used under the
 * node's mutex.
 */
#include "messaging/ServerResourceHandlerBase.h"

#include <boost/lexical_cast.hpp>

#include <exception>
#include <stdexcept>

#include "foundation/Url.h"
#include "messaging/ServerRequest.h"

namespace ZT {

ServerResourceHandlerBase::~ServerResourceHandlerBase() = default;

int16_t ServerResourceHandlerBase::statusForCurrentException() {
    try {
        // With no exception being handled, a bare throw ends the process through std::terminate,
        // hence the rule to call this inside a catch.
        throw;
    } catch (const boost::bad_lexical_cast&) {
        // An id list such as "5+" can end here: its empty last part fails the conversion in
        // atResourceSelector.
        return kBadRequest;
    } catch (const std::invalid_argument&) {
        return kBadRequest;
    } catch (const std::out_of_range&) {
        return kBadRequest;
    } catch (const UrlException&) {
        return kBadRequest;
    } catch (...) {
        return kInternalError;
    }
}

int16_t ServerResourceHandlerBase::statusForCurrentException(ServerRequest& request) {
    if (request.getFailureText().empty()) {
        try {
            throw;
        } catch (const std::exception& error) {
            request.setFailureText(error.what());
        } catch (const std::string& error) {
            request.setFailureText(error);
        } catch (const char* error) {
            // Making a string from a null pointer is undefined behaviour, so a thrown null is
            // noted as an empty text.
            request.setFailureText(error != nullptr ? error : "");
        } catch (...) {
            request.setFailureText("unknown exception");
        }
    }
    // The inner catch is over, but the caller's exception is still being handled, so it can be
    // thrown a second time to choose the status.
    return statusForCurrentException();
}

int16_t ServerResourceHandlerBase::handleRequest(const RefPtr<ServerRequest>& request) {
    // Tested ahead of the try block because the catch clause dereferences the request.
    if (request.isNull()) {
        return kNotImplemented;
    }
    try {
        if (!request->atEndpoint()) {
            return forwardRequest(request);
        }
        return dispatchByAction(request);
    } catch (...) {
        return statusForCurrentException(*request);
    }
}

int16_t ServerResourceHandlerBase::dispatchByAction(const RefPtr<ServerRequest>& request) {
    switch (request->getAction()) {
        case eServerRequestDelete:
            return handleDeleteRequest(request);
        case eServerRequestGet:
            return handleGetRequest(request);
        case eServerRequestPost:
            return handlePostRequest(request);
        case eServerRequestUpdate:
            return handleUpdateRequest(request);
    }
    // Reached when the action holds a number that matches no enumerator, such as 2.
    return kNotImplemented;
}

// This default and the three below refuse with 501, so a node overrides just the actions it
// supports.
int16_t ServerResourceHandlerBase::handleGetRequest(const RefPtr<ServerRequest>&) {
    return kNotImplemented;
}

int16_t ServerResourceHandlerBase::handleUpdateRequest(const RefPtr<ServerRequest>&) {
    return kNotImplemented;
}

int16_t ServerResourceHandlerBase::handlePostRequest(const RefPtr<ServerRequest>&) {
    return kNotImplemented;
}

int16_t ServerResourceHandlerBase::handleDeleteRequest(const RefPtr<ServerRequest>&) {
    return kNotImplemented;
}

int16_t ServerResourceHandlerBase::forwardRequest(const RefPtr<ServerRequest>& request) {
    std::string component;
    if (!request->atPathComponent(component)) {
        return kNotImplemented;
    }
    // Our own handle, taken under the lock and used without it: the child may remove itself
    // while it handles the request, and a slow handler must not hold up the requests of other
    // peers that pass through this node.
    RefPtr<ServerResourceHandlerBase> handler;
    {
        ScopedLock lock(_mutex);
        const auto child = _children.find(component);
        if (child == _children.end()) {
            // The component stays consumed: offering the same path to another node needs a rewind
            // through setUrl.
            return kNotImplemented;
        }
        handler = child->second;
    }
    return handler->handleRequest(request);
}

void ServerResourceHandlerBase::addHandler(const RefPtr<ServerResourceHandlerBase>& handler) {
    if (handler.isNull()) {
        return;
    }
    ScopedLock lock(_mutex);
    // The name is read once and becomes the key, so getResourceName should stay constant while the
    // node is in the tree; after a change the child would still be found and removed under the old
    // name.
    _children[handler->getResourceName()] = handler;
}

void ServerResourceHandlerBase::removeHandler(const std::string& name) {
    ScopedLock lock(_mutex);
    // Drops the map's handle only. A request that is inside the child at this moment keeps it
    // alive through the handle taken in forwardRequest.
    _children.erase(name);
}

void ServerResourceHandlerBase::getHandlerPaths(std::vector<std::string>& paths) {
    // Held during the recursion, so mutexes are locked from parent to child; code that holds a
    // child's mutex must not lock its parent's, or the two can deadlock.
    ScopedLock lock(_mutex);
    const std::string prefix = std::string(getResourceName()) + "/";
    for (auto& child : _children) {
        std::vector<std::string> childPaths;
        child.second->getHandlerPaths(childPaths);
        for (const std::string& path : childPaths) {
            // A node "a" with the leaf children "b" and "c" yields "a/b", "a/c" and then "a".
            paths.push_back(prefix + path);
        }
    }
    paths.push_back(getResourceName());
}

}  // namespace ZT
