/*
 * Turns native calls for a message or a decision into RPCs to the web client and matches the
 * answers to the threads that wait for them. The typed methods fill a RemoteDialogParams and go
 * through promptWithParams, which queues a PendingPrompt when the caller must wait, sends the
 * parameters and sleeps. answerPrompt, running on another thread, takes the front of that queue,
 * stores the code and wakes the sleeper. Where both locks are held, _sendMutex is taken before
 * _mutex, and _mutex is not held during a send. showBezel stands apart: it sends and returns
 * without a queue entry.
 */
#include "service/desktop/RemoteDialogs.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "foundation/CondVar.h"
#include "foundation/JobManager.h"
#include "foundation/VolumeInfo.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/RPC_Client.h"
#include "platform/desktop/LocPair.h"

namespace ZT {

namespace {

// Once shutdown has begun the manager drops its triggers itself and may be going away: a waiter
// it woke must not reach for it.
void withdrawShutdownTrigger(CondVar* trigger) {
    if (!JobManager::isShutdownInProgress() && JobManager::hasInstance()) {
        JobManager::getInstance().deregisterShutdownTrigger(trigger);
    }
}

// An unlisted number gets a name as well: a prompt built with type 9, which the constructor
// accepts, goes out as "zt.prompt.unknown".
const char* promptTypeName(int32_t type) {
    switch (type) {
        case RemoteDialogParams::kAlert:
            return "zt.prompt.alert";
        case RemoteDialogParams::kDialog:
            return "zt.prompt.dialog";
        case RemoteDialogParams::kNamingCollision:
            return "zt.prompt.naming.collision";
        case RemoteDialogParams::kInvalidFileName:
            return "zt.prompt.invalid.filename";
        case RemoteDialogParams::kDiskFull:
            return "zt.prompt.disk.full";
        default:
            return "zt.prompt.unknown";
    }
}

// An empty key adds no member at all, so the web client does not have to tell an empty key from a
// missing one.
void setDontShowAgain(RemoteDialogParams& params, const std::string& key) {
    if (!key.empty()) {
        params.setString("dontShowAgainKey", key);
    }
}

}  // namespace

// The maps are written after the two fixed members, so a key used twice keeps the value written
// last: a flag "title" would replace a string "title".
bool RemoteDialogParams::populateJsonObject(json::Object& object) const {
    object["promptType"] = json::String(promptTypeName(_type));
    object["responseNeeded"] = json::Boolean(_blocking);
    for (const auto& entry : _strings) {
        object[entry.first] = json::String(entry.second);
    }
    for (const auto& entry : _flags) {
        object[entry.first] = json::Boolean(entry.second);
    }
    for (const auto& entry : _numbers) {
        // The cast is exact up to 2^53: 9007199254740992 arrives unchanged, while 9007199254740993
        // is rounded down to it.
        object[entry.first] = json::Number(static_cast<double>(entry.second));
    }
    return true;
}

// One blocking prompt between its send and its answer. Its signal is a shutdown trigger, so a
// waiter also wakes when the process shuts down (with the answer 0).
class RemoteDialogs::PendingPrompt {
  public:
    // completionData may be null. Otherwise it belongs to the caller and must stay valid until the
    // prompt has left the pending list, because answer() writes through it.
    explicit PendingPrompt(json::Object* completionData) : _completionData(completionData) {
        JobManager::getInstance().registerShutdownTrigger(&_answered);
    }
    ~PendingPrompt() { withdrawShutdownTrigger(&_answered); }

    // Under the dialogs' mutex, while the caller waits.
    void answer(int32_t code, const json::Object& content) {
        _code.store(code);
        if (_completionData != nullptr) {
            // Read into a fresh object and then assigned, so nothing the caller had in its own
            // object survives an answer.
            json::Object info;
            GetJsonType<json::Object>("completionInfo", info, content);
            *_completionData = info;
        }
        // Signalled last, so that the code and the data are in place when the waiter goes on.
        _answered.signal();
    }
    void wait() { _answered.wait(); }
    int32_t code() const { return _code.load(); }

