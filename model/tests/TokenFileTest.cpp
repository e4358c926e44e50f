/*
 * Checks the token file behind Utils::SaveToken and Utils::ReadToken: one JSON object that maps a
 * name to an object of numeric ids and time stamps. A save reads the file, drops old entries under
 * the same name, adds its own and writes the result. A read returns an entry whatever its age. The
 * tests look at the file's text as well as the calls, and cover damaged files, a missing folder
 * and several processes saving together.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/json/picojson.h"
#include "model/DateTime.h"
#include "model/Utils.h"
#include "testing/TestRoot.h"

using ZTL::DateTime;
using ZTL::Utils;

namespace {

class TokenFileTest : public testing::Test {
  protected:
    // The path must start with the test root, and the assertion stops the test otherwise, before
    // anything can be written to a token file in use on the machine.
    void SetUp() override {
        path_ = Utils::TokenFilePath();
        ASSERT_EQ(path_.rfind(ZT::test::TestRoot::path(), 0), 0u) << path_;
        makeParents(path_);
    }

    static void makeParents(const std::string& file) {
        // Creates each folder above the file, outermost first: for "/a/b/f" it makes "/a" and
        // "/a/b". Starting at 1 skips the leading slash. The result of mkdir is not looked at,
        // because folders that already exist are expected.
        for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos) {
            ::mkdir(file.substr(0, pos).c_str(), 0755);
        }
    }

    std::string content() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Gives a time stamp relative to the current time, with negative seconds for the past, so the
    // age tests do not depend on the date they run.
    static std::string stampFromNow(int64_t seconds) {
        return DateTime(DateTime().GetRawGMTime() + seconds).GetISO8601String();
    }

    std::string path_;
};

}  // namespace

TEST_F(TokenFileTest, FirstSaveWritesOneLine) {
    // The stamp is far older than the allowed day, yet it is stored and can be read: the age limit
    // is not applied to the entry being saved.
    ASSERT_TRUE(Utils::SaveToken("alpha", "2023-06-09T14:05:00.000Z", 501, 86400));
    EXPECT_EQ(content(), "{\"alpha\":{\"501\":\"2023-06-09T14:05:00.000Z\"}}\n");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string out;
    EXPECT_TRUE(Utils::ReadToken("alpha", out, 501));
    EXPECT_EQ(out, "2023-06-09T14:05:00.000Z");
}

TEST_F(TokenFileTest, KeepsAndPrunesByAge) {
    const int maxAge = 86400;
    ASSERT_TRUE(Utils::SaveToken("alpha", stampFromNow(-3600), 501, maxAge));
    ASSERT_TRUE(Utils::SaveToken("alpha", stampFromNow(0), 77, maxAge));
    std::string out;
    EXPECT_TRUE(Utils::ReadToken("alpha", out, 501));  // an hour old: kept
    EXPECT_TRUE(Utils::ReadToken("alpha", out, 77));
    // Names are ordered byte by byte: "501" before "77".
    EXPECT_LT(content().find("\"501\""), content().find("\"77\""));

    // Already two days old against a limit of one, this entry stays until the next save under
    // "alpha".
    ASSERT_TRUE(Utils::SaveToken("alpha", stampFromNow(-2 * 86400), 9, maxAge));
    ASSERT_TRUE(Utils::SaveToken("beta", stampFromNow(-5 * 86400), 3, maxAge));
    // Saving under beta leaves alpha's old entry alone; reading never applies the age.
    EXPECT_TRUE(Utils::ReadToken("alpha", out, 9));
    // Triggers the pruning: id 9 is beyond the limit and goes, id 501 is an hour old and stays.
    ASSERT_TRUE(Utils::SaveToken("alpha", stampFromNow(0), 1, maxAge));
    EXPECT_FALSE(Utils::ReadToken("alpha", out, 9));  // two days old: dropped
    EXPECT_TRUE(Utils::ReadToken("alpha", out, 501));
    EXPECT_TRUE(Utils::ReadToken("beta", out, 3));

    // An age of 0 keeps nothing whose time stamp is not in the future.
    ASSERT_TRUE(Utils::SaveToken("alpha", stampFromNow(3600), -3, 0));
    EXPECT_FALSE(Utils::ReadToken("alpha", out, 501));
    EXPECT_TRUE(Utils::ReadToken("alpha", out, -3));
    ASSERT_TRUE(Utils::SaveToken("alpha", stampFromNow(0), 5, 0));
    EXPECT_TRUE(Utils::ReadToken("alpha", out, -3));  // in the future: kept
}

TEST_F(TokenFileTest, BadEntriesAndBadFiles) {
    ASSERT_TRUE(Utils::SaveToken("alpha", "not a date", 1, 86400));
    std::string out;
    EXPECT_TRUE(Utils::ReadToken("alpha", out, 1));  // read back until the next save
    EXPECT_EQ(out, "not a date");
    // A text that is not a date has no age to compare, so this save drops it. The new empty value
    // is stored without complaint, though reading it reports nothing found.
    ASSERT_TRUE(Utils::SaveToken("alpha", "", 2, 86400));
    EXPECT_FALSE(Utils::ReadToken("alpha", out, 1));  // the undated entry is dropped
    // A marker for the rest of the test: every later read fails or throws, and the last line
    // checks that none of them touched the output.
    out = "unchanged";
    EXPECT_FALSE(Utils::ReadToken("alpha", out, 2));  // empty values read as missing
    EXPECT_FALSE(Utils::ReadToken("alpha", out, 7));
    EXPECT_FALSE(Utils::ReadToken("gamma", out, 1));
    ASSERT_TRUE(Utils::SaveToken("alpha", stampFromNow(0), 3, 86400));

    std::ofstream(path_) << "this is not json";
    EXPECT_FALSE(Utils::ReadToken("alpha", out, 3));
    // Text that is not JSON at all counts as an empty file, so the save succeeds and replaces it.
    ASSERT_TRUE(Utils::SaveToken("beta", "2023-06-09T14:05:00.000Z", 4, 10));
    EXPECT_EQ(content(), "{\"beta\":{\"4\":\"2023-06-09T14:05:00.000Z\"}}\n");

    // JSON of another shape is refused and the file stays as it was.
    for (const char* shape : {"[1,2]", "{\"beta\":5}", "{\"beta\":{\"4\":7}}"}) {
        // These texts are valid JSON but not an object of objects of strings; in turn, the
        // outermost value, the name's value and the stamp are wrong. The file content is compared
        // after the save throws, to show it was not rewritten.
        std::ofstream(path_) << shape;
        EXPECT_THROW(Utils::SaveToken("beta", stampFromNow(0), 4, 10), std::runtime_error) << shape;
        EXPECT_EQ(content(), shape);
        EXPECT_THROW(Utils::ReadToken("beta", out, 4), std::runtime_error) << shape;
    }
    EXPECT_EQ(out, "unchanged");
}

TEST_F(TokenFileTest, MissingFolderFails) {
    const std::string folder = path_.substr(0, path_.rfind('/'));
    // rmdir removes only an empty folder, so the assertion also requires that no token file is
    // there yet.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    EXPECT_FALSE(Utils::SaveToken("alpha", stampFromNow(0), 1, 10));
    std::string out;
    EXPECT_FALSE(Utils::ReadToken("alpha", out, 1));
}

TEST_F(TokenFileTest, KeysWithSpecialText) {
    // The name holds a slash, quotes, a blank and a two-byte UTF-8 character, so it has to be
    // escaped when written and matched again when read.
    const std::string key = "a/b \"q\" \xC3\xA9";
    ASSERT_TRUE(Utils::SaveToken(key, stampFromNow(0), 8, 60));
    std::string out;
    EXPECT_TRUE(Utils::ReadToken(key, out, 8));
    picojson::value v;
    // picojson::parse returns its error message, so an empty string means the file is valid JSON.
    EXPECT_EQ(picojson::parse(v, content()), "");
}

// Each save rewrites the shared file from what it read. Without locking between processes, two
// savers could read the same state and the later write would lose the other's entry.
TEST_F(TokenFileTest, SaversInSeveralProcessesLoseNothing) {
    const int kProcesses = 4;
    const int kSavesEach = 25;
    const std::string stamp = stampFromNow(0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit, so it does not run the rest of the test program or
            // its exit handlers. Its exit status is how it reports to the parent.
            bool ok = true;
            for (int i = 0; i < kSavesEach; ++i) {
                // The save stands to the left of &&, so it runs even after an earlier one failed.
                // Ids are p * 1000 + i, for example 2003 for process 2 and save 3, so no two
                // savers share one.
                ok = Utils::SaveToken("shared", stamp, p * 1000 + i, 3600) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Waiting for each child ensures that the saves are finished before the file is read, and
    // leaves no zombie processes behind.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string out;
    // All 4 * 25 = 100 entries must be there, and the message names the process and save of a lost
    // one.
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kSavesEach; ++i) {
            EXPECT_TRUE(Utils::ReadToken("shared", out, p * 1000 + i)) << p << "/" << i;
        }
    }
}
