#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"

namespace ZT {

class Job;
class RemoteEventDispatcher;

// One step of the undo history.
class Undoable : public Serializable {
  public:
    static constexpr const char* kDefaultAction = "server.command";

    bool populateJsonObject(json::Object& object) const override;

    // The job that undoes (redoes) the step, or null; it may point pool and strand elsewhere.
    virtual RefPtr<Job> createUndoJob(std::string& poolName, std::string& strandName);
    virtual RefPtr<Job> createRedoJob(std::string& poolName, std::string& strandName);
    virtual void performUndo() {}
    virtual void performRedo() {}
    virtual bool canUndoAfterRedo() const { return true; }
    virtual bool canRedoAfterUndo() const { return true; }
    virtual void getAction(std::string& action) const { action = kDefaultAction; }
    // A loner stands alone in the history: adding it empties the history, and the next step
    // replaces it.
    virtual bool isLoner() const { return false; }
    virtual const std::string& getTag() const { return _tag; }
    virtual const std::string& getDescription() const { return _description; }
    virtual const std::vector<int64_t>& getAssetIds() const { return _assetIds; }
    virtual void setAssetIds(const std::vector<int64_t>& ids) { _assetIds = ids; }
    virtual void setAssetIds(const std::set<int64_t>& ids) { _assetIds.assign(ids.begin(), ids.end()); }
    virtual void setDescription(const std::string& description) { _description = description; }

  protected:
    std::string _tag;
    std::string _description;
    std::vector<int64_t> _assetIds;
};

// A step that the web client carries out itself: undoing or redoing it sends the step back to
// the client as "app.undo.execute" or "app.redo.execute" and waits for the client to confirm.
class UndoableClientAction : public Undoable {
  public:
    // Null when a member has the wrong JSON type. Members: "action", "tag", "description"
    // (strings), "loner" (bool), "undoContext" (object), "assetIds" (numbers, taken as whole
    // numbers; a list holding one outside the 64-bit range is left empty).
    static RefPtr<UndoableClientAction> createFromJson(const json::Object& object);

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new UndoableClientAction(*this); }

    RefPtr<Job> createUndoJob(std::string& poolName, std::string& strandName) override;
    RefPtr<Job> createRedoJob(std::string& poolName, std::string& strandName) override;
    void performUndo() override;
    void performRedo() override;
    void getAction(std::string& action) const override { action = _action; }
    bool isLoner() const override { return _loner; }

    // Not owned.
    void setDispatcher(RemoteEventDispatcher* dispatcher) { _dispatcher = dispatcher; }

  private:
    UndoableClientAction() = default;
    UndoableClientAction(const UndoableClientAction&) = default;
    void dispatch(const char* event) const;

    json::Object _undoContext;
    std::string _action;
    bool _loner = false;
    RemoteEventDispatcher* _dispatcher = nullptr;
};

}  // namespace ZT
