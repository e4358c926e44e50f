/*
 * Represents the reading of one path component as a small class hierarchy with double dispatch.
 * ServerRequest::atResourceSelector makes the selector and gives it to the caller in a unique_ptr;
 * the caller passes a visitor to visit, and the visitor gets the concrete type with its id, ids or
 * UUID. A selector refers back to its request without owning it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"

namespace ZT {

class ServerRequest;
class ResourceSelector;
class ResourceByDefaultSelector;
class ResourceByIdSelector;
class ResourceByIdSelectorList;
class ResourceByUUIDSelector;

// Has one pure method for each kind of selector, so adding a kind forces every visitor to decide
// what to do with it. The context is handed through untouched, and its meaning is settled between
// the caller of visit and the visitor.
class ResourceSelectorVisitor {
  public:
    virtual ~ResourceSelectorVisitor() = default;
    virtual void visitDefault(ResourceByDefaultSelector* selector, void* context) = 0;
    virtual void visitId(ResourceByIdSelector* selector, void* context) = 0;
    virtual void visitIdList(ResourceByIdSelectorList* selector, void* context) = 0;
    virtual void visitUUID(ResourceByUUIDSelector* selector, void* context) = 0;
};

// How a path component picks resources: by nothing (a name follows), an id, a list of ids or a
// UUID. Made by ServerRequest::atResourceSelector.
class ResourceSelector {
  public:
    explicit ResourceSelector(ServerRequest* request) : _request(request) {}
    virtual ~ResourceSelector() = default;
    virtual void visit(ResourceSelectorVisitor* visitor, void* context) = 0;
    ServerRequest* getRequest() const { return _request; }

  private:
    // A plain pointer that does not keep the request alive, so a selector must not be used after
    // its request is gone.
    ServerRequest* _request;
};

// Stands both for the end of the path and for a component that is neither numeric nor a UUID. In
// the second case the component is still unread and can be taken as a name.
class ResourceByDefaultSelector : public ResourceSelector {
  public:
    using ResourceSelector::ResourceSelector;
    void visit(ResourceSelectorVisitor* visitor, void* context) override;
};

class ResourceByIdSelector : public ResourceSelector {
  public:
    ResourceByIdSelector(ServerRequest* request, int64_t id) : ResourceSelector(request), _id(id) {}
    void visit(ResourceSelectorVisitor* visitor, void* context) override;
    int64_t getId() const { return _id; }

  private:
    int64_t _id;
};

class ResourceByIdSelectorList : public ResourceSelector {
  public:
    ResourceByIdSelectorList(ServerRequest* request, const RefPtr<std::vector<int64_t>>& ids)
        : ResourceSelector(request), _ids(ids) {}
    void visit(ResourceSelectorVisitor* visitor, void* context) override;
    const RefPtr<std::vector<int64_t>>& getIds() const { return _ids; }

  private:
    // In path order, with duplicates kept: "3+1+3" gives 3, 1, 3.
    RefPtr<std::vector<int64_t>> _ids;
};

class ResourceByUUIDSelector : public ResourceSelector {
  public:
    ResourceByUUIDSelector(ServerRequest* request, const std::string& uuid)
        : ResourceSelector(request), _uuid(uuid) {}
    void visit(ResourceSelectorVisitor* visitor, void* context) override;
    const std::string& getUUID() const { return _uuid; }

    // The 8-4-4-4-12 hexadecimal form, optionally in braces; false for an empty text.
    static bool isValidUUID(const std::string& text);

  private:
    // Kept as written in the path, including braces and letter case, so two spellings of one UUID
    // compare as different strings.
    std::string _uuid;
};

}  // namespace ZT
