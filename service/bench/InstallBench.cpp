// Installs a sample product of about 200 MB end to end, as a user meets it: the client asks the
// service for the deployment, the service downloads the payload from the web-services stand-in
// with its digest check and prepares the installer, and on the ready event the helper deploys
// the package into the root's applications folder. The baseline does the same work with the
// usual tools in the same run: curl downloads the same archive, unzip unpacks the installer and
// the package inside it, cp -a copies the product into place. Also reports the service's
// resident memory while idle with the sample catalogue and at its peak.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy/protocol/StagehandClient.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/TesselClient.h"
#include "messaging/tap/QvTap.h"
#include "model/ProductData.h"
#include "platform/xpc/ServicePath.h"
#include "testing/MedianRatioReporter.h"
#include "testing/RunProgram.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::test::ServiceProcess;

namespace {

constexpr const char* kIdentifier = "com.tarnby.bulk";
constexpr const char* kVersion = "1.0.0";
constexpr const char* kDisplayName = "Tarnby Sample Bulk";
// 200 files of 1 MiB each make the product's 200 MiB.
constexpr int kFileCount = 200;
constexpr size_t kFileBytes = 1024 * 1024;
constexpr const char* kUserName = "sam@example.invalid";
constexpr const char* kPassword = "sample-password";
// The helper's reply while an earlier command is still running.
constexpr int kBusy = 400;
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr auto kEventWait = std::chrono::minutes(5);
constexpr int kIterations = 3;
// Goal for the ratio of the install's time to the baseline's: 10 seconds of curl, unzip and cp
// would allow 13.
constexpr double kGoal = 1.3;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // The stream does not create folders, so the parents are made first.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Prints what the program wrote only when it failed, so a good run leaves the benchmark's output
// alone.
bool run(const std::vector<std::string>& argv) {
    const ZT::test::ProgramResult result = ZT::test::RunProgram(argv);
    if (!result.exited(0)) {
        std::fprintf(stderr, "%s failed: %s%s\n", argv[0].c_str(), result.out.c_str(),
                     result.err.c_str());
    }
    return result.exited(0);
}

// A kilobyte figure of /proc/<pid>/status ("VmRSS", "VmHWM") in MiB.
double statusMiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon belongs to the comparison, so a field whose name merely begins with the wanted
        // one does not match.
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            // stod skips the leading blanks and stops before the unit: "VmRSS:  204800 kB" gives
            // 200.
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    // Also the answer when the process is gone and its status file cannot be opened.
    return 0;
}

// The sample data of the stand-in plus the bulk product: files of pseudo-random bytes, which
// no archive can shrink, so the archives are as large as the product.
std::string makeSampleData(const std::string& folder) {
    fs::copy(TARNBY_STANDIN_DATA, folder, fs::copy_options::recursive);
    std::string catalogue = readFile(folder + "/catalogue.json");
    // This entry and the release below end in a comma because they go directly behind the opening
    // bracket. The lists in the catalogue must already hold an entry for the JSON to stay valid.
    const std::string product =
        std::string("\n    {\"identifier\": \"") + kIdentifier + "\", \"version\": \"" + kVersion +
        "\", \"product_type\": \"1\", \"display_name\": \"" + kDisplayName +
        "\", \"install_state\": \"-1\", \"uninstall\": \"false\", \"legacy_product_id\": \"990\","
        " \"product_visibility\": \"2\", \"suite_identifier\": \"com.tarnby.studio\","
        " \"suite_version\": \"1.1.0\", \"suite_display_name\": \"Tarnby Sample Studio\","
        " \"category_name\": \"Samples\"},";
    const std::string release = std::string("\n    {\"identifier\": \"") + kIdentifier +
                                "\", \"version\": \"" + kVersion +
                                "\", \"folder\": \"packages/bulk-1.0.0\"},";
    // Looks for the quoted member name and then for the next bracket, so the catalogue has to
    // contain both lists.
    catalogue.insert(catalogue.find('[', catalogue.find("\"products\"")) + 1, product);
    catalogue.insert(catalogue.find('[', catalogue.find("\"releases\"")) + 1, release);
    writeFile(folder + "/catalogue.json", catalogue);

    const std::string package = folder + "/packages/bulk-1.0.0";
    // The sample's manifest with the bulk product's names in place of the atlas's.
    std::string manifest = readFile(folder + "/packages/atlas-1.0.0/ztmanifest.xml");
    for (const auto& name :
         {std::make_pair(std::string("com.tarnby.atlas"), std::string(kIdentifier)),
          std::make_pair(std::string("Tarnby Sample Atlas"), std::string(kDisplayName))}) {
        // The search goes on behind the inserted name, so the replacement is not itself searched
        // again.
        for (size_t at = manifest.find(name.first); at != std::string::npos;
             at = manifest.find(name.first, at + name.second.size())) {
            manifest.replace(at, name.first.size(), name.second);
        }
    }
    writeFile(package + "/ztmanifest.xml", manifest);
    // The generator needs a start value other than zero, since its shifts and exclusive ors would
    // keep zero at zero. A fixed one gives the same files on each run.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    std::string bytes(kFileBytes, '\0');
    for (int file = 0; file < kFileCount; ++file) {
        // Writes 8 bytes per step, 131072 steps for a file of 1 MiB. The state runs on from file
        // to file, so the files differ from one another.
        for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(&bytes[at], &state, 8);
        }
        writeFile(
            package + "/payload/" + kDisplayName + "/data/part-" + std::to_string(file) + ".bin",
            bytes);
    }
    // The install benchmark looks for this small file to see that the package was deployed.
    writeFile(package + "/payload/" + kDisplayName + "/bulk.txt", "Tarnby Sample Bulk 1.0.0\n");
    return folder;
}

