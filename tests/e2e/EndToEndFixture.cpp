#include "tests/e2e/EndToEndFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "deploy/protocol/StagehandClient.h"
#include "messaging/ServiceSocket.h"
#include "platform/launchd/Launchd.h"
#include "platform/xpc/ServicePath.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;

namespace ZT {
namespace test {

namespace {

// Polls stop as soon as the condition holds; the limit only ends a wait that would hang.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kWaitLimit = std::chrono::milliseconds(ServiceProcess::kDefaultWaitMilliseconds);
// The start result that runHelper takes to mean another run is still going on. It retries on this
// value alone.
constexpr int kBusy = 400;
constexpr const char* kHelperLabel = "net.veltro.stagehand";

// The condition is tried before the clock is read, so it runs at least once and one that already
// holds costs no sleep. The deadline is looked at only between tries, so a condition that blocks
// can outlast it.
template <class Condition>
bool waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace

// Mode 0711 lets others pass through the root without listing it. The loop then climbs from each
// socket's folder and stops by path length: with root /t/r, a socket /t/r/a/b/s opens /t/r/a/b and
// /t/r/a, and /t/r itself, no longer than the root, ends it. This relies on the sockets lying
// beneath the root.
void EndToEnd::openSocketsToOthers() {
    ::chmod(TestRoot::path().c_str(), 0711);
    for (const std::string& socket :
         {ServiceSocketPath(), xpc::ServiceSocketPath(StagehandProtocol::kServiceName)}) {
        for (fs::path folder = fs::path(socket).parent_path();
             folder.string().size() > TestRoot::path().size(); folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
    }
}

void EndToEnd::TearDown() {
    // A helper loaded into the launch layer is no child held in _helper, so the loop below would
    // not stop it.
    if (_helperLaunched) {
        const ProgramResult unloaded = RunProgram({LAUNCH_PROGRAM, "unload-label", kHelperLabel});
        EXPECT_TRUE(unloaded.exited(0)) << unloaded.out << unloaded.err;
        _helperLaunched = false;
    }
    // The helper and the service first: they may still be talking to the stand-in.
    for (std::unique_ptr<ServiceProcess>* process : {&_helper, &_service, &_standIn}) {
        // After a partial start some pointers are still null, and a test may have stopped or
        // killed a process itself; both cases skip the signal.
        if (*process && (*process)->isRunning()) {
            (*process)->signal(SIGTERM);
            (*process)->waitForExit();
        }
        process->reset();
    }
}

std::string EndToEnd::standInState() const {
    return TestRoot::path() + "/standin";
}

void EndToEnd::startStandIn(const std::vector<std::string>& faults) {
    // A file left by an earlier start would satisfy the wait below at once, so it is removed
    // before the process runs.
    const std::string ready = TestRoot::path() + "/standin-ready";
    ::unlink(ready.c_str());
    std::vector<std::string> arguments = {"--state", standInState(), "--configure-service",
                                          "--ready-file", ready};
    for (const std::string& fault : faults) {
        arguments.push_back("--fault");
        arguments.push_back(fault);
    }
    arguments.insert(arguments.end(), _standInArguments.begin(), _standInArguments.end());
    _standIn = std::make_unique<ServiceProcess>(STANDIN_PROGRAM, arguments);
    ASSERT_TRUE(_standIn->start());
    // Watching the process as well ends the wait as soon as it dies; the next assertion then fails
    // with its output.
    ASSERT_TRUE(waitUntil([&] { return exists(ready) || !_standIn->isRunning(); }));
    ASSERT_TRUE(exists(ready)) << _standIn->output();
    _baseUrl = readFile(ready);
    // Cuts trailing newlines: in "abc\n" the last other character is at 2, so erasing begins at 3.
    // With nothing but newlines, npos + 1 wraps to 0 and the text becomes empty.
    _baseUrl.erase(_baseUrl.find_last_not_of('\n') + 1);
}

bool EndToEnd::waitForStandInOutput(const std::string& text) {
    return waitUntil([&] { return _standIn->output().find(text) != std::string::npos; });
}

// The object is kept, so its output can still be read and TearDown finds it no longer running.
void EndToEnd::stopStandIn() {
    ASSERT_TRUE(_standIn->signal(SIGTERM));
    EXPECT_EQ(_standIn->waitForExit(), 0) << _standIn->output();
}

// May be called again once the test has stopped the service; the new process takes the old one's
// place, which is how restarts are tested.
void EndToEnd::startService() {
    _service = std::make_unique<ServiceProcess>(SERVICE_PROGRAM);
    ASSERT_TRUE(_service->start());
    ASSERT_TRUE(_service->waitForSocket(ServiceSocketPath())) << _service->output();
}

void EndToEnd::startHelper() {
    _helper = std::make_unique<ServiceProcess>(STAGEHAND_PROGRAM);
    ASSERT_TRUE(_helper->start());
    ASSERT_TRUE(_helper->waitForSocket(xpc::ServiceSocketPath(StagehandProtocol::kServiceName)))
        << _helper->output();
}

void EndToEnd::startHelperThroughLaunchLayer() {
    const std::string daemons = TestRoot::path() + "/etc/launchd/LaunchDaemons";
    fs::create_directories(daemons);
    const std::string plist = daemons + "/" + kHelperLabel + ".plist";
    const std::string log = TestRoot::path() + "/stagehand.log";
    // With RunAtLoad and KeepAlive false, loading starts nothing; a client asking for the
    // MachServices name does. Both streams go to one log, which launchedHelperOutput reads.
    writeFile(plist,
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                          "<dict><key>Label</key><string>") +
                  kHelperLabel + "</string><key>ProgramArguments</key><array><string>" +
                  STAGEHAND_PROGRAM +
                  "</string></array><key>RunAtLoad</key><false/><key>KeepAlive</key>"
                  "<false/><key>ThrottleInterval</key><integer>0</integer>"
                  "<key>MachServices</key><dict><key>" +
                  StagehandProtocol::kServiceName +
                  "</key><true/></dict><key>StandardOutPath</key><string>" + log +
                  "</string><key>StandardErrorPath</key><string>" + log +
                  "</string></dict></plist>\n");
    ::chmod(plist.c_str(), 0644);
    const ProgramResult loaded = RunProgram({LAUNCH_PROGRAM, "load", plist});
    ASSERT_TRUE(loaded.exited(0)) << loaded.out << loaded.err;
    _helperLaunched = true;
}

pid_t EndToEnd::launchedHelperPid() const {
    return Launchd::list(kHelperLabel).pid;
}

std::string EndToEnd::launchedHelperOutput() const {
    return readFile(TestRoot::path() + "/stagehand.log");
}

void EndToEnd::startSystem(const std::vector<std::string>& faults) {
    // A failed ASSERT returns only from the function it stands in, so each step is wrapped to keep
    // the next from starting after a failure.
    ASSERT_NO_FATAL_FAILURE(startStandIn(faults));
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startHelper());
}

ProgramResult EndToEnd::qv1(const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {QV1_PROGRAM};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return RunProgram(line);
}

void EndToEnd::signIn() {
    ChildProgram::Options options;
    // The password is given on standard input, not among the arguments; the newline ends the line.
    options.input = std::string(kPassword) + "\n";
    const ProgramResult result = RunProgram({QV1_PROGRAM, "user", "login", "-u", kUserName}, options);
    ASSERT_TRUE(result.exited(0)) << result.out << result.err;
    ASSERT_NE(result.out.find("Successfully logged in"), std::string::npos) << result.out;
}

int EndToEnd::runHelper(const std::string& line) {
    StagehandClient client;
    int started = -1;
    // The helper turns every command down while a run goes on, and the idle probe below is a
    // short run of its own: a command sent right after one may meet the probe's run.
    bool answered = true;
    // The wait's own result is dropped: if the helper is still busy at the limit, started holds
    // 400 and is returned below as the start result.
    waitUntil([&] {
        answered = client.runCommand(line, started);
        return !answered || started != kBusy;
    });
    if (!answered) {
        // ASSERT macros need a void function, so failures here are recorded and the value is
        // returned by hand.
        ADD_FAILURE() << "the helper did not answer " << line;
        return -1;
    }
    if (started != 0) {
        return started;
    }
    // While a run goes on every other command is turned down.
    const bool idle = waitUntil([&] {
        int result = -1;
        return client.runCommand("list=installed", result) && result != kBusy;
    });
    EXPECT_TRUE(idle) << "the helper's run of " << line << " did not end";
    return started;
}

std::string EndToEnd::listed(const std::string& identifier) {
    const ProgramResult result = qv1({"product", "list"});
    EXPECT_TRUE(result.exited(0)) << result.out << result.err;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        // Whole words are compared, so com.tarnby.atlas does not match a longer identifier that
        // begins with it.
        while (words >> word) {
            if (word == identifier) {
                return line;
            }
        }
    }
    return std::string();
}

std::string EndToEnd::packagePath(const std::string& identifier, const std::string& version) const {
    // The version is in the folder's name only: com.tarnby.atlas 1.0.0 gives
    // releases/com.tarnby.atlas-1.0.0/com.tarnby.atlas.zip.
    return standInState() + "/releases/" + identifier + "-" + version + "/" + identifier + ".zip";
}

std::string EndToEnd::opt(const std::string& relative) {
    return TestRoot::path() + "/opt/" + relative;
}

bool EndToEnd::eventually(const std::function<bool()>& condition) {
    return waitUntil(condition);
}

void EndToEnd::writeFile(const std::string& path, const std::string& text) {
    // Replaces what the file held. The temporary stream closes at the end of the statement, so a
    // process started next reads the full text.
    std::ofstream(path, std::ios::binary) << text;
}

bool EndToEnd::exists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a dangling link left behind still counts as existing.
    return ::lstat(path.c_str(), &status) == 0;
}

std::string EndToEnd::readFile(const std::string& path) {
    // A missing file reads as empty text, the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> EndToEnd::findFiles(const std::string& name) {
    std::vector<std::string> found;
    std::error_code error;
    // The error-code forms keep a folder that vanishes under the running processes from throwing.
    // Only names are compared.
    for (fs::recursive_directory_iterator it(TestRoot::path(), error), end; it != end;
         it.increment(error)) {
        if (!error && it->path().filename() == name) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

}  // namespace test
}  // namespace ZT
