/*
 * Opens the native folder and file panels on behalf of the web client and sends back what the user
 * picked. A handler parses the request into a choice object, refuses it when no display is
 * available, and otherwise submits a job to the dialog pool and returns without waiting for the
 * user. The job shows the panel through LocalDialogs, writes the result into the same choice
 * object and sends it by RPC to the response or cancel handler named there. Preferences, when
 * present, supply and keep the last folder under a key that the request chooses.
 */
#include "service/desktop/SelectionResources.h"

#include <mutex>

#include "foundation/FileActionHelper.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Preferences.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/MessageWriter.h"
#include "messaging/RPC_Client.h"
#include "messaging/ServerRequest.h"
#include "service/desktop/LocalDialogs.h"

namespace ZT {

namespace {

constexpr const char* kDirectoryPrompt = "Select a directory";

// One thread: panels are modal, a second one waits for the first.
void submitToDialogPool(const RefPtr<Job>& job) {
    // Keeps the check and the creation together. Two requests that both found no pool would each
    // add a thread, and two panels could then be open at once.
    static std::mutex mutex;
    JobManager& manager = JobManager::getInstance();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!manager.hasNamedPool(kDialogPoolName)) {
            manager.addPoolThreads(kDialogPoolName, 1);
        }
    }
    manager.submitJob(job, kDialogPoolName, 0);
}

// Without a display nothing can be chosen: say so at once instead of starting a job.
int16_t answerNoDisplay(const RefPtr<ServerRequest>& request) {
    const RefPtr<MessageWriter>& writer = request->getMessageWriter();
    // The status code is returned either way; without a writer only the message body is missing.
    if (writer) {
        writer->addToMessage(_JSON_BUILDER()
                                 .int32("status", ServerResourceHandlerBase::kInternalError)
                                 .string("message", LocalDialogs::kNoDisplayMessage));
    }
    return ServerResourceHandlerBase::kInternalError;
}

// Gives an empty string without preferences or without a key, so the callers need no checks of
// their own.
std::string remembered(Preferences* preferences, const std::string& key) {
    if (preferences == nullptr || key.empty()) {
        return std::string();
    }
    return preferences->getTextForKey(key, false, std::string());
}

// Uses the same conditions as remembered(), so a request without a lastSeenFolderKey neither reads
// nor changes a stored folder.
void remember(Preferences* preferences, const std::string& key, const std::string& folder) {
    if (preferences != nullptr && !key.empty()) {
        preferences->setTextForKey(key, folder);
    }
}

// Without a client the choice is dropped, and the job that made it still ends as a success.
void notify(RPC_Client* client, const std::string& handler, const Serializable& choice) {
    if (client != nullptr) {
        client->performClientRPC(handler, &choice);
    }
}

// A "fileTypes" that is missing or not an array leaves the filter untouched, while an array
// replaces it whole, even when empty. Unreadable entries are skipped one by one:
// [{"description":"Images","extensions":["png",3]},7] gives a single type, Images with png.
void readFileTypes(const json::Object& object, FileTypeFilter& fileTypes) {
    json::Array types;
    if (!GetJsonType<json::Array>("fileTypes", types, object)) {
        return;
    }
    FileTypeFilter read;
    for (const json::UnknownElement& element : types) {
        json::Object type;
        if (!GetJsonType<json::Object>(type, element)) {
            continue;
        }
        std::string description;
        GetJsonType<json::String>("description", description, type);
        std::vector<std::string> extensions;
        json::Array list;
        if (GetJsonType<json::Array>("extensions", list, type)) {
            for (const json::UnknownElement& item : list) {
                std::string extension;
                if (GetJsonType<json::String>(extension, item)) {
                    extensions.push_back(extension);
                }
            }
        }
        // A type is kept even when it has no readable extensions; its list is then empty.
        read.emplace_back(description, extensions);
    }
    fileTypes = read;
}

// Shows the folder panel for one request. The job holds a reference to the choice, which keeps it
// alive after the handler has returned.
class BrowseDirectoryJob : public Job {
  public:
    BrowseDirectoryJob(const RefPtr<FolderSelectionResource::FolderChoice>& choice,
                       RPC_Client* client, const RefPtr<Preferences>& preferences)
        : _choice(choice), _client(client), _preferences(preferences) {}
    const char* getJobIdentifier() const override { return "zt.browser.dir"; }
    eJobResult executeJob() override {
        FolderSelectionResource::FolderChoice& choice = *_choice;
        std::vector<std::string> chosen;
        const std::string start = FolderSelectionResource::startFolder(choice, _preferences.get());
        if (!LocalDialogs::getInstance().promptForDirectory(kDirectoryPrompt, chosen, false,
                                                           start)) {
            // The choice goes back with the path it came with. A panel the user cancels is a
            // normal end of the job, hence eJobSuccess.
            notify(_client, choice.cancelHandler, choice);
            return eJobSuccess;
        }
        // An accepted panel without a selection skips this block: the request's own path is
        // reported and the stored folder stays as it was.
        if (!chosen.empty()) {
            choice.path = chosen.front();
            // Stored before the notification, so a request that the web client makes in reply to
            // it already finds this folder.
            remember(_preferences.get(), choice.lastSeenFolderKey, choice.path);
        }
        notify(_client, choice.responseHandler, choice);
        return eJobSuccess;
    }

