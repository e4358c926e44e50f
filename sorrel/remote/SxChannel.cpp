/*
 * Runs a two-way message link: outgoing payloads go to a sender, directly or through a one-thread
 * queue, and incoming ones are parsed and offered to a shared handler table on the receive thread.
 * initWithConfig starts the sender before the receiver. The atomic _senderStarted gates sending
 * and lets a single caller, whether shutdown, a drop or the destructor, do the teardown. That
 * teardown hands over the sender's close behind pending frames, then stops the receiver. The
 * handler table and the queue's state are held by shared_ptr, because a callback may release the
 * channel that started it.
 */
#include "sorrel/remote/SxChannel.h"

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/CondVar.h"
#include "foundation/InterfaceStore.h"
#include "foundation/JobManager.h"
#include "foundation/Mutex.h"
#include "foundation/ResourceHolder.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxScopedBuffer.h"
#include "sorrel/remote/SxFastLaneStorageChannel.h"
#include "sorrel/remote/SxThread.h"

namespace SX_2_3 {

// ---- channel lanes' storage --------------------------------------------------------------------

namespace {

// Client and server fast lanes get their storage from here; registered from this file so that
// every program that makes channels has it, while the fast lane itself needs no channel code.
class ChannelStorageFactory : public SxFastLaneStorageFactory {
  public:
    SxFastLaneStorage* createChannelStorage(const RefPtr<SxChannel>& channel, bool server) override {
        return new SxFastLaneStorageChannel(channel, server);
    }
};

void registerChannelStorageFactory() {
    ZT::RegisterInterfaceLazy<SxFastLaneStorageFactory, ChannelStorageFactory>(
        [] { return new ChannelStorageFactory(); });
}

const bool kChannelStorageFactoryRegistered = ZT::AddDefaultInterface(&registerChannelStorageFactory);

}  // namespace

// ---- Msg ---------------------------------------------------------------------------------------

SxChannel::Msg::Msg(const std::string& action) {
    string("a", action);
}

SxChannel::Msg::Msg(const json::Object& object) : SerializableJsonObject(object) {}

void SxChannel::Msg::setAction(const std::string& action) {
    string("a", action);
}

const std::string& SxChannel::Msg::getAction() const {
    // An empty cache means not read yet, so a message whose "a" is missing or empty is looked up
    // again on each call.
    if (_action.empty()) {
        GetJsonType<json::String, std::string>("a", _action, *this);
    }
    return _action;
}

// ---- handler table -----------------------------------------------------------------------------

// Shared with the threads that dispatch, so that a channel released by one of its own handlers
// does not pull the table from under the dispatch in progress.
struct SxChannel::Handlers {
    // Functions are held by shared_ptr so that a snapshot copies pointers, shares any state inside
    // the function, and keeps it alive while it runs even if remove erases its entry.
    template <class Function>
    using List = std::vector<std::pair<int, std::shared_ptr<Function>>>;

    template <class Function>
    int add(List<Function>& list, Function function) {
        std::lock_guard<std::mutex> lock(mutex);
        list.emplace_back(++counter, std::make_shared<Function>(std::move(function)));
        return counter;
    }

    // Erasing comes first: from then on enter refuses the id, and only calls already in running
    // are left to wait for. If id 3 is running on another thread, this blocks until that thread's
    // leave(3); a call on this thread is skipped, since waiting for it here would never end. An
    // unknown id erases nothing.
    void remove(int id) {
        std::unique_lock<std::mutex> lock(mutex);
        eraseFirst(messages, id);
        eraseFirst(raws, id);
        eraseFirst(drops, id);
        const std::thread::id self = std::this_thread::get_id();
        idle.wait(lock, [&] {
            return std::none_of(running.begin(), running.end(), [&](const Call& call) {
                return call.first == id && call.second != self;
            });
        });
    }

    // Offers the arguments to the handlers of `list` in order, each re-checked just before its
    // call; stops at the first that answers true.
    template <class Function, class... Args>
    void offer(List<Function>& list, Args&&... args) {
        List<Function> snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            snapshot = list;
        }
        for (const auto& entry : snapshot) {
            if (!enter(list, entry.first)) {
                continue;
            }
            bool taken = false;
            try {
                // Called without the mutex, so a handler may call add or remove itself. The
                // arguments go on as lvalues, not forwarded, so that a later handler gets them
                // unmoved.
                taken = invoke(*entry.second, args...);
            } catch (...) {
                taken = true;  // a handler that throws ends the dispatch
            }
            // Reached after a throw too; without it the entry would stay in running and a remove
            // on another thread would wait for ever.
            leave(entry.first);
            if (taken) {
                return;
            }
        }
    }

