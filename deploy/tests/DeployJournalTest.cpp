// A deployment whose helper dies part-way is undone at the next start from its journal. Each
// case runs the deployment's steps in a child process that then dies by SIGKILL, as a killed
// helper does, and recovers in the test's process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "deploy/DeployJournal.h"
#include "deploy/DeployRollback.h"
#include "model/FileUtils.h"
#include "testing/TestRoot.h"

using ZT::DeployJournal;
using ZT::DeployRollback;

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string contentOf(const std::string& path) {
    std::string text;
    ZTL::FileUtils::ReadTextFile(path, text);
    return text;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string tempFolder() {
    return ZTL::FileUtils::GetTempDirectory();
}

// Stands for the next start of the helper: looks in the temporary folder for stash folders with
// the rollback's name stem and undoes what their journals describe.
std::vector<DeployJournal::Recovery> recover() {
    return DeployJournal::RecoverAbandoned(tempFolder(), DeployRollback::kStashStem);
}

// Runs the steps of a deployment in a child that is then killed, its rollback object still alive
// as a killed helper's is; false when the child did not die that way.
bool runThenKill(const std::function<void(DeployRollback&)>& steps) {
    // The child gets a copy of the process, so an assertion that fails inside the steps is not
    // counted in the parent. It shows up there only through the state of the files.
    const pid_t child = ::fork();
    if (child == 0) {
        // Allocated and never deleted, so no destructor tidies the stash or the journal before the
        // kill.
        steps(*new DeployRollback(false));
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    // Waiting also reaps the child, so its process is really gone when recovery looks for
    // abandoned work. A failed fork, or a child that ended in another way, gives false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

class DeployJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZTL::FileUtils::Makedirs(tempFolder());
        _product = ZT::test::TestRoot::path() + "/opt/Product";
        ZTL::FileUtils::Makedirs(_product);
        writeText(_product + "/version.txt", "1.0");
    }

    // What an update does to the product's folder: the original moves into the stash, the new
    // one takes its place.
    static void update(DeployRollback& rollback, const std::string& product) {
        // The order matters. The original is stashed before its path is reused, and the placement
        // is noted before the folder is created, so a death between those two steps still leaves a
        // record of what to remove.
        rollback.NotePackage("com.tarnby.product", "2.0");
        ASSERT_TRUE(rollback.StashFilesAtPath(product));
        rollback.NotePlacement(product);
        ZTL::FileUtils::Makedirs(product);
        writeText(product + "/version.txt", "2.0");
        rollback.AddInstalledItem("product", "app", product);
    }

    std::string _product;
};

TEST_F(DeployJournalTest, AnUpdateCutShortIsUndoneAtTheNextStart) {
    ASSERT_TRUE(runThenKill([&](DeployRollback& rollback) { update(rollback, _product); }));
    // Confirms that the kill left the new version in place, so the 1.0 found later is the work of
    // the recovery.
    EXPECT_EQ(contentOf(_product + "/version.txt"), "2.0");

    const std::vector<DeployJournal::Recovery> recoveries = recover();
    ASSERT_EQ(recoveries.size(), 1u);
    EXPECT_TRUE(recoveries[0].complete);
    EXPECT_EQ(recoveries[0].restored, 1u);
    ASSERT_EQ(recoveries[0].products.size(), 1u);
    EXPECT_EQ(recoveries[0].products[0].first, "com.tarnby.product");
    EXPECT_EQ(recoveries[0].products[0].second, "2.0");
    EXPECT_EQ(contentOf(_product + "/version.txt"), "1.0");
    EXPECT_FALSE(pathExists(recoveries[0].stashFolder)) << "the stash outlived its recovery";
    // Done once: a second start finds nothing to undo.
    EXPECT_TRUE(recover().empty());
}

// Each row dies at a different point and says which version, which new folder and how many
// recoveries should be seen afterwards.
TEST_F(DeployJournalTest, WhatTheRecoveryTouchesDependsOnWhereTheHelperDied) {
    const std::string fresh = ZT::test::TestRoot::path() + "/opt/Fresh";
    struct Case {
        const char* name;
        std::function<void(DeployRollback&, const std::string& product)> steps;
        const char* productVersion;  // in the product's folder after the recovery
        bool freshExists;
        size_t recoveries;
    } cases[] = {
        {"a new item cut short while it was copied",
         [&](DeployRollback& rollback, const std::string&) {
             // Noted before the folder exists, so recovery removes it together with the
             // half-written file inside.
             rollback.NotePlacement(fresh);
             ZTL::FileUtils::Makedirs(fresh);
             writeText(fresh + "/half", "...");
         },
         "1.0", false, 1},
        {"the move into the stash announced but not begun",
         [&](DeployRollback& rollback, const std::string& product) {
             // Writes the record of a move that never takes place. The stash holds no original, so
             // recovery must keep the product where it stands; clearing the path first would lose
             // the only copy.
             DeployJournal journal(rollback.GetStashFolder());
             journal.RecordStashing(product, rollback.GetStashFolder() + "/item/Product");
             journal.Release();
         },
         "1.0", false, 1},
        {"the run had ended (done) before the helper died",
         [&](DeployRollback& rollback, const std::string& product) {
             // Ending the journal makes the update final: nothing is recovered and 2.0 stays.
             update(rollback, product);
             rollback.EndJournal();
         },
         "2.0", false, 0},
        {"the run had been rolled back in process",
         [&](DeployRollback& rollback, const std::string& product) {
             // The files are already back, yet the stash still yields one recovery. Undoing a
             // second time must leave 1.0 in place.
             update(rollback, product);
             rollback.Rollback();
         },
         "1.0", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ended run leaves version 2.0 behind, so the product is rebuilt before each case.
        ZTL::FileUtils::DeleteNoFollow(_product);
        ZTL::FileUtils::Makedirs(_product);
        writeText(_product + "/version.txt", "1.0");
        ASSERT_TRUE(runThenKill([&](DeployRollback& rollback) { c.steps(rollback, _product); }));
        EXPECT_EQ(recover().size(), c.recoveries);
        EXPECT_EQ(contentOf(_product + "/version.txt"), c.productVersion);
        EXPECT_EQ(pathExists(fresh), c.freshExists);
    }
}

// The rollback object belongs to this running process, so recovery must skip its stash. The
// rollback afterwards shows that the stashed original was still there to restore.
TEST_F(DeployJournalTest, ALiveDeploymentIsLeftAlone) {
    DeployRollback rollback(false);
    update(rollback, _product);
    EXPECT_TRUE(recover().empty());
    EXPECT_EQ(contentOf(_product + "/version.txt"), "2.0");
    rollback.Rollback();
    EXPECT_EQ(contentOf(_product + "/version.txt"), "1.0");
}

// Root acts on the names in a journal, and the temporary folder is shared with every user.
TEST_F(DeployJournalTest, OnlyAPrivateJournalOfThisUserIsBelievedAndATornRecordEndsIt) {
    const std::string victim = ZT::test::TestRoot::path() + "/victim";
    const std::string placed = ZT::test::TestRoot::path() + "/placed";
    writeText(victim, "keep");
    writeText(placed, "placed");
    // Builds one journal line with the path's length in bytes ahead of it: "/victim" would become
    // "place 7:/victim" and a newline. The length lets a reader tell a cut-off path from a whole
    // one.
    const auto record = [](const std::string& path) {
        return "place " + std::to_string(path.size()) + ":" + path + "\n";
    };
    struct Case {
        const char* name;
        mode_t folderMode;
        std::string journal;
        bool placedRemoved;
    } cases[] = {
        {"a folder others may write", 0777, record(victim), false},
        {"a whole record, then a torn one", 0700,
         record(placed) + record(victim).substr(0, record(victim).size() - 3), true},
    };
    // In the first case the record is whole, so only the folder's mode can make recovery ignore
    // it. In the second, cutting three bytes removes the newline and the last two letters of
    // "victim", leaving the path shorter than its stated length. Recovery acts on the record
    // before it and stops there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder =
            ZTL::FileUtils::GetUniqueTempPath(DeployRollback::kStashStem, tempFolder());
        ASSERT_FALSE(folder.empty());
        writeText(folder + "/" + DeployJournal::kFileName, c.journal);
        ::chmod((folder + "/" + DeployJournal::kFileName).c_str(), 0600);
        ::chmod(folder.c_str(), c.folderMode);
        recover();
        EXPECT_EQ(contentOf(victim), "keep");
        EXPECT_EQ(pathExists(placed), !c.placedRemoved);
        // Removed by hand, so that a folder the recovery refused does not reach the next case.
        ZTL::FileUtils::DeleteNoFollow(folder);
    }
}

}  // namespace