  private:
    RefPtr<FolderSelectionResource::FolderChoice> _choice;
    RPC_Client* _client;
    RefPtr<Preferences> _preferences;
};

// Shows the save panel or the open panel and gathers either result in one list, so that the steps
// after the panel are the same for both.
class BrowseForFileJob : public Job {
  public:
    BrowseForFileJob(const RefPtr<FileSelectionResource::FileChoice>& choice, RPC_Client* client,
                     const RefPtr<Preferences>& preferences)
        : _choice(choice), _client(client), _preferences(preferences) {}
    const char* getJobIdentifier() const override { return "zt.browser.file"; }
    eJobResult executeJob() override {
        FileSelectionResource::FileChoice& choice = *_choice;
        std::string start;
        if (!choice.files.empty()) {
            // Only the first file counts: "/a/b/c.txt" suggests "/a/b" as the start folder.
            FileActionHelper::GetParentFolderPath(choice.files.front(), start);
        }
        const std::string kept = remembered(_preferences.get(), choice.lastSeenFolderKey);
        // Given preferences and a key, the stored value replaces the folder taken from the first
        // file, whatever it holds. With "/d" stored, the panel for "/a/b/c.txt" starts in "/d".
        if (_preferences && !choice.lastSeenFolderKey.empty()) {
            start = kept;
        }
        std::vector<std::string> chosen;
        bool answered = false;
        LocalDialogs& dialogs = LocalDialogs::getInstance();
        if (choice.isSave) {
            // The save panel gets the bare name, "c.txt" for "/a/b/c.txt", because the folder is
            // passed separately as the start folder.
            std::string proposed;
            if (!choice.files.empty()) {
                FileActionHelper::GetFileNameFromPath(choice.files.front(), proposed);
            }
            std::string path;
            answered = dialogs.promptForSaveFile(choice.prompt, proposed, path, choice.fileTypes,
                                                 start);
            // An accepted panel with an empty path adds nothing here. It still leads to the
            // response handler, with the files of the request unchanged.
            if (answered && !path.empty()) {
                chosen.push_back(path);
            }
        } else {
            answered = dialogs.promptForOpenFile(choice.prompt, chosen, choice.fileTypes,
                                                 choice.multiSelect, start, choice.includeFolders);
        }
        if (!answered) {
            notify(_client, choice.cancelHandler, choice);
            return eJobSuccess;
        }
        if (!chosen.empty()) {
            // Replaces the files the request proposed, so the answer lists only what the user
            // picked.
            choice.files = chosen;
            std::string parent;
            // With several files the folder of the first one is remembered. If no parent can be
            // derived, the stored folder stays as it was.
            if (FileActionHelper::GetParentFolderPath(chosen.front(), parent)) {
                remember(_preferences.get(), choice.lastSeenFolderKey, parent);
            }
        }
        notify(_client, choice.responseHandler, choice);
        return eJobSuccess;
    }

  private:
    RefPtr<FileSelectionResource::FileChoice> _choice;
    RPC_Client* _client;
    RefPtr<Preferences> _preferences;
};

}  // namespace

// No member is required and a failed read is not reported: the content {} gives an empty path and
// the handler "bp.folder.choice".
void FolderSelectionResource::FolderChoice::readFromJson(const json::Object& object) {
    GetJsonType<json::String>("path", path, object);
    GetJsonType<json::String>("requestTag", requestTag, object);
    GetJsonType<json::String>("responseHandler", responseHandler, object);
    GetJsonType<json::String>("cancelHandler", cancelHandler, object);
    GetJsonType<json::String>("lastSeenFolderKey", lastSeenFolderKey, object);
    GetJsonType<json::Boolean>("fallbackToParent", fallbackToParent, object);
}

// The tag, the handler names and the key go back as they were read; the path is the one member the
// job changes.
bool FolderSelectionResource::FolderChoice::populateJsonObject(json::Object& object) const {
    object["path"] = json::String(path);
    object["requestTag"] = json::String(requestTag);
    object["responseHandler"] = json::String(responseHandler);
    object["cancelHandler"] = json::String(cancelHandler);
    object["lastSeenFolderKey"] = json::String(lastSeenFolderKey);
    object["fallbackToParent"] = json::Boolean(fallbackToParent);
    return true;
}

// The client is kept as a plain pointer and handed on to the jobs, so it must outlive both the
// resource and the jobs still queued.
FolderSelectionResource::FolderSelectionResource(RPC_Client* rpcClient,
                                                 const RefPtr<Preferences>& preferences)
    : _rpcClient(rpcClient), _preferences(preferences) {}

