#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "foundation/FdIo.h"

namespace {

// More than a pipe holds: the writer is cut short many times while the reader drains it.
TEST(FdIo, MovesEveryByteThroughShortWritesAndReads) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 131 % 251);
    }
    bool wrote = false;
    std::thread writer([&] {
        wrote = ZT::WriteFully(fds[1], sent);
        ::close(fds[1]);
    });
    std::string received(sent.size(), '\0');
    EXPECT_TRUE(ZT::ReadFully(fds[0], &received[0], received.size()));
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(received, sent);

    // The writer is gone: asking for one more byte meets the end of the pipe.
    char extra = 0;
    EXPECT_FALSE(ZT::ReadFully(fds[0], &extra, 1));
    ::close(fds[0]);
}

TEST(FdIo, ReportsErrorsAndAnEmptyRequestIsDone) {
    char byte = 'x';
    EXPECT_FALSE(ZT::WriteFully(-1, &byte, 1));
    EXPECT_FALSE(ZT::ReadFully(-1, &byte, 1));
    EXPECT_TRUE(ZT::WriteFully(-1, &byte, 0));
    EXPECT_TRUE(ZT::ReadFully(-1, &byte, 0));
}

}  // namespace
