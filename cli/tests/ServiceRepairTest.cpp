/*
 * Drives the qv1 service commands inside the test process and checks what they leave behind: exit
 * status, captured output, files, and the calls that reached the launch layer. The first two tests
 * call moveDatabaseAside directly on folders of their own. The others install a fake launch
 * control, put files at the paths the service uses, and send command words through runQv1 into
 * Qv1Main. The fake has to be in place before a command runs; the repair cases take it out again
 * before they compare results.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Qv1Main.h"
#include "cli/ServiceCommands.h"
#include "foundation/FileActionHelper.h"
#include "messaging/ServiceSocket.h"
#include "testing/CaseName.h"
#include "testing/FakeLaunchControl.h"
#include "testing/TestRoot.h"

namespace {

using ZT::test::FakeLaunchControl;

// Uses lstat, so a link counts as present even when its target is gone, and the kind of file does
// not matter: a socket counts too.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The path needs a slash: what stands before the last one is the folder, made first because
// ofstream creates no folders. The stream is a temporary, so the file is written out and closed by
// the end of the statement.
void writeFile(const std::string& path, const std::string& text) {
    ZT::FileActionHelper::CreateFolderIfNotExists(path.substr(0, path.rfind('/')), true);
    std::ofstream(path) << text;
}

struct Captured {
    int status;
    std::string out;
    std::string err;
};

Captured runQv1(const std::vector<std::string>& words) {
    std::vector<std::string> storage = {"qv1"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // Qv1Main takes writable char pointers. They point into storage, which must not grow or change
    // once they are collected.
    for (std::string& word : storage) {
        argv.push_back(&word[0]);
    }
    // The closing null pointer follows the convention for argv. The count passed below comes from
    // storage and leaves it out: {"service", "stop"} gives 3.
    argv.push_back(nullptr);
    // GoogleTest allows one capture per stream at a time, so both are collected before this
    // function returns and another run can start.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Captured run;
    run.status = qv1::Qv1Main(static_cast<int>(storage.size()), argv.data());
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// A job the launch layer lists as loaded while its service does not answer.
class HungLaunchControl : public FakeLaunchControl {
  public:
    bool hung = true;
    int unloadStatus = 0;

    // The base is asked first even while hung, so that the query still lands in the recorded
    // calls; only its answer is then replaced by a loaded job and status 0.
    int List(const std::string& label, std::string& output) override {
        const int status = FakeLaunchControl::List(label, output);
        if (hung) {
            output = "{\n\t\"Label\" = \"" + label + "\";\n};";
            return 0;
        }
        return status;
    }
    // The call still goes to the base, but its status is dropped for the one the case asks for.
    // Status 0 also ends the hang, so a later List gives the base's answer; with another status
    // the job keeps looking loaded.
    int Unload(const std::string& plist, std::string& output) override {
        FakeLaunchControl::Unload(plist, output);
        if (unloadStatus == 0) {
            hung = false;
        }
        output = "unload failed";
        return unloadStatus;
    }
};

// ---------------------------------------------------------------------------------------------
// Moving the database aside

struct MoveCase {
    const char* name;
    std::vector<std::string> before;  // file names in the database's folder
    bool moved;
    // Joined to the case's folder before the comparison, since moveDatabaseAside reports a full
    // path.
    std::string backup;               // name of the backup stem
    std::vector<std::string> after;   // names that must exist afterwards
    std::vector<std::string> gone;    // names that must not
};

// The number 100 passed in becomes part of the backup's name. If products.db-repair-100 is taken,
// the next stem is products.db-repair-100-1. A lone products.db-repair-100-wal makes the stem
// count as taken too, or the moved journal would replace it. Without products.db nothing moves,
// not even a journal file.
TEST(RepairDatabaseTest, MovesTheDatabaseWithItsCompanionsAndNeverReplaces) {
    const MoveCase cases[] = {
        {"database alone", {"products.db"}, true, "products.db-repair-100",
         {"products.db-repair-100"}, {"products.db", "products.db-repair-100-wal"}},
        {"with journal files",
         {"products.db", "products.db-wal", "products.db-shm", "products.db-journal"}, true,
         "products.db-repair-100",
         {"products.db-repair-100", "products.db-repair-100-wal", "products.db-repair-100-shm",
          "products.db-repair-100-journal"},
         {"products.db", "products.db-wal", "products.db-shm", "products.db-journal"}},
        {"earlier backup", {"products.db", "products.db-repair-100"}, true,
         "products.db-repair-100-1", {"products.db-repair-100", "products.db-repair-100-1"},
         {"products.db"}},
        {"earlier backup's journal", {"products.db", "products.db-wal", "products.db-repair-100-wal"},
         true, "products.db-repair-100-1",
         {"products.db-repair-100-wal", "products.db-repair-100-1", "products.db-repair-100-1-wal"},
         {"products.db", "products.db-wal", "products.db-repair-100"}},
        {"no database", {"products.db-wal"}, false, "", {"products.db-wal"}, {}},
    };
    int round = 0;
    for (const MoveCase& c : cases) {
        // The folder is named by the row's position, so db2 is the third row, "earlier backup".
        // The content checks after the loop rely on that; a row inserted above it would shift them
        // to another case.
        const std::string folder = ZT::test::TestRoot::makeFolder("db" + std::to_string(round++));
        for (const std::string& name : c.before) {
            // Each file holds its own original name, which later tells which file ended up under
            // which name.
            writeFile(folder + "/" + name, name);
        }
        std::string backup;
        EXPECT_EQ(qv1::ServiceRepairCommand::moveDatabaseAside(folder + "/products.db", 100, backup),
                  c.moved)
            << c.name;
        EXPECT_EQ(backup, c.backup.empty() ? "" : folder + "/" + c.backup) << c.name;
        for (const std::string& name : c.after) {
            EXPECT_TRUE(exists(folder + "/" + name)) << c.name << ": " << name;
        }
        for (const std::string& name : c.gone) {
            EXPECT_FALSE(exists(folder + "/" + name)) << c.name << ": " << name;
        }
    }
    // The earlier backup kept its own content.
    EXPECT_EQ(readFile(ZT::test::TestRoot::path() + "/db2/products.db-repair-100"),
              "products.db-repair-100");
    // The text "products.db" shows that the current database, not the earlier backup, landed under
    // the -1 name.
    EXPECT_EQ(readFile(ZT::test::TestRoot::path() + "/db2/products.db-repair-100-1"), "products.db");
}

// Resets in a loop must not fill the disk: only the newest copies stay, with their companions;
// other files of the folder are left alone.
TEST(RepairDatabaseTest, KeepsOnlyTheNewestMovedAsideCopies) {
    const std::string folder = ZT::test::TestRoot::makeFolder("many");
    // From newest to oldest the expected order is 100, 99-2, 99-1, 99, 95, 90: by number first,
    // then by suffix. With three kept, 99 and everything older goes. In plain text order 100 would
    // come before 90, so the numbers also tell a numeric order from an alphabetical one.
    const std::vector<std::string> older = {"products.db-repair-90", "products.db-repair-95",
                                            "products.db-repair-99", "products.db-repair-99-1",
                                            "products.db-repair-99-2"};
    for (const std::string& name : older) {
        writeFile(folder + "/" + name, name);
        writeFile(folder + "/" + name + "-wal", name);
    }
    writeFile(folder + "/products.db", "current");
    writeFile(folder + "/products.db.bak", "backup");
    // Shares the copies' prefix but has no number after it, so the clean-up must not take it for
    // one.
    writeFile(folder + "/products.db-repair-notes", "not a copy");
    std::string backup;
    ASSERT_TRUE(qv1::ServiceRepairCommand::moveDatabaseAside(folder + "/products.db", 100, backup));
    // Three copies stay, the new one among them.
    for (const char* kept : {"products.db-repair-100", "products.db-repair-99-2",
                             "products.db-repair-99-2-wal", "products.db-repair-99-1",
                             "products.db.bak", "products.db-repair-notes"}) {
        EXPECT_TRUE(exists(folder + "/" + kept)) << kept;
    }
    for (const char* gone : {"products.db-repair-90", "products.db-repair-90-wal",
                             "products.db-repair-95", "products.db-repair-99",
                             "products.db-repair-99-wal"}) {
        EXPECT_FALSE(exists(folder + "/" + gone)) << gone;
    }
    EXPECT_EQ(readFile(folder + "/products.db-repair-100"), "current");
}

// ---------------------------------------------------------------------------------------------
// Repair through the launch layer

struct RepairCase {
    const char* name;
    std::vector<std::string> words;
    bool running;       // the service answers before the repair
    bool hung;          // the job is loaded but does not answer
    int unloadStatus;
    bool database;      // the database exists
    int status;
    // Compared as a whole list, so the order counts and an extra call fails the case.
    std::vector<std::string> calls;
    bool moved;
    // This and err are texts to be found somewhere in the stream, not the whole output.
    const char* out;
    const char* err;
};

// GoogleTest finds this through the struct's namespace and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RepairCase& c, std::ostream* out) {
    *out << c.name;
}

class RepairTest : public ::testing::TestWithParam<RepairCase> {};

// Sets up one row's service and database, runs the command once, then compares status, calls,
// output and files. The fake's flags are set before it is installed, so the command never meets a
// half-configured one.
TEST_P(RepairTest, StopsMovesAndRestarts) {
    const RepairCase& c = GetParam();
    auto control = std::make_shared<HungLaunchControl>();
    control->hung = c.hung;
    control->unloadStatus = c.unloadStatus;
    ZT::ServiceLaunchControl::Set(control);
    writeFile(ZT::ServicePlistPath(), "<plist/>");
    const std::string database = ZT::ServiceDatabasePath();
    if (c.database) {
        writeFile(database, "db");
        writeFile(database + "-wal", "wal");
    }
    // This start leaves no entry in the recorded calls: the rows with a running service expect
    // only what the command itself asks for.
    if (c.running) {
        ASSERT_TRUE(control->start());
    }

    const Captured run = runQv1(c.words);
    // Copied before end(), so that shutting the fake down cannot add to what is compared.
    const auto calls = control->calls();
    control->end();
    // Uninstalled before the expectations, so a failed one cannot leave this case's fake behind
    // for the next test.
    ZT::ServiceLaunchControl::Set(nullptr);

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(calls, c.calls);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // The database and its journal share one fate: both stay or both go. In "hung and the stop
    // fails" the database exists and is not moved, so both must still be there.
    EXPECT_EQ(exists(database), c.database && !c.moved);
    EXPECT_EQ(exists(database + "-wal"), c.database && !c.moved);
    bool backedUp = false;
    const std::string folder = database.substr(0, database.rfind('/'));
    // The iterator throws on a missing folder, and the rows without a database may never create
    // it; the test root then stands in for it.
    for (const auto& entry :
         std::filesystem::directory_iterator(exists(folder) ? folder : ZT::test::TestRoot::path())) {
        backedUp = backedUp ||
                   entry.path().filename().string().find("products.db-repair-") == 0;
    }
    EXPECT_EQ(backedUp, c.moved);
}

const char kReset[] = "The Veltro Service has been reset.";
// Expected on standard output, unlike the stop warning, which is looked for on standard error.
const char kRepairError[] =
    "Error repairing the service. You might need to run this command as an administrator.";
const char kStopWarning[] = "Warning: could not stop Veltro Service.";

// The calls show the path taken. A service that answers is unloaded without a "list"; a silent one
// is listed first and unloaded only if the job is loaded. When the unload fails, the database
// stays and nothing is loaded. A running service without a database is still loaded again,
// although the command ends with 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairTest,
    ::testing::Values(
        RepairCase{"no force", {"service", "repair"}, true, false, 0, true, 255, {}, false, "",
                   "requires the --force flag"},
        RepairCase{"help", {"service", "repair", "help"}, true, false, 0, true, 1, {}, false,
                   "--force", ""},
        RepairCase{"running", {"service", "repair", "--force"}, true, false, 0, true, 0,
                   {"unload", "load"}, true, kReset, ""},
        RepairCase{"loaded but hung", {"service", "repair", "-f"}, false, true, 0, true, 0,
                   {"list", "unload", "load"}, true, kReset, ""},
        RepairCase{"hung and the stop fails", {"service", "repair", "-f"}, false, true, 1, true,
                   255, {"list", "unload"}, false, "", kStopWarning},
        RepairCase{"stopped with a database", {"service", "repair", "-f"}, false, false, 0, true,
                   0, {"list", "load"}, true, kReset, ""},
        RepairCase{"stopped without a database", {"service", "repair", "-f"}, false, false, 0,
                   false, 255, {"list"}, false, kRepairError, ""},
        RepairCase{"running without a database", {"service", "repair", "-f"}, true, false, 0,
                   false, 255, {"unload", "load"}, false, kRepairError, ""}),
    [](const ::testing::TestParamInfo<RepairCase>& info) {
        // The row names contain spaces, which GoogleTest does not accept in a test name, so they
        // go through CaseName.
        return ZT::test::CaseName(info.param.name);
    });

// ---------------------------------------------------------------------------------------------
// Stop and start through the launch layer

TEST(ServiceControlTest, StopRemovesTheSocketButNeverAnotherFile) {
    // Stop succeeds both times; what differs is the file at the socket's path. A plain file keeps
    // its content, a real socket is removed.
    ZT::test::InstalledLaunchControl launch;
    const std::string socketPath = ZT::ServiceSocketPath();
    writeFile(socketPath, "not a socket");
    Captured run = runQv1({"service", "stop"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("(note: always run this command with sudo)"), std::string::npos);
    EXPECT_EQ(readFile(socketPath), "not a socket");

    // bind fails on a path that already exists, so the plain file has to go first.
    ASSERT_EQ(::unlink(socketPath.c_str()), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // the stale socket the next stop has to clear.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    run = runQv1({"service", "stop"});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(exists(socketPath));
    EXPECT_EQ(launch.control->calls(), (std::vector<std::string>{"unload", "unload"}));
}

TEST(ServiceControlTest, StartAndRestartReportTheLaunchLayersStatus) {
    ZT::test::InstalledLaunchControl launch;
    // No property list: the load fails, and so does the command.
    Captured run = runQv1({"service", "start"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot load"), std::string::npos) << run.err;

    writeFile(ZT::ServicePlistPath(), "<plist/>");
    // The fake's version has to travel through restart into the printed details, which shows that
    // they come from the service after it was loaded.
    launch.control->version = "4.5.6";
    run = runQv1({"service", "restart"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Version:       4.5.6"), std::string::npos) << run.out;
    EXPECT_TRUE(launch.control->running());
    // start hands its words to info.
    run = runQv1({"service", "start", "--isrunning"});
    EXPECT_EQ(run.out, "true\n");
    EXPECT_EQ(launch.control->calls(),
              (std::vector<std::string>{"load", "unload", "load", "load"}));
}

// A service that crashed stays loaded with no process; start brings it back rather than answer
// that it is loaded already.
TEST(ServiceControlTest, StartOfALoadedServiceThatIsNotRunningStartsIt) {
    ZT::test::InstalledLaunchControl launch;
    writeFile(ZT::ServicePlistPath(), "<plist/>");
    ASSERT_TRUE(launch.control->start());
    launch.control->crash();
    // Drops what the setup recorded, so a "start" found below can only come from the command.
    launch.control->clearCalls();
    const Captured run = runQv1({"service", "start", "--isrunning"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("already loaded"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "true\n");
    EXPECT_TRUE(launch.control->running());
    const std::vector<std::string> calls = launch.control->calls();
    // Only the presence of "start" is required; other calls around it are left open.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "start"), calls.end());
}

}  // namespace
