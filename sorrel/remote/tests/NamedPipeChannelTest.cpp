/*
 * Tests a channel over named pipes, first with the test holding the other end and then with a
 * separate peer process. Outgoing payloads are framed as length|type:payload and written either
 * directly by send or through a queue; incoming bytes are parsed and handed to an Inbox. The Inbox
 * also counts drops, the channel's report that the link was lost. The rule checked throughout is
 * that a lost link gives one drop, while a shutdown asked for by this side gives none. Handlers
 * and queued writes run beside the test, so results are awaited with eventually before they are
 * compared.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/FdIo.h"
#include "foundation/json/GetJsonType.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxChannelNamedPipe.h"
#include "sorrel/remote/tests/ChannelTestSupport.h"
#include "testing/FifoPair.h"
#include "testing/RunProgram.h"

namespace SX_2_3 {
namespace {

using test::eventually;
using test::Inbox;
using test::makeChannel;
using test::numbered;
using Timeouts = SxChannelNamedPipeSender::Timeouts;

// Reads a descriptor until its writer closes.
std::string readToEnd(int fd) {
    std::string all;
    char chunk[65536];
    for (;;) {
        // The wait comes before the read because a non-blocking read of a FIFO that no writer has
        // opened yet returns 0, just like the end of input. Bounding the wait costs nothing: after
        // a time-out the read gives EAGAIN and the loop goes round again.
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, 30000);
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            all.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Reached at the end of input and on a real error alike; the caller gets what was read
            // so far.
            return all;
        }
    }
}

// Opens the write end once the channel's receiver has the FIFO open.
int openWriter(const std::string& path) {
    // Opening a FIFO for writing without blocking fails until someone has it open for reading,
    // hence the retries. If no reader turns up in time, the result stays -1 and the caller has to
    // check it.
    int fd = -1;
    eventually([&] {
        fd = OpenOwnFifo(path, O_WRONLY, nullptr);
        return fd != -1;
    });
    if (fd != -1) {
        fcntl(fd, F_SETFL, 0);  // blocking writes
    }
    return fd;
}

// A payload as the FIFO carries it.
std::string frame(const std::string& payload, int type) {
    // For example, "after" with type 1 becomes "5|1:after".
    return std::to_string(payload.size()) + "|" + std::to_string(type) + ":" + payload;
}

// lstat makes a dangling symbolic link count as existing, since the question is whether the name
// is still there.
bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class NamedPipeChannelTest : public ::testing::Test {
  protected:
    ZT::test::FifoPair pair;
};

TEST_F(NamedPipeChannelTest, SendsQueuedBeforeShutdownArriveBeforeTheFifoIsRemoved) {
    ASSERT_TRUE(pair.isValid());
    // Opened non-blocking so that the call returns although no writer exists yet. From here on the
    // sender can open its end.
    const int reader = open(pair.toPeer().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(reader, -1);
    RefPtr<SxChannel> channel = makeChannel(pair.toPeer(), "");
    channel->send(SxChannel::Msg("one"));
    channel->send(std::string("a:b|c"), SxChannel::ePayloadRaw);
    channel->send(std::string(), SxChannel::ePayloadRaw);
    channel->shutdown();
    // Once the channel is released its queued frames are in the pipe, so the test can read them
    // afterwards. They are far smaller than a pipe's capacity and need no reader in the meantime.
    channel.reset();
    // The message has 16 bytes, counting the line breaks and the tab. The empty payload still
    // makes a frame of its own, "0|1:".
    EXPECT_EQ(readToEnd(reader), "16|0:{\n\t\"a\" : \"one\"\n}5|1:a:b|c0|1:");
    close(reader);
    // The sender removes the FIFO that it had open once the queue is written.
    EXPECT_FALSE(exists(pair.toPeer()));
}

// Once the FIFO is open and nothing waits in the queue, a small frame is written before send
// returns: the round trip of a message is one write and one read, with no hand-over.
TEST_F(NamedPipeChannelTest, SmallFrameToAnOpenIdleLinkIsInTheFifoWhenSendReturns) {
    ASSERT_TRUE(pair.isValid());
    const int reader = open(pair.toPeer().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(reader, -1);
    RefPtr<SxChannel> channel = makeChannel(pair.toPeer(), "");
    // Reads whatever has arrived; with `wait`, until `size` bytes have.
    std::string got;
    // Takes at most the bytes of one frame, so those of the next stay in the pipe. Without waiting
    // it makes a single attempt. A short result is marked, so that it cannot equal the expected
    // frame by accident.
    const auto readUpTo = [&](size_t size, bool wait) {
        const auto readNow = [&] {
            char chunk[256];
            const ssize_t n = read(reader, chunk, std::min(sizeof chunk, size - got.size()));
            if (n > 0) {
                got.append(chunk, static_cast<size_t>(n));
            }
            return got.size() >= size;
        };
        const bool whole = wait ? eventually(readNow) : readNow();
        std::string taken;
        // Leaves got empty for the next frame, whether or not this one was whole.
        taken.swap(got);
        return whole ? taken : taken + " (incomplete)";
    };
    channel->send(SxChannel::Msg("opens"));  // the queue opens the FIFO
    const std::string first = frame("{\n\t\"a\" : \"opens\"\n}", 0);
    ASSERT_EQ(readUpTo(first.size(), true), first);
    // Each frame is looked for as soon as send returns; one that took the queue (its thread may
    // still be finishing an earlier send) is read when it comes, and all arrive in order.
    int atOnce = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string payload = "small " + std::to_string(i);
        const std::string expected = frame(payload, 1);
        channel->send(payload, SxChannel::ePayloadRaw);
        std::string now = readUpTo(expected.size(), false);
        if (now == expected) {
            ++atOnce;
            continue;
        }
        // Puts back the bytes that were already read, without the marker, so the waiting read goes
        // on from there. If nothing had arrived, this is an empty string.
        got = now.substr(0, now.find(" (incomplete)"));
        ASSERT_EQ(readUpTo(expected.size(), true), expected) << "frame " << i;
    }
    // Through the queue alone, a frame is almost never there before the queue's thread wakes.
    EXPECT_GE(atOnce, 30);
    // With PIPE_BUF at 4096, as on Linux, the header "4096|1:" brings the frame to 4103 bytes. A
    // write of that size is no longer all or nothing, so it could stop halfway on a full pipe.
    const std::string big(PIPE_BUF, 'b');  // more than one atomic write: through the queue
    // A large frame, then small ones: they keep their order behind it.
    channel->send(big, SxChannel::ePayloadRaw);
    channel->send(std::string("after"), SxChannel::ePayloadRaw);
    channel->send(SxChannel::Msg("last"));
    channel->shutdown();
    channel.reset();
    fcntl(reader, F_SETFL, 0);
    EXPECT_EQ(readToEnd(reader),
              frame(big, 1) + frame("after", 1) + frame("{\n\t\"a\" : \"last\"\n}", 0));
    close(reader);
}

// The direct write happens on the caller's thread, which does not block SIGPIPE: a reader that
// went away is one drop, and this process lives on.
TEST_F(NamedPipeChannelTest, SmallFrameAfterTheReaderLeftIsADropNotASignal) {
    ASSERT_TRUE(pair.isValid());
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The mask is inherited and may have SIGPIPE blocked. Then a signal raised by the write would
    // not be delivered, and the test would miss its effect.
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr), 0);
    const int reader = open(pair.toPeer().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(reader, -1);
    Inbox inbox;
    RefPtr<SxChannel> channel = makeChannel(pair.toPeer(), "", Timeouts(), &inbox);
    channel->send(SxChannel::Msg("opens"));
    // The bytes of the first message show that the sender has its end open. If the reader closed
    // earlier, the channel would still be waiting for a reader, which is a different case.
    ASSERT_TRUE(eventually([&] {
        pollfd ready{reader, POLLIN, 0};
        return poll(&ready, 1, 0) == 1;
    }));
    close(reader);
    // Several sends find the reader gone, but they all concern the same lost link and must add up
    // to one drop.
    for (int i = 0; i < 5; ++i) {
        channel->send(std::string("into nothing"), SxChannel::ePayloadRaw);
    }
    ASSERT_TRUE(eventually([&] { return inbox.drops.load() == 1; }));
    channel.reset();
    // Counted again after the release, since shutting down a dropped channel must not report it a
    // second time.
    EXPECT_EQ(inbox.drops.load(), 1);
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    // The process being alive shows that no signal was delivered with its default action; this
    // shows that none was left pending either.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(NamedPipeChannelTest, WithoutReaderShutdownEndsTheWaitAndTheTimeOutIsADrop) {
    ASSERT_TRUE(pair.isValid());
    {
        // The default time-out is long: the shutdown alone ends the wait.
        Inbox inbox;
        RefPtr<SxChannel> channel = makeChannel(pair.toPeer(), "", Timeouts(), &inbox);
        channel->send(SxChannel::Msg("nobody reads"));
        // The sender is still waiting for someone to open the FIFO for reading. Releasing the
        // channel has to end that wait, and as this side asked for it, no drop is counted.
        channel.reset();
        EXPECT_EQ(inbox.drops.load(), 0);
    }
    Inbox inbox;
    Timeouts shortOpen;
    // Short enough for the wait for a reader to run out during the test, which counts as a lost
    // link.
    shortOpen.openMs = 50;
    RefPtr<SxChannel> channel = makeChannel(pair.toPeer(), "", shortOpen, &inbox);
    channel->send(SxChannel::Msg("nobody reads"));
    ASSERT_TRUE(eventually([&] { return inbox.drops.load() == 1; }));
    // A send after the drop must neither start another wait nor add a second drop.
    channel->send(SxChannel::Msg("after the drop"));
    channel.reset();
    EXPECT_EQ(inbox.drops.load(), 1);
    EXPECT_TRUE(exists(pair.toPeer()));  // never opened, so never removed
}

struct StreamCase {
    const char* name;
    std::string stream;
    // The Inbox writes a message as "m:action:n:text" and a raw block as "r:bytes", so
    // {"a":"m","n":1,"text":""} turns into "m:m:1:".
    std::vector<std::string> delivered;
};

// In "3|1:abc12:ab" the first frame is whole and is delivered. What follows starts a header whose
// colon comes before a bar, and that ends the link. The other two broken streams fail in their
// first header and deliver nothing.
const StreamCase kStreamCases[] = {
    {"EndOfInputAfterFramesIsADrop",
     "25|0:{\"a\":\"m\",\"n\":1,\"text\":\"\"}3|1:x|y",
     {"m:m:1:", "r:x|y"}},
    {"BrokenHeaderIsADrop", "3|1:abc12:ab", {"r:abc"}},
    {"HeaderWithoutColonIsADrop", std::string(64, '1'), {}},
    {"LengthAboveTheLimitIsADrop", "999999999999|1:", {}},
};

class ReceivedStreamTest : public NamedPipeChannelTest,
                           public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ReceivedStreamTest, DeliversWhatCameWholeThenDropsOnce) {
    ASSERT_TRUE(pair.isValid());
    Inbox inbox;
    RefPtr<SxChannel> channel = makeChannel("", pair.fromPeer(), Timeouts(), &inbox);
    // The channel has to exist by now, because the write end can be opened only while its receiver
    // has the FIFO open.
    const int writer = openWriter(pair.fromPeer());
    ASSERT_NE(writer, -1);
    ASSERT_TRUE(ZT::WriteFully(writer, GetParam().stream));
    // Closing gives the receiver its end of input. In the broken cases the header is a reason for
    // a drop as well, and the two together must still count as one.
    close(writer);
    ASSERT_TRUE(eventually([&] { return inbox.drops.load() == 1; }));
    EXPECT_EQ(inbox.items(), GetParam().delivered);
    channel.reset();
    // Releasing the channel after the drop must not count another.
    EXPECT_EQ(inbox.drops.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReceivedStreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NamedPipeChannelTest, ShutdownEndsAReceiverWaitingWithoutTraffic) {
    ASSERT_TRUE(pair.isValid());
    Inbox inbox;
    RefPtr<SxChannel> channel = makeChannel("", pair.fromPeer(), Timeouts(), &inbox);
    const int writer = openWriter(pair.fromPeer());  // a writer that never writes
    channel->shutdown();
    channel.reset();
    // Closed only after the channel is gone. If it closed earlier, the receiver could see the end
    // of input and count a drop that has nothing to do with the shutdown.
    close(writer);
    EXPECT_EQ(inbox.drops.load(), 0);
}

// What the far end names that is not a FIFO of ours: refused untouched, in either direction.
enum class Impostor { RegularFile, SymbolicLink, OtherUsersFifo };
struct ImpostorCase {
    const char* name;
    Impostor kind;
    // Decides whether the path is given to the channel as its FIFO to write or as its FIFO to
    // read.
    bool asSender;
};

const ImpostorCase kImpostorCases[] = {
    {"RegularFileToWrite", Impostor::RegularFile, true},
    {"RegularFileToRead", Impostor::RegularFile, false},
    {"SymbolicLinkToWrite", Impostor::SymbolicLink, true},
    {"SymbolicLinkToRead", Impostor::SymbolicLink, false},
    {"OtherUsersFifoToWrite", Impostor::OtherUsersFifo, true},
    {"OtherUsersFifoToRead", Impostor::OtherUsersFifo, false},
};

class ImpostorTest : public NamedPipeChannelTest,
                     public ::testing::WithParamInterface<ImpostorCase> {};

TEST_P(ImpostorTest, IsRefusedAsADropAndKept) {
    ASSERT_TRUE(pair.isValid());
    const ImpostorCase& c = GetParam();
    const std::string path = pair.path("named");
    switch (c.kind) {
        case Impostor::RegularFile:
            // The temporary stream is closed at the end of this statement, so the text is in the
            // file before the channel sees the path.
            std::ofstream(path) << "keep me";
            break;
        case Impostor::SymbolicLink:
            // The link leads to a usable FIFO of our own, so a refusal can only be due to the link
            // itself.
            ASSERT_EQ(symlink(pair.toPeer().c_str(), path.c_str()), 0);
            break;
        case Impostor::OtherUsersFifo:
            if (geteuid() != 0) {
                GTEST_SKIP() << "needs root to give a FIFO to another user (CI runs as root)";
            }
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            // Changing the owner needs root, hence the skip above. Root also passes the ordinary
            // permission checks, so the refusal has to come from looking at the owner.
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            break;
    }
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    // A reader on the other user's FIFO, so that a write end could be opened at all.
    const int otherReader = c.kind == Impostor::OtherUsersFifo && c.asSender
                                ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                : -1;

    Inbox inbox;
    RefPtr<SxChannel> channel = c.asSender ? makeChannel(path, "", Timeouts(), &inbox)
                                           : makeChannel("", path, Timeouts(), &inbox);
    channel->send(SxChannel::Msg("payload"));
    ASSERT_TRUE(eventually([&] { return inbox.drops.load() == 1; }));
    channel.reset();
    EXPECT_EQ(inbox.drops.load(), 1);

    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // The same inode and size show that the file was not replaced, truncated or extended. A check
    // by name alone would miss a file that was removed and created again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    if (c.kind == Impostor::RegularFile) {
        EXPECT_EQ(fileText(path), "keep me");
    }
    if (otherReader != -1) {
        char byte;
        // The reader is non-blocking, and a FIFO with no writer and no data reads as 0. A byte
        // that had been written would make this 1.
        EXPECT_EQ(read(otherReader, &byte, 1), 0) << "nothing was written";
        close(otherReader);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ImpostorTest, ::testing::ValuesIn(kImpostorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- across processes --------------------------------------------------------------------------

class PeerChannelTest : public NamedPipeChannelTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pair.isValid());
        // The peer gets the two FIFOs of the pair, and the test's channel uses the same two,
        // writing to toPeer and reading from fromPeer.
        peer.reset(new ZT::test::ChildProgram({TARNBY_CHANNEL_PEER, pair.toPeer(), pair.fromPeer()}));
        ASSERT_TRUE(peer->start());
        // Waiting for this line keeps the time the program needs to start out of the channel's own
        // time-outs.
        ASSERT_TRUE(peer->waitForOutput("ready"));
    }
    // Called by each test and not by SetUp, so that a test can choose its own time-outs.
    void connect(const Timeouts& timeouts = Timeouts()) {
        channel = makeChannel(pair.toPeer(), pair.fromPeer(), timeouts, &inbox);
    }

    std::unique_ptr<ZT::test::ChildProgram> peer;
    Inbox inbox;
    // Declared last and so destroyed first. The channel reports into the inbox, which has to
    // outlive it.
    RefPtr<SxChannel> channel;
};

TEST_F(PeerChannelTest, MessagesAndRawBlocksComeBackInOrder) {
    connect();
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        // The texts are full of separators and the raw blocks begin like a frame header, so a
        // parser that searched payloads for headers would go wrong here. The sizes grow with i,
        // the last raw block having 4 + 199 * 101 + 1 + 3 = 20107 bytes, so small frames and ones
        // above PIPE_BUF alternate and must still keep their order.
        const std::string text = "x:" + std::to_string(i) + "|y" + std::string(i * 37, ':');
        channel->send(numbered("echo", i, text));
        expected.push_back("m:echo:" + std::to_string(i) + ":" + text);
        // The zero byte is appended as a char, because inside a literal it would end the string
        // there.
        const std::string raw = std::string("3|1:") + std::string(i * 101, '|') + '\0' + "end";
        channel->send(raw, SxChannel::ePayloadRaw);
        expected.push_back("r:" + raw);
    }
    ASSERT_TRUE(eventually([&] { return inbox.size() == expected.size(); }));
    EXPECT_EQ(inbox.items(), expected);
    EXPECT_EQ(inbox.drops.load(), 0);
}

TEST_F(PeerChannelTest, SixtyFourMebibyteBlockMakesTheRoundTripWhole) {
    connect();
    std::string block(64u * 1024 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i) {
        // The value depends on the position, so that lost, repeated or exchanged pieces show up in
        // the comparison.
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    // The handler can run on a thread of the channel while the test reads the results, hence the
    // atomics.
    std::atomic<bool> same{false};
    std::atomic<size_t> size{0};
    channel->addRawHandler([&](const char* data, size_t length) {
        size = length;
        same = length == block.size() && std::memcmp(data, block.data(), length) == 0;
        return true;
    });
    // The inbox registered first: take it out so that the block is compared, not copied.
    channel->removeHandler(2);
    channel->send(block, SxChannel::ePayloadRaw);
    // Sent after the block, and the peer answers in order. Its return therefore means that the
    // block has come back too, and it is the one item the inbox receives.
    channel->send(numbered("echo", 1));
    ASSERT_TRUE(eventually([&] { return inbox.size() == 1; }, 120000));
    EXPECT_EQ(size.load(), block.size());
    EXPECT_TRUE(same.load());
}

TEST_F(PeerChannelTest, PeerKilledMidStreamIsOneDropAndThisProcessLivesOn) {
    connect();
    channel->send(numbered("echo", 1));
    // One finished round trip proves that both directions are open before the peer is killed.
    ASSERT_TRUE(eventually([&] { return inbox.size() == 1; }));
    const std::string block(1024 * 1024, 'k');
    for (int i = 0; i < 4; ++i) {
        channel->send(block, SxChannel::ePayloadRaw);
    }
    ASSERT_TRUE(peer->signal(SIGKILL));
    for (int i = 0; i < 16; ++i) {
        channel->send(block, SxChannel::ePayloadRaw);  // into a pipe without reader: EPIPE
    }
    // The kill breaks both directions, with EPIPE for the writer and the end of input for the
    // reader. Whichever notices first, there is one drop.
    ASSERT_TRUE(eventually([&] { return inbox.drops.load() == 1; }));
    EXPECT_FALSE(channel->isSenderStarted());
    // Sending on a dropped channel has to be harmless, and the count below must stay as it is.
    channel->send(block, SxChannel::ePayloadRaw);
    channel.reset();
    EXPECT_EQ(inbox.drops.load(), 1);
    EXPECT_EQ(peer->wait().signal, SIGKILL);
}

TEST_F(PeerChannelTest, PeerThatExitsAfterItWroteIsADrop) {
    connect();
    // A hang-up is seen only once the peer had its end open, that is once it sent something.
    channel->send(numbered("echo", 1));
    ASSERT_TRUE(eventually([&] { return inbox.size() == 1; }));
    SxChannel::Msg exit("exit");
    exit.int32("status", 3);
    channel->send(exit);
    ASSERT_TRUE(eventually([&] { return inbox.drops.load() == 1; }));
    // Exit status 3 is the one asked for, so the peer left because of the message and did not
    // crash.
    EXPECT_TRUE(peer->wait().exited(3));
    channel.reset();
    EXPECT_EQ(inbox.drops.load(), 1);
}

TEST_F(PeerChannelTest, PeerThatStopsReadingHoldsNeitherShutdownNorSendsForEver) {
    Timeouts timeouts;
    timeouts.interruptedWriteStallMs = 100;
    connect(timeouts);
    channel->send(SxChannel::Msg("stop-reading"));
    // The answer confirms that the peer has stopped reading. Without this wait it might still take
    // some of the blocks below.
    ASSERT_TRUE(eventually([&] { return inbox.size() == 1; }));
    EXPECT_EQ(inbox.items()[0], "m:stopped-reading:-1:");
    const std::string block(1024 * 1024, 's');
    for (int i = 0; i < 8; ++i) {
        // These calls have to return although nobody empties the pipe; what does not fit waits in
        // the queue.
        channel->send(block, SxChannel::ePayloadRaw);  // far more than the pipe holds
    }
    channel->shutdown();
    // The queue can never be written out, so the release has to give up the stalled write instead
    // of waiting for the peer.
    channel.reset();
    // There is no value to compare: the test passes by getting here, and a failure would show as a
    // hang.
    SUCCEED();
}

}  // namespace
}  // namespace SX_2_3