  private:
    json::Object* _completionData;
    CondVar _answered;
    // Starts at the value of kCancel, which is what a waiter reads when it was woken without an
    // answer.
    std::atomic<int32_t> _code{0};
};

RemoteDialogs& RemoteDialogs::getInstance() {
    static RemoteDialogs* instance = new RemoteDialogs();  // lives as long as the process
    return *instance;
}

void RemoteDialogs::setRpcClient(RPC_Client* client) {
    // A prompt that copied the pointer before this call still sends through the earlier client.
    ScopedLock lock(_mutex);
    _rpcClient = client;
}

int32_t RemoteDialogs::promptWithParams(const RemoteDialogParams& params,
                                        json::Object* completionData) {
    RPC_Client* client = nullptr;
    {
        // Copied under the lock but used after it, because a send under _mutex would hold up
        // answerPrompt and setRpcClient.
        ScopedLock lock(_mutex);
        client = _rpcClient;
    }
    if (client == nullptr) {
        throw std::runtime_error("Missing RPC client");
    }
    const bool blocking = params.isBlocking();
    // Checked before anything is queued or sent, so the throw leaves no prompt behind.
    if (blocking && JobManager::getInstance().isCallerOnUIThread()) {
        throw std::logic_error("A blocking prompt must not be raised on the main thread");
    }
    // Made for prompts that do not block as well, but those are not put in the list and nobody
    // waits on them.
    RefPtr<PendingPrompt> pending(new PendingPrompt(completionData));
    {
        // Answers take the prompts in the order of the list, so the list and the sends keep one
        // order; answers themselves only need _mutex and are not held up by a slow send.
        ScopedLock sendLock(_sendMutex);
        if (blocking) {
            ScopedLock lock(_mutex);
            // Queued before the send, because the answer may arrive before performClientRPC
            // returns. answerPrompt would find no entry for it, and the wait below would miss its
            // answer.
            _pending.push_back(pending);
        }
        try {
            client->performClientRPC(kShowPromptRequest, &params);
        } catch (...) {
            ScopedLock lock(_mutex);
            // Left in the list, a prompt whose send failed would take the answer meant for the
            // next one.
            _pending.erase(std::remove(_pending.begin(), _pending.end(), pending), _pending.end());
            throw;
        }
    }
    if (!blocking) {
        return kCancel;
    }
    pending->wait();
    {
        // Woken by shutdown: the prompt no longer waits for an answer.
        ScopedLock lock(_mutex);
        // After a normal answer the entry is already gone and this changes nothing. Taking _mutex
        // matters in both cases: an answer under way finishes first, and none can reach the
        // caller's completion data afterwards.
        _pending.erase(std::remove(_pending.begin(), _pending.end(), pending), _pending.end());
    }
    return pending->code();
}

void RemoteDialogs::answerPrompt(const json::Object& content) {
    ScopedLock lock(_mutex);
    if (_pending.empty()) {
        return;
    }
    // The content is not used to find the prompt. With A and B raised in that order, the first
    // answer goes to A and the second to B.
    RefPtr<PendingPrompt> oldest = _pending.front();
    _pending.pop_front();
    std::string result;
    GetJsonType<json::String>("result", result, content);
    // "okay" gives 1 and "third" gives 2; other text, such as "cancel" or an empty string, gives
    // 0.
    const int32_t code = result == "okay" ? kOkay : result == "third" ? kThird : kCancel;
    oldest->answer(code, content);
}

size_t RemoteDialogs::pendingCount() {
    ScopedLock lock(_mutex);
    return _pending.size();
}

// The answer code is dropped, but with blocking set the call still returns only after an answer or
// a shutdown.
void RemoteDialogs::showAlert(const LocPair& texts, bool blocking,
                              const std::string& dontShowAgainKey) {
    RemoteDialogParams params(RemoteDialogParams::kAlert);
    params.setBlocking(blocking);
    params.setString("title", texts.getTitle());
    params.setString("text", texts.getText());
    setDontShowAgain(params, dontShowAgainKey);
    promptWithParams(params, nullptr);
}

void RemoteDialogs::promptInvalidFileName(const std::string& fileName, bool blocking,
                                          const std::string& dontShowAgainKey) {
    RemoteDialogParams params(RemoteDialogParams::kInvalidFileName);
    params.setBlocking(blocking);
    params.setString("fileName", fileName);
    setDontShowAgain(params, dontShowAgainKey);
    promptWithParams(params, nullptr);
}

void RemoteDialogs::promptDiskFull(const VolumeInfo& volume, const std::string& title,
                                   const uint64_t* spaceNeeded, bool blocking,
                                   const std::string& activityName) {
    RemoteDialogParams params(RemoteDialogParams::kDiskFull);
    params.setBlocking(blocking);
    params.setString("volumeName", volume.getVolumeName());
    params.setNumber("spaceAvailable", volume.getVolumeSpaceInfo().available);
    params.setNumber("volumeCapacity", volume.getVolumeSpaceInfo().capacity);
    params.setString("activityName", activityName);
    // A null pointer leaves the member out, which keeps an unknown need apart from a need of 0
    // bytes.
    if (spaceNeeded != nullptr) {
        params.setNumber("spaceNeeded", *spaceNeeded);
    }
    if (!title.empty()) {
        params.setString("title", title);
    }
    promptWithParams(params, nullptr);
}

// Blocking keeps its default of true, so this must be called from a worker thread. Without a key
// dontSaveOnCancel has no effect, because the flag is sent only along with the key.
int32_t RemoteDialogs::promptOkayCancel(const LocPair& texts, const std::string& dontShowAgainKey,
                                        bool dontSaveOnCancel) {
    RemoteDialogParams params(RemoteDialogParams::kDialog);
    params.setString("title", texts.getTitle());
    params.setString("text", texts.getText());
    if (!dontShowAgainKey.empty()) {
        params.setString("dontShowAgainKey", dontShowAgainKey);
        params.setFlag("dontShowAgainDontSaveOnCancel", dontSaveOnCancel);
    }
    return promptWithParams(params, nullptr);
}

int32_t RemoteDialogs::promptWithButtons(const LocPair& texts, const std::string& okayCaption,
                                         const std::string& cancelCaption,
                                         const std::string& dontShowAgainKey,
                                         bool dontSaveOnCancel) {
    RemoteDialogParams params(RemoteDialogParams::kDialog);
    params.setString("title", texts.getTitle());
    params.setString("text", texts.getText());
    if (!dontShowAgainKey.empty()) {
        params.setString("dontShowAgainKey", dontShowAgainKey);
        params.setFlag("dontShowAgainDontSaveOnCancel", dontSaveOnCancel);
    }
    // The pair serves only to carry the two captions: its title goes to the okay button and its
    // text to the cancel button.
    const LocPair captions("app.dialog.y.n", okayCaption, cancelCaption);
    params.setString("okayTitle", captions.getTitle());
    params.setString("cancelTitle", captions.getText());
    return promptWithParams(params, nullptr);
}

int32_t RemoteDialogs::promptYesNo(const LocPair& texts, const std::string& dontShowAgainKey,
                                   bool dontSaveOnCancel) {
    return promptWithButtons(texts, "Yes", "No", dontShowAgainKey, dontSaveOnCancel);
}

int32_t RemoteDialogs::promptNamingCollision(const std::string& conflictName,
                                             const std::string& proposedName, bool isFolder,
                                             bool canAutoResolve, std::string& outputName) {
    RemoteDialogParams params(RemoteDialogParams::kNamingCollision);
    params.setString("conflictName", conflictName);
    params.setString("proposedName", proposedName);
    params.setFlag("isFolder", isFolder);
    params.setFlag("canAutoResolve", canAutoResolve);
    json::Object completion;
    int32_t code = promptWithParams(params, &completion);
    // With another code outputName keeps what the caller passed in. After okay it is cleared
    // first, and a chosenName that is not a string turns the answer into kCancel.
    if (code == kOkay) {
        outputName.clear();
        const auto chosen = completion.Find("chosenName");
        if (chosen != completion.End() && !GetJsonType<json::String>(outputName, chosen->element)) {
            code = kCancel;
        }
    }
    return code;
}

// Without a client the text is dropped, where promptWithParams would throw. _sendMutex is not
// needed, since no answer has to be matched to this send.
void RemoteDialogs::showBezel(const std::string& text) {
    RPC_Client* client = nullptr;
    {
        ScopedLock lock(_mutex);
        client = _rpcClient;
    }
    if (client != nullptr) {
        _JSON_BUILDER body;
        body.string("title", text);
        client->performClientRPC(kBezelRequest, &body);
    }
}

}  // namespace ZT
