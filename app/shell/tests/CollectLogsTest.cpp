/*
 * Checks which files the About dialog's log collection copies, and what it answers when the
 * caller's buffer is missing or too short. SetUp fills the system, user and shared folders with
 * files to take and files to leave, and points TMPDIR at a folder of its own, where the tests then
 * look for the result.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/AppController.h"
#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "testing/TestRoot.h"

using ZT::AppController;
using ZT::FileActionHelper;
using ZT::PlatformLocations;
using ZT::test::TestRoot;

namespace {

void writeFile(const std::string& path, const std::string& text) {
    // The part before the last slash is created as the folder, so the path must contain one.
    FileActionHelper::CreateFolderIfNotExists(path.substr(0, path.rfind('/')), true);
    std::ofstream(path) << text;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> items;
    FileActionHelper::GetDirectoryItems(folder, items);
    std::vector<std::string> names;
    for (const std::string& item : items) {
        names.push_back(item.substr(item.rfind('/') + 1));
    }
    // Directory order is not fixed, so the names are sorted to compare with a plain list.
    std::sort(names.begin(), names.end());
    return names;
}

class CollectLogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        temporary = TestRoot::makeFolder("tmp");
        ::setenv("TMPDIR", temporary.c_str(), 1);
        std::string systemLogs;
        std::string userLogs;
        std::string shared;
        ASSERT_TRUE(PlatformLocations::getSystemLogDir(systemLogs));
        ASSERT_TRUE(PlatformLocations::getUserLogDir(userLogs));
        ASSERT_TRUE(PlatformLocations::getSharedDir(shared));
        writeFile(systemLogs + "/Veltro/Crash.DMP", "dump");
        writeFile(systemLogs + "/Veltro/notes.txt", "notes");
        writeFile(userLogs + "/Tarnby/service.log", "service");
        writeFile(userLogs + "/CSXS/CEP9-AEFT.log", "cep");
        // Lies beside CEP9-AEFT.log but is not collected, so being a .log file in this folder is
        // not enough.
        writeFile(userLogs + "/CSXS/other.log", "other");
        // A private file reached through a link in a shared log folder.
        writeFile(TestRoot::home() + "/private.txt", "secret");
        writeFile(shared + "/Tarnby/Logs/keep.log", "kept");
        // The link has a .log name and sits next to keep.log, so only its being a link sets it
        // apart.
        ASSERT_EQ(::symlink((TestRoot::home() + "/private.txt").c_str(),
                            (shared + "/Tarnby/Logs/x.log").c_str()),
                  0);
        writeFile(shared + "/Tarnby/.service/products.db", "tokens");
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    std::string temporary;
};

TEST_F(CollectLogsTest, CopiesLogsAndDumpsButNoLinkNoteOrDatabase) {
    char buffer[1024] = {};
    ASSERT_TRUE(AppController::AboutDialog_CollectLogs(buffer, sizeof buffer, nullptr));
    const std::string folder = buffer;
    EXPECT_EQ(folder.rfind(temporary, 0), 0u) << folder;
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"CEP9-AEFT.log", "Crash.DMP", "keep.log", "service.log"}));
}

TEST_F(CollectLogsTest, AMissingOrShortBufferAnswersFalseAfterCollecting) {
    EXPECT_FALSE(AppController::AboutDialog_CollectLogs(nullptr, 1024, nullptr));
    // The files are collected even though the call answers false. This is checked before the
    // second call, which collects again.
    ASSERT_EQ(namesIn(temporary).size(), 1u);
    EXPECT_FALSE(namesIn(temporary + "/" + namesIn(temporary)[0]).empty());

    // Four characters without a terminator, hence the explicit length when it is compared.
    char tiny[4] = {'k', 'e', 'e', 'p'};
    EXPECT_FALSE(AppController::AboutDialog_CollectLogs(tiny, sizeof tiny, nullptr));
    EXPECT_EQ(std::string(tiny, sizeof tiny), "keep");  // nothing truncated into it
}

}  // namespace