// An existing path wins over the remembered folder. A path that does not exist gives way to the
// remembered folder unless fallbackToParent is set; then only its ancestors count, and the result
// can be empty even though a folder is remembered.
std::string FolderSelectionResource::startFolder(const FolderChoice& choice,
                                                 Preferences* preferences) {
    std::string start = remembered(preferences, choice.lastSeenFolderKey);
    if (choice.path.empty()) {
        return start;
    }
    if (FileActionHelper::DoesPathExist(choice.path)) {
        return choice.path;
    }
    if (!choice.fallbackToParent) {
        return start;
    }
    // Climb until a folder exists; a path with no parent left (a relative first component that
    // does not exist) gives no start folder.
    std::string candidate = choice.path;
    // For "/a/b/c" where only "/a" exists, "/a/b" is tried first and becomes the next candidate,
    // and then its parent "/a" is returned.
    for (;;) {
        std::string parent;
        // The comparison ends the climb when a path is reported as its own parent; without it the
        // loop would go round on that path for ever.
        if (!FileActionHelper::GetParentFolderPath(candidate, parent) || parent == candidate) {
            return std::string();
        }
        if (FileActionHelper::DoesPathExist(parent)) {
            return parent;
        }
        candidate = parent;
    }
}

// The result 0 means only that a job was submitted. Unreadable content gives kBadRequest even
// without a display, because the content is checked first.
int16_t FolderSelectionResource::handleUpdateRequest(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;
    }
    if (!LocalDialogs::getInstance().isAvailable()) {
        return answerNoDisplay(request);
    }
    // A new object for each request: several requests can queue behind one open panel, and each
    // job writes its result into its own choice.
    RefPtr<FolderChoice> choice(new FolderChoice());
    choice->readFromJson(content);
    submitToDialogPool(RefPtr<Job>(new BrowseDirectoryJob(choice, _rpcClient, _preferences)));
    return 0;
}

void FileSelectionResource::FileChoice::readFromJson(const json::Object& object) {
    std::string path;
    GetJsonType<json::String>("path", path, object);
    GetJsonType<json::String>("requestTag", requestTag, object);
    GetJsonType<json::String>("responseHandler", responseHandler, object);
    GetJsonType<json::String>("cancelHandler", cancelHandler, object);
    GetJsonType<json::String>("prompt", prompt, object);
    GetJsonType<json::String>("lastSeenFolderKey", lastSeenFolderKey, object);
    GetJsonType<json::Boolean>("isSave", isSave, object);
    GetJsonType<json::Boolean>("multiSelect", multiSelect, object);
    GetJsonType<json::Boolean>("includeFolders", includeFolders, object);
    readFileTypes(object, fileTypes);
    files.clear();
    json::Array list;
    if (GetJsonType<json::Array>("files", list, object)) {
        for (const json::UnknownElement& item : list) {
            std::string file;
            if (!GetJsonType<json::String>(file, item)) {
                files.clear();  // unreadable: as if there were none
                break;
            }
            files.push_back(file);
        }
    }
    // "path" is only a substitute. With "files" ["/a",5] and "path" "/x", the number empties the
    // list and "/x" becomes the only entry; with "files" ["/a"] the path is ignored.
    if (files.empty() && !path.empty()) {
        files.push_back(path);
    }
}

// The list that was read from "files" goes out under "paths", so code that handles the answer must
// look for that name.
bool FileSelectionResource::FileChoice::populateJsonObject(json::Object& object) const {
    json::Array types;
    // Written in the shape that readFileTypes() reads, so the types can be sent back in a later
    // request as they are.
    for (const auto& type : fileTypes) {
        json::Object entry;
        json::Array extensions;
        for (const std::string& extension : type.second) {
            extensions.Insert(json::String(extension));
        }
        entry["description"] = json::String(type.first);
        entry["extensions"] = extensions;
        types.Insert(entry);
    }
    json::Array paths;
    for (const std::string& file : files) {
        paths.Insert(json::String(file));
    }
    object["path"] = json::String(files.empty() ? std::string() : files.front());
    object["requestTag"] = json::String(requestTag);
    object["responseHandler"] = json::String(responseHandler);
    object["cancelHandler"] = json::String(cancelHandler);
    object["prompt"] = json::String(prompt);
    object["lastSeenFolderKey"] = json::String(lastSeenFolderKey);
    object["includeFolders"] = json::Boolean(includeFolders);
    object["isSave"] = json::Boolean(isSave);
    object["fileTypes"] = types;
    object["paths"] = paths;
    return true;
}

FileSelectionResource::FileSelectionResource(RPC_Client* rpcClient,
                                             const RefPtr<Preferences>& preferences)
    : _rpcClient(rpcClient), _preferences(preferences) {}

int16_t FileSelectionResource::handleUpdateRequest(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;
    }
    // Asked here as well as before the folder panel, so the response itself tells the web client
    // that no panel will open.
    if (!LocalDialogs::getInstance().isAvailable()) {
        return answerNoDisplay(request);
    }
    RefPtr<FileChoice> choice(new FileChoice());
    choice->readFromJson(content);
    submitToDialogPool(RefPtr<Job>(new BrowseForFileJob(choice, _rpcClient, _preferences)));
    return 0;
}

}  // namespace ZT
