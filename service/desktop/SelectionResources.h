#pragma once

#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"
#include "platform/desktop/NativeDialog.h"

namespace ZT {

class Preferences;
class RPC_Client;

// The selection panels run on a pool of their own, one at a time, so that a panel the user
// leaves open holds no thread that downloads and other jobs need.
constexpr const char* kDialogPoolName = "pool.dialog";

// "browse_dir": asks the user for a folder and sends the choice to the web client.
class FolderSelectionResource : public ServerResourceHandlerBase {
  public:
    class FolderChoice : public Serializable {
      public:
        std::string path;
        std::string requestTag;
        std::string responseHandler = "bp.folder.choice";
        std::string cancelHandler = "bp.folder.choice.cancel";
        std::string lastSeenFolderKey;
        bool fallbackToParent = false;

        // Members present with the right type replace the defaults.
        void readFromJson(const json::Object& object);
        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new FolderChoice(*this); }
    };

    // Neither is owned by the resource; the preferences may be empty (nothing is remembered).
    FolderSelectionResource(RPC_Client* rpcClient, const RefPtr<Preferences>& preferences);
    const char* getResourceName() const override { return ServicePaths::Tessel::kBrowseDir; }
    int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request) override;

    // The folder the panel starts in: the remembered folder, or "path" when it exists, or (with
    // "fallbackToParent") its nearest existing ancestor.
    static std::string startFolder(const FolderChoice& choice, Preferences* preferences);

  private:
    RPC_Client* _rpcClient;
    RefPtr<Preferences> _preferences;
};

// "browse_file": asks the user for files to open, or for a path to save under.
class FileSelectionResource : public ServerResourceHandlerBase {
  public:
    class FileChoice : public Serializable {
      public:
        std::string requestTag;
        std::string responseHandler = "bp.file.choice";
        std::string cancelHandler = "bp.file.choice.cancel";
        std::string prompt = "Select a file";
        std::string lastSeenFolderKey;
        bool isSave = false;
        bool multiSelect = false;
        bool includeFolders = false;
        FileTypeFilter fileTypes;
        std::vector<std::string> files;

        // "files", or a non-empty "path" when "files" is missing, empty or unreadable.
        void readFromJson(const json::Object& object);
        // "path" is the first file; "paths" all of them; "multiSelect" is not echoed.
        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new FileChoice(*this); }
    };

    FileSelectionResource(RPC_Client* rpcClient, const RefPtr<Preferences>& preferences);
    const char* getResourceName() const override { return ServicePaths::Tessel::kBrowseFile; }
    int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request) override;

  private:
    RPC_Client* _rpcClient;
    RefPtr<Preferences> _preferences;
};

}  // namespace ZT