    template <class Function>
    bool enter(const List<Function>& list, int id) {
        // The check and the entry in running share one lock, so remove sees either no call or one
        // it must wait for.
        std::lock_guard<std::mutex> lock(mutex);
        const bool present = std::any_of(list.begin(), list.end(),
                                         [id](const auto& entry) { return entry.first == id; });
        if (present) {
            running.emplace_back(id, std::this_thread::get_id());
        }
        return present;
    }

    void leave(int id) {
        std::lock_guard<std::mutex> lock(mutex);
        const Call call(id, std::this_thread::get_id());
        // Takes out one entry only: a handler re-entered on the same thread has two equal ones,
        // and the outer call must stay visible.
        running.erase(std::find(running.begin(), running.end(), call));
        idle.notify_all();
    }

    template <class Function, class... Args>
    static bool invoke(Function& function, Args&... args) {
        return function(args...);
    }
    // Chosen over the template for drop handlers, as a non-template match wins; they return
    // nothing, so there is no answer to pass on.
    static bool invoke(DropHandler& function) {
        function();
        return false;  // every drop handler runs
    }

    template <class Function>
    static void eraseFirst(List<Function>& list, int id) {
        auto found = std::find_if(list.begin(), list.end(),
                                  [id](const auto& entry) { return entry.first == id; });
        if (found != list.end()) {
            list.erase(found);
        }
    }

    using Call = std::pair<int, std::thread::id>;

    std::mutex mutex;
    std::condition_variable idle;
    int counter = 0;
    List<MessageHandler> messages;
    List<RawHandler> raws;
    List<DropHandler> drops;
    std::vector<Call> running;
};

// ---- SxChannel ---------------------------------------------------------------------------------

SxChannel::SxChannel()
    : _handlers(std::make_shared<Handlers>()),
      _selfHolder(new ZT::ResourceHolder<SxChannel>(this)) {}

SxChannel::~SxChannel() {
    _shutdownInner(true);
    _selfHolder->remove();
    // Still set if a drop had already stopped the channel: _shutdownInner then returns at once and
    // the thread was left unjoined.
    if (_receiveThread != nullptr) {
        if (_receiveThread->isCurrent()) {
            _receiveThread->detach();  // released by one of its own handlers
        } else {
            _receiveThread->join();
        }
        _receiveThread.reset();
    }
    _sendQueue.reset();  // runs what is still queued, the sender's shutdown included
}

RefPtr<ZT::ScheduledTask> SxChannel::getHeartbeatTask() const {
    return _heartbeatTask;
}

bool SxChannel::initWithConfig(const Config& config) {
    if (_senderStarted.load()) {
        return false;
    }
    _config = config;
    if (!initSender()) {
        return false;
    }
    return _config.sendOnly || initReceiver();
}

bool SxChannel::initSender() {
    // A repeated call reports success without starting twice. The flag is set even when there is
    // no sender, so that a receive-only channel also counts as started and can be shut down.
    if (_senderStarted.exchange(true)) {
        return true;
    }
    RefPtr<Sender> sender = _config.sender;
    if (sender.isNull()) {
        return true;
    }
    if (sender->useQueuedSend() && _sendQueue == nullptr) {
        _sendQueue.reset(new SxChannelQueue());
    }
    sender->setDropHandler([this] { _handleDrop(); });
    if (!sender->initSender(_config.senderPath)) {
        return false;
    }
    if (_config.heartbeat) {
        _initHeartbeat();
    }
    return true;
}

bool SxChannel::initReceiver() {
    // No path clears this flag, shutdown included, so the receiver is started at most once per
    // channel.
    if (_receiverStarted) {
        return false;
    }
    _receiverStarted = true;
    RefPtr<Receiver> receiver = _config.receiver;
    if (receiver.isNull()) {
        return false;
    }
    if (!receiver->initReceiver(_config.receiverPath)) {
        if (!_config.sender.isNull()) {
            _config.sender->shutdownSender();
        }
        return false;
    }
    receiver->setHandler([this](const std::string& payload) { _handleReceive(payload); });
    receiver->setRawHandler(
        [this](const char* data, size_t length) { _handleRawRecieve(data, length); });
    receiver->setDropHandler([this] { _handleDrop(); });
    if (!receiver->needsBlockingWait()) {
        return false;  // every receiver of this platform waits on its own thread
    }
    _receiveThread.reset(new SxThread([this] { _receiveWait(); }));
    return _receiveThread->isStarted();
}

void SxChannel::shutdown() {
    _shutdownInner(true);
}

