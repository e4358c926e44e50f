/*
 * Runs SendFileMessageJob against real files under the test root and reads the results back from a
 * RecordingWriter. Most tests play the job manager's part themselves: they call executeJob, which
 * writes the answer, and then a completion callback, which may close the message. The last test
 * hands the job to the real JobManager and waits for the answer to be sent. Failures to serve a
 * file show up as a status on the writer, not as a failed job.
 */
#include "messaging/MessageJob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "foundation/JobManager.h"
#include "testing/RecordingWriter.h"
#include "testing/TestRoot.h"

using ZT::SendFileMessageJob;
using ZT::test::RecordingWriter;

namespace {

std::string makeFile(const std::string& name, const std::string& content) {
    const std::string path = ZT::test::TestRoot::makeFolder("files") + "/" + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a job opens the path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

struct FileCase {
    const char* name;
    std::string content;
    int64_t first;  // -1: no range
    int64_t last;
    const char* mimeType;
    ZT::EServerError status;
    std::string body;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class SendFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SendFile, WritesTheFileOrItsRange) {
    const FileCase& c = GetParam();
    const std::string path = makeFile(c.name, c.content);
    RefPtr<RecordingWriter> writer(new RecordingWriter());
    // With -1 the writer is left without a requested range, and c.last is not used.
    if (c.first != -1) {
        writer->setRequestedRange(c.first, c.last);
    }
    RefPtr<SendFileMessageJob> job(new SendFileMessageJob(writer, true, path, true));
    EXPECT_STREQ(job->getJobIdentifier(), "job.message.file");
    EXPECT_EQ(job->executeJob(), ZT::eJobSuccess);
    // The close is tied to the callback, so the count of one is checked only after it has run.
    job->onComplete();
    EXPECT_EQ(writer->closeCount(), 1);
    EXPECT_EQ(writer->record()->mimeType, c.mimeType);
    EXPECT_EQ(writer->status(), c.status);
    EXPECT_EQ(writer->body(), c.body);
}

const std::string kLong(1300, 'z');

// Both range ends are inclusive: 2 to 5 of "0123456789" gives "2345", and 500 to 1299 gives the
// last 800 bytes of kLong. A range running past the end, 2 to 9 of four bytes, still writes the
// available "23" but with status 400. A reversed range gives 400 and no body. Status 0 is what the
// writer holds when the file was served normally.
INSTANTIATE_TEST_SUITE_P(
    Table, SendFile,
    ::testing::Values(FileCase{"style.less", "a{}", -1, -1, "text/css", 0, "a{}"},
                      FileCase{"noextension", "plain", -1, -1, "", 0, "plain"},
                      FileCase{"page.HTML", "<p>", -1, -1, "text/plain", 0, "<p>"},
                      FileCase{"big.js", kLong, -1, -1, "application/x-javascript", 0, kLong},
                      FileCase{"range.txt", "0123456789", 2, 5, "text/plain", 0, "2345"},
                      FileCase{"span.txt", kLong, 500, 1299, "text/plain", 0, kLong.substr(500)},
                      FileCase{"short.txt", "0123", 2, 9, "text/plain", 400, "23"},
                      FileCase{"reversed.txt", "0123", 3, 1, "text/plain", 400, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SendFileMessageJob, MissingFileIs404AndTheMessageStillCloses) {
    RefPtr<RecordingWriter> writer(new RecordingWriter());
    RefPtr<SendFileMessageJob> job(
        new SendFileMessageJob(writer, true, ZT::test::TestRoot::path() + "/no/such.file", false));
    EXPECT_EQ(job->executeJob(), ZT::eJobSuccess);
    // The job itself reported success, yet onFailed must close the message too, so that a client
    // is not left waiting whichever callback runs.
    job->onFailed();
    EXPECT_EQ(writer->status(), 404);
    EXPECT_EQ(writer->closeCount(), 1);
}

TEST(SendFileMessageJob, SizeLimitIsOneHundredMebibytes) {
    const std::string folder = ZT::test::TestRoot::makeFolder("sizes");
    const std::string atLimit = folder + "/at.bin";
    const std::string overLimit = folder + "/over.bin";
    // Sparse files: the size is what counts.
    std::ofstream(atLimit).close();
    std::ofstream(overLimit).close();
    // truncate extends the empty files without writing data, and the added bytes read back as
    // zeros.
    ASSERT_EQ(::truncate(atLimit.c_str(), SendFileMessageJob::kMaxFileBytes), 0);
    ASSERT_EQ(::truncate(overLimit.c_str(), SendFileMessageJob::kMaxFileBytes + 1), 0);

    RefPtr<RecordingWriter> over(new RecordingWriter());
    SendFileMessageJob(over, false, overLimit, false).executeJob();
    EXPECT_EQ(over->status(), 500);
    EXPECT_EQ(over->body(), "");

    // At the limit the file is served; a range keeps the test small.
    RefPtr<RecordingWriter> at(new RecordingWriter());
    // Inclusive ends make this the last four bytes of the file, hence the four NULs expected
    // below, while the provided range still reports the full file size as its total.
    at->setRequestedRange(SendFileMessageJob::kMaxFileBytes - 4,
                          SendFileMessageJob::kMaxFileBytes - 1);
    SendFileMessageJob(at, false, atLimit, false).executeJob();
    EXPECT_EQ(at->status(), 0);
    EXPECT_EQ(at->body(), std::string(4, '\0'));
    int64_t first, last, total;
    ASSERT_TRUE(at->getProvidedRange(first, last, total));
    EXPECT_EQ(total, SendFileMessageJob::kMaxFileBytes);
}

TEST(MessageJob, WithoutAWriterTheJobFails) {
    SendFileMessageJob job(RefPtr<ZT::MessageWriter>(), true, "/x", false);
    EXPECT_EQ(job.executeJob(), ZT::eJobFailed);
    job.onAbort();  // nothing to close
}

TEST(MessageJob, ShouldCloseFlagDecidesTheClose) {
    const std::string path = makeFile("a.txt", "a");
    RefPtr<RecordingWriter> writer(new RecordingWriter());
    RefPtr<SendFileMessageJob> job(new SendFileMessageJob(writer, false, path, false));
    job->executeJob();
    job->onComplete();
    EXPECT_EQ(writer->closeCount(), 0);
    // The flag takes effect even after the job has executed: the same job that left the message
    // open in onComplete closes it in onAbort.
    job->setShouldCloseMessage(true);
    EXPECT_TRUE(job->getShouldCloseMessage());
    job->onAbort();
    EXPECT_EQ(writer->closeCount(), 1);
}

TEST(MessageJob, AnswersLaterFromAPoolExactlyOnce) {
    const std::string path = makeFile("later.css", "body{}");
    RefPtr<RecordingWriter> writer(new RecordingWriter());
    // The record is shared separately from the writer, so the test can still inspect it after
    // giving up its own references to the writer and the job.
    auto record = writer->record();
    RefPtr<ZT::Job> job(new SendFileMessageJob(writer, true, path, true));
    writer.reset();
    ASSERT_TRUE(ZT::JobManager::getInstance().submitJob(job, 0));
    job.reset();
    ASSERT_TRUE(RecordingWriter::waitSent(record, std::chrono::seconds(30)));
    ZT::JobManager::destroyInstance();
    // The answer is produced through the job manager rather than by a direct call, so the record
    // is read under its mutex.
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_EQ(record->sent, 1);
    EXPECT_EQ(record->body, "body{}");
    EXPECT_EQ(record->mimeType, "text/css");
}

}  // namespace
