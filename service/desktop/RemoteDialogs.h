#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"

namespace json {
class Object;
}

namespace ZT {

class LocPair;
class RPC_Client;
class VolumeInfo;

// One prompt for the web client to show.
class RemoteDialogParams : public Serializable {
  public:
    enum PromptType : int32_t {
        kAlert = 1,
        kDialog = 2,
        kNamingCollision = 3,
        kInvalidFileName = 4,
        kDiskFull = 5,
    };

    explicit RemoteDialogParams(int32_t type) : _type(type) {}

    void setString(const std::string& key, const std::string& value) { _strings[key] = value; }
    void setFlag(const std::string& key, bool value) { _flags[key] = value; }
    void setNumber(const std::string& key, uint64_t value) { _numbers[key] = value; }
    bool isBlocking() const { return _blocking; }
    void setBlocking(bool blocking) { _blocking = blocking; }
    int32_t getType() const { return _type; }

    // "promptType" (its name), "responseNeeded", then the strings, flags and numbers.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new RemoteDialogParams(*this); }

  private:
    int32_t _type;
    std::map<std::string, std::string> _strings;
    std::map<std::string, bool> _flags;
    std::map<std::string, uint64_t> _numbers;
    bool _blocking = true;
};

// Prompts that native code asks the connected web client to show ("ztf.show.prompt"). A blocking
// prompt waits, without a time limit, until the web client answers through the resource
// "prompt"; answers close the blocking prompts in the order they were raised. Blocking prompts
// are raised from worker threads only: the main thread must stay free to run the program.
class RemoteDialogs {
  public:
    // Answer codes.
    static constexpr int32_t kCancel = 0;
    static constexpr int32_t kOkay = 1;
    static constexpr int32_t kThird = 2;

    static constexpr const char* kShowPromptRequest = "ztf.show.prompt";
    static constexpr const char* kBezelRequest = "ztf.bezel";

    static RemoteDialogs& getInstance();

    // Not owned; null removes it.
    void setRpcClient(RPC_Client* client);

    // Throws std::runtime_error "Missing RPC client" without a client, std::logic_error for a
    // blocking prompt on the main thread, and what the client throws when the send fails (the
    // prompt is then withdrawn). Answers the code, 0 for a prompt that does not block. On an
    // answer the completion data, when given, is replaced by the answer's "completionInfo".
    int32_t promptWithParams(const RemoteDialogParams& params, json::Object* completionData);

    void showAlert(const LocPair& texts, bool blocking, const std::string& dontShowAgainKey);
    void promptInvalidFileName(const std::string& fileName, bool blocking,
                               const std::string& dontShowAgainKey);
    // spaceNeeded may be null.
    void promptDiskFull(const VolumeInfo& volume, const std::string& title,
                        const uint64_t* spaceNeeded, bool blocking,
                        const std::string& activityName);
    int32_t promptOkayCancel(const LocPair& texts, const std::string& dontShowAgainKey,
                             bool dontSaveOnCancel);
    int32_t promptWithButtons(const LocPair& texts, const std::string& okayCaption,
                              const std::string& cancelCaption,
                              const std::string& dontShowAgainKey, bool dontSaveOnCancel);
    int32_t promptYesNo(const LocPair& texts, const std::string& dontShowAgainKey,
                        bool dontSaveOnCancel);
    // On okay the output name is the name the user chose; an answer without one gives 0.
    int32_t promptNamingCollision(const std::string& conflictName, const std::string& proposedName,
                                  bool isFolder, bool canAutoResolve, std::string& outputName);
    // Sent only when a client is installed; nothing waits.
    void showBezel(const std::string& text);

    // The web client's answer: closes the oldest blocking prompt; ignored when none waits.
    void answerPrompt(const json::Object& content);

    // How many blocking prompts wait now.
    size_t pendingCount();

  private:
    class PendingPrompt;

    RemoteDialogs() = default;

    Mutex _mutex;           // the client pointer and the pending list
    Mutex _sendMutex;       // keeps sends in the order of the pending list
    RPC_Client* _rpcClient = nullptr;
    std::deque<RefPtr<PendingPrompt>> _pending;
};

}  // namespace ZT