// The events the service pushes to one tap.
class Events {
  public:
    Events() {
        const QvTapClientDescription description{"install-bench", "1.0"};
        // The tap is created in the body, when the mutex and the list already exist, because
        // events arrive through the callback. It keeps a pointer to this object, which therefore
        // must stay where it is until the destructor.
        _tap = QvTapCreate(&description, &Events::onEvent, this);
    }
    ~Events() { QvTapDestroy(_tap); }

    // Returns the connection's id, or 0 when connecting failed.
    int64_t connect() {
        uint64_t id = 0;
        return QvTapConnectToTessel(_tap) && QvTapGetConnectionId(_tap, &id)
                   ? static_cast<int64_t>(id)
                   : 0;
    }
    // The payload of the first event of one of the names; empty when none came.
    std::string waitFor(const std::vector<std::string>& names, std::string* which = nullptr) {
        // The condition scans the events recorded so far, so one that came before this call is
        // found too. Events are not removed: asking again for the same name returns the same
        // payload.
        std::unique_lock<std::mutex> lock(_mutex);
        std::string payload;
        _arrived.wait_for(lock, kEventWait, [&] {
            // Events are the outer loop, so the earliest matching event wins, whatever the order
            // of the names.
            for (const auto& event : _events) {
                for (const std::string& name : names) {
                    if (event.first == name) {
                        payload = event.second;
                        if (which != nullptr) {
                            *which = name;
                        }
                        return true;
                    }
                }
            }
            return false;
        });
        // After a timeout the payload is empty and which is left as the caller set it.
        return payload;
    }

  private:
    static void onEvent(const char* name, const char* payload, unsigned long length, void* self) {
        auto* events = static_cast<Events*>(self);
        {
            std::lock_guard<std::mutex> lock(events->_mutex);
            // Copies by the given length, since the payload need not outlive the callback.
            events->_events.emplace_back(name, std::string(payload, length));
        }
        // Notified after the lock is released, so the woken thread can take the mutex at once.
        events->_arrived.notify_all();
    }

    _qvtap_instance_s* _tap = nullptr;
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<std::pair<std::string, std::string>> _events;
};

// A small reader for one string member: it finds the first quoted name, then the colon, then the
// opening quote of the value, and copies up to the next unescaped quote. An absent name gives an
// empty string.
std::string jsonText(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\"");
    if (at == std::string::npos) {
        return std::string();
    }
    // Searching for the colon starts behind the name and its two quotes, so a colon inside the
    // name does not count.
    at = json.find('"', json.find(':', at + name.size() + 2) + 1);
    std::string value;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        // The backslash is dropped and the character after it kept, so \/ gives / and an escaped
        // quote does not end the value.
        if (json[i] == '\\' && i + 1 < json.size()) {
            ++i;
        }
        value += json[i];
    }
    return value;
}

// Sends the helper one command, waiting while it is busy, then waits until its run is over.
bool runHelper(const std::string& line) {
    ZT::StagehandClient client;
    int started = kBusy;
    // The helper takes one command at a time, so the same line is sent again until the reply is
    // something other than busy.
    while (started == kBusy) {
        if (!client.runCommand(line, started)) {
            return false;
        }
        if (started == kBusy) {
            std::this_thread::sleep_for(kPoll);
        }
    }
    // The reply to the command comes before its work is done. A listing request is answered with
    // busy while the work goes on, so the first other reply marks its end.
    int probe = kBusy;
    while (probe == kBusy) {
        std::this_thread::sleep_for(kPoll);
        if (!client.runCommand("list=installed", probe)) {
            return false;
        }
    }
    // Tells that the command was accepted, not that it deployed anything; the caller checks the
    // folder for that.
    return started == 0;
}