void SxChannel::send(const Serializable& object) {
    std::string text;
    try {
        text = object.toJson();
    } catch (...) {
        return;
    }
    send(text, ePayloadMessage);
}

void SxChannel::send(const std::string& payload, ePayloadType type) {
    RefPtr<Sender> sender = _config.sender;
    if (!_senderStarted.load() || sender.isNull()) {
        return;
    }
    if (sender->useQueuedSend() && _sendQueue != nullptr) {
        // The direct write is refused while an action is queued or running, so it cannot overtake
        // an earlier queued frame. It may use payload by reference because it ends before this
        // call returns.
        if (_sendQueue->runIfIdle([&] {
                return sender->trySendNow(payload.data(), static_cast<int64_t>(payload.size()),
                                          type);
            })) {
            return;
        }
        // Copies payload, since the caller's string may be gone when the worker runs this, and
        // holds a reference to the sender.
        _sendQueue->submitAction([sender, payload, type] {
            sender->send(payload.data(), static_cast<int64_t>(payload.size()), type);
        });
    } else {
        sender->send(payload.data(), static_cast<int64_t>(payload.size()), type);
    }
}

void SxChannel::send(const RefPtr<SxScopedBuffer>& buffer, ePayloadType type) {
    RefPtr<Sender> sender = _config.sender;
    if (buffer.isNull() || !_senderStarted.load() || sender.isNull()) {
        return;
    }
    if (sender->useQueuedSend() && _sendQueue != nullptr) {
        if (_sendQueue->runIfIdle([&] {
                return sender->trySendNow(buffer->getBuffer(),
                                          static_cast<int64_t>(buffer->getBufferSize()), type);
            })) {
            return;
        }
        // Keeps a reference to the buffer instead of copying its bytes, so a change made before
        // the worker gets here would be sent.
        _sendQueue->submitAction([sender, buffer, type] {
            sender->send(buffer->getBuffer(), static_cast<int64_t>(buffer->getBufferSize()), type);
        });
    } else {
        sender->send(buffer->getBuffer(), static_cast<int64_t>(buffer->getBufferSize()), type);
    }
}

int SxChannel::addHandler(MessageHandler handler) {
    return _handlers->add(_handlers->messages, std::move(handler));
}

int SxChannel::addRawHandler(RawHandler handler) {
    return _handlers->add(_handlers->raws, std::move(handler));
}

int SxChannel::addConnectionDropHandler(DropHandler handler) {
    return _handlers->add(_handlers->drops, std::move(handler));
}

void SxChannel::removeHandler(int id) {
    _handlers->remove(id);
}

void SxChannel::_receiveWait() {
    // The receiver stays alive for the wait even if the channel goes during it.
    RefPtr<Receiver> receiver = _config.receiver;
    receiver->waitOnMessages();
}

void SxChannel::_handleReceive(const std::string& payload) {
    Msg message;
    if (!ZT::ParseJsonObject(payload, message)) {
        return;  // undecodable messages are dropped without notice
    }
    // A local reference keeps the table alive if a handler releases the channel, so nothing after
    // the offer may use a member.
    std::shared_ptr<Handlers> handlers = _handlers;
    handlers->offer(handlers->messages, static_cast<const Msg&>(message));
}

void SxChannel::_handleRawRecieve(const char* data, size_t length) {
    std::shared_ptr<Handlers> handlers = _handlers;
    handlers->offer(handlers->raws, data, length);
}

void SxChannel::_handleDrop() {
    // Sender and receiver may both notice the break, on two threads: one of them wins.
    std::shared_ptr<Handlers> handlers = _handlers;
    // No join here, as this can run on the receive thread itself; that thread is left for the
    // destructor. The drop handlers run after the shutdown and through the local table only, so
    // one of them may release the channel.
    if (!_shutdownInner(false)) {
        return;
    }
    handlers->offer(handlers->drops);
}

bool SxChannel::_shutdownInner(bool join) {
    if (!_senderStarted.exchange(false)) {
        return false;
    }
    RefPtr<Sender> sender = _config.sender;
    if (!sender.isNull()) {
        if (!_heartbeatTask.isNull()) {
            _heartbeatTask->markForRemoval();
            _heartbeatTask.reset();
        }
        // Comes before the queued close: the worker may be stuck in a send, and the close could
        // not run until that send gave up.
        sender->interruptSend();
        if (sender->useQueuedSend() && _sendQueue != nullptr) {
            _sendQueue->submitAction([sender] { sender->shutdownSender(); });
        } else {
            sender->shutdownSender();
        }
    }
    RefPtr<Receiver> receiver = _config.receiver;
    if (!receiver.isNull()) {
        receiver->shutdownReceiver();
        // A handler that shuts the channel down is on this thread, and joining itself would never
        // return; the destructor then joins or detaches.
        if (join && _receiveThread != nullptr && !_receiveThread->isCurrent()) {
            _receiveThread->join();
            _receiveThread.reset();
        }
    }
    return true;
}

