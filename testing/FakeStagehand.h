#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "deploy/protocol/StagehandProtocol.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Dictionary.h"
#include "platform/xpc/Listener.h"

namespace ZT {
namespace test {

// The privileged helper in a test: a platform/xpc listener on its service name that keeps each
// command line it is sent and answers with the chosen result, at once, when the test releases
// it ("late"), or never. Progress requests take the scripted texts in turn (the last one
// repeats; none gives the nil answer). `onCommand` runs for each line before it is answered, on
// the peer's thread (to send helper reports, say). Cancel requests are counted; dropConnections
// ends every connection from the helper's side, as a helper that stops would.
class FakeStagehand {
  public:
    enum class Answer { kNow, kHeld, kNever };

    explicit FakeStagehand(const std::string& serviceName = StagehandProtocol::kServiceName)
        : _state(std::make_shared<State>()), _listener(serviceName) {
        std::shared_ptr<State> state = _state;
        _listener.setPeerHandler([state](const std::shared_ptr<xpc::Connection>& peer) {
            std::weak_ptr<xpc::Connection> weakPeer = peer;
            state->set([&] { state->peers.push_back(weakPeer); });
            peer->setEventHandler([state, weakPeer](const xpc::Event& event) {
                if (event.kind() == xpc::Event::Kind::kMessage) {
                    state->handle(weakPeer.lock(), event.message());
                }
            });
            peer->resume();
        });
        _listener.resume();
    }
    ~FakeStagehand() { _listener.cancel(); }
    FakeStagehand(const FakeStagehand&) = delete;
    FakeStagehand& operator=(const FakeStagehand&) = delete;

    void setReply(int result) {
        _state->set([&] { _state->reply = result; });
    }
    void setAnswer(Answer answer) {
        _state->set([&] { _state->answer = answer; });
    }
    // The texts are taken from the first again.
    void setProgress(std::vector<std::string> texts) {
        _state->set([&] {
            _state->progress = std::move(texts);
            _state->progressTaken = 0;
        });
    }
    void onCommand(std::function<void(const std::string&)> hook) {
        _state->set([&] { _state->hook = std::move(hook); });
    }
    // Answers every held command now.
    void releaseHeld() {
        std::vector<std::pair<std::shared_ptr<xpc::Connection>, xpc::Dictionary>> held;
        _state->set([&] { held.swap(_state->held); });
        for (auto& entry : held) {
            entry.first->sendMessage(entry.second);
        }
    }

    int cancels() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->cancels;
    }
    // Waits until that many cancel requests arrived.
    bool waitForCancels(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(_state->mutex);
        return _state->changed.wait_for(lock, limit, [&] { return _state->cancels >= count; });
    }
    // Progress requests answered so far.
    size_t progressRequests() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->progressRequests;
    }
    // Ends every connection made so far.
    void dropConnections() {
        std::vector<std::weak_ptr<xpc::Connection>> peers;
        _state->set([&] { peers.swap(_state->peers); });
        for (const auto& weak : peers) {
            if (const auto peer = weak.lock()) {
                peer->cancel();
            }
        }
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->lines;
    }
    // Waits until that many command lines arrived.
    bool waitForLines(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(_state->mutex);
        return _state->changed.wait_for(lock, limit, [&] { return _state->lines.size() >= count; });
    }
    const std::string& socketPath() const { return _listener.socketPath(); }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
        int reply = 0;
        Answer answer = Answer::kNow;
        std::vector<std::string> progress;
        size_t progressTaken = 0;
        std::function<void(const std::string&)> hook;
        std::vector<std::pair<std::shared_ptr<xpc::Connection>, xpc::Dictionary>> held;
        std::vector<std::weak_ptr<xpc::Connection>> peers;
        int cancels = 0;
        size_t progressRequests = 0;

        template <class Change>
        void set(Change change) {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }

        void handle(const std::shared_ptr<xpc::Connection>& peer, const xpc::Dictionary& message) {
            namespace P = StagehandProtocol;
            const std::string* op = message.getString(P::kOperationKey);
            if (op != nullptr && *op == P::kCancelCommand) {
                std::lock_guard<std::mutex> lock(mutex);
                ++cancels;
                changed.notify_all();
            }
            if (peer == nullptr || op == nullptr || !message.expectsReply()) {
                return;
            }
            xpc::Dictionary answer = message.createReply();
            if (*op == P::kGetProgressMessage) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++progressRequests;
                    if (!progress.empty()) {
                        const size_t index = std::min(progressTaken++, progress.size() - 1);
                        answer.setString(P::kProgressKey, progress[index]);
                    }
                }
                peer->sendMessage(answer);
                return;
            }
            if (*op != P::kRunCommand) {
                peer->sendMessage(answer);
                return;
            }
            const std::string* command = message.getString(P::kCommandKey);
            const std::string line = command != nullptr ? *command : std::string();
            std::function<void(const std::string&)> commandHook;
            Answer how = Answer::kNow;
            {
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back(line);
                answer.setInt64(P::kResultKey, reply);
                commandHook = hook;
                how = this->answer;
            }
            if (commandHook) {
                commandHook(line);
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                changed.notify_all();
                if (how == Answer::kHeld) {
                    held.emplace_back(peer, answer);
                }
            }
            if (how == Answer::kNow) {
                peer->sendMessage(answer);
            }
        }
    };

    std::shared_ptr<State> _state;
    xpc::Listener _listener;
};

}  // namespace test
}  // namespace ZT