// The system's root: in memory where there is a memory file system, so that both sides measure
// the work and not this machine's disk (the process's own files stay in its test root).
const std::string& benchRoot() {
    // Runs once, at the first call. main makes that call before the system starts, so TMPDIR is
    // set before the service and the helper are launched.
    static const std::string root = [] {
        const std::string made = ZT::test::MakeMemoryRoot("install-bench");
        // The helper unpacks packages into the temporary folder: the same file system.
        fs::create_directories(made + "/tmp");
        ::setenv("TMPDIR", (made + "/tmp").c_str(), 1);
        return made;
    }();
    return root;
}

// The stand-in, the service and the helper under one root, for the whole run.
struct System {
    std::unique_ptr<ServiceProcess> standIn;
    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<ServiceProcess> helper;
    std::string state;
    std::string baseUrl;
    // Measured once in start, before the benchmarks, and reported later as a counter.
    double idleRssMiB = 0;

    bool start() {
        const std::string& root = benchRoot();
        const std::string data = makeSampleData(root + "/benchdata");
        state = root + "/standin";
        const std::string ready = root + "/standin-ready";
        standIn = std::make_unique<ServiceProcess>(
            STANDIN_PROGRAM,
            std::vector<std::string>{"--data", data, "--state", state, "--configure-service",
                                     "--ready-file", ready});
        if (!standIn->start()) {
            return false;
        }
        // Archiving the sample takes a while.
        const auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (!fs::exists(ready) && standIn->isRunning() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kPoll);
        }
        baseUrl = readFile(ready);
        // Cuts trailing newlines. For an empty text find_last_not_of gives npos, and adding 1
        // wraps to 0, so the erase does nothing.
        baseUrl.erase(baseUrl.find_last_not_of('\n') + 1);
        if (baseUrl.empty()) {
            std::fprintf(stderr, "the stand-in did not start: %s\n", standIn->output().c_str());
            return false;
        }
        service = std::make_unique<ServiceProcess>(SERVICE_PROGRAM);
        helper = std::make_unique<ServiceProcess>(STAGEHAND_PROGRAM);
        if (!service->start() || !service->waitForSocket(ZT::ServiceSocketPath()) ||
            !helper->start() ||
            !helper->waitForSocket(
                ZT::xpc::ServiceSocketPath(ZT::StagehandProtocol::kServiceName))) {
            return false;
        }
        ZTL::TesselClient client;
        if (client.loginUserWithPasswordGrant(kUserName, kPassword, "") != 0) {
            std::fprintf(stderr, "the sample user could not sign in\n");
            return false;
        }
        // The list itself is not used; asking for it makes the service read the catalogue before
        // its idle memory is measured.
        std::vector<ZTL::ProductData> products;
        client.GetProducts(products, ZTL::TesselClient::ProductQuery());
        // Idle: started, the catalogue read, nothing asked of it for a moment.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        idleRssMiB = statusMiB(service->pid(), "VmRSS");
        return true;
    }

    void stop() {
        for (std::unique_ptr<ServiceProcess>* process : {&helper, &service, &standIn}) {
            if (*process && (*process)->isRunning()) {
                (*process)->signal(SIGTERM);
                (*process)->waitForExit();
            }
            process->reset();
        }
    }
};

// One instance for main and both benchmarks, created at the first call. main stops it explicitly
// instead of leaving that to the end of the program.
System& theSystem() {
    static System instance;
    return instance;
}