void SxChannel::_initHeartbeat() {
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    // Once per job manager: adding the strand again would add a thread each time.
    static std::atomic<ZT::JobManager*> s_didAddHeartbeatStrand{nullptr};
    // The exchange returns the previous manager: null the first time, so the strand is added; the
    // same address for a second channel, so it is not.
    if (s_didAddHeartbeatStrand.exchange(&jobs) != &jobs) {
        jobs.addStrandToPool(kHeartbeatPool, kHeartbeatStrand, 1);
    }
    RefPtr<ZT::ScheduledTask> task(
        new ZT::PeriodicTask(kHeartbeatSeconds, kHeartbeatStrand, kHeartbeatPool, kHeartbeatTaskName));
    RefPtr<ZT::ResourceHolder<SxChannel>> holder = _selfHolder;
    // Captures the holder and not the channel, so the task does not keep the channel alive; the
    // null check covers a run after the destructor called remove.
    task->runFunction = [holder](ZT::ScheduledTask*) {
        RefPtr<ZT::ResourceHolder<SxChannel>::ResourceWrapper> lease = holder->getResource();
        if (SxChannel* channel = lease->get()) {
            channel->send(Msg("heartbeat"));
        }
        return true;
    };
    _heartbeatTask = task;
    (_heartbeatScheduler != nullptr ? *_heartbeatScheduler : jobs).scheduleTask(task);
}

// ---- SxChannelQueue ----------------------------------------------------------------------------

struct SxChannelQueue::State {
    ZT::Mutex mutex{true};
    ZT::CondVar wake;
    std::deque<Action> actions;
    bool stop = false;
    bool running = false;  // an action taken from the queue has not finished

    void run() {
        // Writes to a pipe whose reader went away fail with EPIPE on this thread; the signal
        // that comes with them stays pending here and is consumed by the writer.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (;;) {
            // Declared inside the loop so that what an action holds, such as a sender or a buffer,
            // is released after each pass and outside the lock.
            Action action;
            {
                ZT::ScopedLock lock(mutex);
                running = false;
                if (!actions.empty()) {
                    action = std::move(actions.front());
                    actions.pop_front();
                    running = true;
                } else if (stop) {
                    return;
                } else {
                    wake.reset();  // under the lock that submissions signal under
                }
            }
            if (!action) {
                wake.wait();
                continue;
            }
            try {
                // Runs without the lock, so submitters do not wait for a slow write; an exception
                // is swallowed to keep the loop going for later actions.
                action();
            } catch (...) {
            }
        }
    }
};

SxChannelQueue::SxChannelQueue() : _state(std::make_shared<State>()) {
    // The thread captures the state and not the queue, so a worker detached by the destructor can
    // go on after the queue is gone.
    std::shared_ptr<State> state = _state;
    _worker.reset(new SxThread([state] { state->run(); }));
}

SxChannelQueue::~SxChannelQueue() {
    {
        ZT::ScopedLock lock(_state->mutex);
        _state->stop = true;
        _state->wake.signal();
    }
    // The queue can be destroyed by one of its own actions, for example a send whose drop handler
    // releases the channel; joining would then wait for itself.
    if (_worker->isCurrent()) {
        _worker->detach();  // the loop finishes the queue and ends on its own
    } else {
        _worker->join();
    }
}

void SxChannelQueue::submitAction(Action action) {
    ZT::ScopedLock lock(_state->mutex);
    _state->actions.push_back(std::move(action));
    _state->wake.signal();
}

bool SxChannelQueue::runIfIdle(const std::function<bool()>& attempt) {
    ZT::ScopedLock lock(_state->mutex);
    if (_state->stop || _state->running || !_state->actions.empty()) {
        return false;
    }
    try {
        // The lock is held for the whole attempt: the worker cannot take an action and submitters
        // block, so a long attempt would stall both.
        return attempt();
    } catch (...) {
        return false;
    }
}

bool SxChannelQueue::isCurrent() const {
    return _worker->isCurrent();
}

// ---- SxChannelFactory --------------------------------------------------------------------------

bool SxChannelFactory::CreateChannel(RefPtr<SxChannel>& channel) {
    channel = RefPtr<SxChannel>(new SxChannel());
    return !channel.isNull();
}

}  // namespace SX_2_3