// The timed part runs from the deployment request until the helper has put the package in place;
// taking the product away again is not timed.
void BM_ServiceAndHelperInstall(benchmark::State& state) {
    const std::string folder = benchRoot() + "/opt/" + kDisplayName;
    for (auto _ : state) {
        // A new tap for each iteration, because recorded events stay in the list and an old ready
        // event would match at once.
        Events events;
        // The id goes into the deployment request, so the tap has to be connected first. Without a
        // connection no deployment is asked for.
        const int64_t connection = events.connect();
        ZTL::TesselClient client;
        int64_t taskId = 0;
        if (connection == 0 ||
            client.DeployContentByRegistry(&taskId, kIdentifier, kVersion, connection) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break here and in the
            // other failure branches.
            state.SkipWithError("the service did not take the deployment");
            break;
        }
        std::string which;
        // Waiting for the error event as well ends a failed deployment at once instead of after
        // five minutes.
        const std::string ready =
            events.waitFor({"tessel.deploy.installer.ready", "tessel.activity.error"}, &which);
        if (which != "tessel.deploy.installer.ready") {
            state.SkipWithError(("no installer: " + ready).c_str());
            break;
        }
        const std::string installer = jsonText(ready, "pathToInstaller");
        // The path is quoted because it may contain blanks, as the product's name does. The check
        // for bulk.txt follows since runHelper only reports that the command was accepted.
        if (!runHelper("dir=\"" + installer + "/Contents/Resources/packages\"") ||
            !fs::exists(folder + "/bulk.txt")) {
            state.SkipWithError("the helper did not deploy the package");
            break;
        }

        state.PauseTiming();
        // The removal gets its own tap, connected before the request so that the completed event
        // is not missed.
        Events removal;
        removal.connect();
        int64_t removalTask = 0;
        client.UninstallProduct(kIdentifier, kVersion, &removalTask);
        removal.waitFor({"tessel.activity.completed", "tessel.activity.error"});
        // Clears whatever the uninstall left, so the next iteration's check for bulk.txt cannot
        // find the old file.
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["service_idle_rss_MiB"] = theSystem().idleRssMiB;
    // VmHWM is the highest value since the process began, so it covers the start and the
    // iterations together. The processes have to be running still when it is read.
    state.counters["service_peak_rss_MiB"] = statusMiB(theSystem().service->pid(), "VmHWM");
    state.counters["helper_peak_rss_MiB"] = statusMiB(theSystem().helper->pid(), "VmHWM");
    // Counts the product's files, not the archives that hold them: 200 MiB for each iteration, the
    // same as in the baseline.
    state.SetBytesProcessed(state.iterations() * kFileCount * static_cast<int64_t>(kFileBytes));
}

void BM_CurlUnzipCp(benchmark::State& state) {
    const std::string work = benchRoot() + "/baseline";
    const std::string url =
        theSystem().baseUrl + "/payloads/" + kIdentifier + "-" + kVersion + ".zip";
    // The downloaded archive holds an installer whose packages folder contains a second archive,
    // so the baseline unpacks twice, as the install does.
    const std::string packages =
        work + "/installer/" + kDisplayName + " Installer.app/Contents/Resources/packages/";
    for (auto _ : state) {
        fs::create_directories(work + "/opt");
        if (!run({"/usr/bin/curl", "--silent", "--fail", "--cacert",
                  theSystem().state + "/test-ca.pem", "-o", work + "/installer.zip", url}) ||
            !run({"/usr/bin/unzip", "-q", "-o", work + "/installer.zip", "-d",
                  work + "/installer"}) ||
            !run({"/usr/bin/unzip", "-q", "-o", packages + kIdentifier + ".zip", "-d",
                  work + "/package"}) ||
            !run({"/bin/cp", "-a", work + "/package/" + kDisplayName, work + "/opt/"})) {
            state.SkipWithError("the baseline's tools failed");
            break;
        }
        state.PauseTiming();
        // The next iteration starts without files, so unzip and cp do not overwrite old ones.
        // After a failure the folder stays until main removes the root.
        fs::remove_all(work);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileCount * static_cast<int64_t>(kFileBytes));
}

// Real time is what counts, since the work is done in other processes and this one's CPU time
// would leave it out.
BENCHMARK(BM_ServiceAndHelperInstall)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CurlUnzipCp)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ZT::test::TestRoot::setUp();
    // Has to come after TestRoot::setUp and before the system starts, so that the processes use
    // the memory root.
    benchRoot();  // TARNBY_ROOT from here on
    int status = 0;
    if (theSystem().start()) {
        // The pair names the install first and the baseline second, as registered above; the names
        // must match those of the functions.
        ZT::test::MedianRatioReporter reporter({{"BM_ServiceAndHelperInstall", "BM_CurlUnzipCp"}},
                                               kGoal);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        std::fprintf(stderr, "the system did not start under %s\n", benchRoot().c_str());
        status = 1;
    }
    // Also called after a failed start, when some processes may be running, and before the root
    // that holds their files is removed.
    theSystem().stop();
    // With an error code remove_all does not throw, so a file that cannot be deleted does not
    // prevent the remaining cleanup.
    std::error_code ignored;
    fs::remove_all(benchRoot(), ignored);
    ZT::test::TestRoot::tearDown();
    benchmark::Shutdown();
    // The returned value is 1 only when the system did not start.
    return status;
}
