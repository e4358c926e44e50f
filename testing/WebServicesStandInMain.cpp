// tarnby-webservices-standin: the maker's web services on loopback HTTPS for a development root
// and the end-to-end tests (see WebServicesStandIn.h). Runs until SIGINT or SIGTERM.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "testing/WebServicesStandIn.h"

namespace {

using ZT::test::WebServicesStandIn;

constexpr const char* kSampleInstaller = "tarnby-sample-installer";

constexpr const char* kUsage =
    "usage: tarnby-webservices-standin [--data FOLDER] --state FOLDER [--configure-service]\n"
    "                                  [--ready-file FILE] [--fault NAME]...\n"
    "                                  [--withhold IDENTIFIER-VERSION]...\n"
    "                                  [--installer-program FILE]\n"
    "  --data FOLDER        sample data (catalogue.json and the release folders)\n"
    "  --state FOLDER       where the keys, certificates and archives made at start go\n"
    "  --configure-service  point the service under TARNBY_ROOT at this stand-in\n"
    "  --ready-file FILE    write the base URL there once requests are answered\n"
    "  --fault NAME         bad-master-signature, digest-mismatch, escaping-entry,\n"
    "                       stall-first-download, hold-deploy, slow-downloads,\n"
    "                       foreign-links or plain-http-links\n"
    "  --withhold RELEASE   leave the release out of the package service's answers until\n"
    "                       the program gets SIGUSR1 (a newer release announced later)\n"
    "  --installer-program FILE  what the releases' installer applications run (default:\n"
    "                       tarnby-sample-installer beside this program, when it is there)\n";

// An unknown name returns false and leaves the output untouched, so the caller must not use its
// variable then. The match is exact and case-sensitive. A new fault needs a row here and its name
// in kUsage, since nothing ties the two together.
bool faultNamed(const std::string& name, WebServicesStandIn::Fault& fault) {
    const struct {
        const char* name;
        WebServicesStandIn::Fault fault;
    } faults[] = {
        {"bad-master-signature", WebServicesStandIn::Fault::BadMasterSignature},
        {"digest-mismatch", WebServicesStandIn::Fault::DigestMismatch},
        {"escaping-entry", WebServicesStandIn::Fault::EscapingEntry},
        {"stall-first-download", WebServicesStandIn::Fault::StallFirstDownload},
        {"hold-deploy", WebServicesStandIn::Fault::HoldDeploy},
        {"slow-downloads", WebServicesStandIn::Fault::SlowDownloads},
        {"foreign-links", WebServicesStandIn::Fault::ForeignLinks},
        {"plain-http-links", WebServicesStandIn::Fault::PlainHttpLinks},
    };
    for (const auto& known : faults) {
        if (name == known.name) {
            fault = known.fault;
            return true;
        }
    }
    return false;
}

std::string timestamp() {
    char text[32];
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The sample installer built beside this program; empty when it is not there.
std::string siblingInstaller() {
    char self[4096];
    // readlink adds no terminator and returns -1 on failure, so the path is built from the
    // returned length, and a failure counts as no installer found.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return std::string();
    }
    std::string path(self, static_cast<size_t>(length));
    // Keeps everything up to and including the last slash: /opt/demo/tarnby-webservices-standin
    // gives /opt/demo/tarnby-sample-installer.
    path = path.substr(0, path.rfind('/') + 1) + kSampleInstaller;
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace

// Exits with 0 after SIGINT or SIGTERM or for --help, with 1 when starting, configuring or writing
// the ready file throws, and with 2 for bad arguments.
int main(int argc, char** argv) {
    WebServicesStandIn::Options options;
#ifdef TARNBY_STANDIN_DATA
    options.dataFolder = TARNBY_STANDIN_DATA;
#endif
    // Set before the arguments are read, so that --installer-program replaces it.
    options.installerProgram = siblingInstaller();
    bool configureService = false;
    std::string readyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that needs a value but comes last matches none of the branches below and ends
        // in the usage text with status 2.
        const bool hasValue = i + 1 < argc;
        if (argument == "--data" && hasValue) {
            options.dataFolder = argv[++i];
        } else if (argument == "--state" && hasValue) {
            options.stateFolder = argv[++i];
        } else if (argument == "--ready-file" && hasValue) {
            readyFile = argv[++i];
        } else if (argument == "--withhold" && hasValue) {
            options.withheld.insert(argv[++i]);
        } else if (argument == "--installer-program" && hasValue) {
            options.installerProgram = argv[++i];
        } else if (argument == "--configure-service") {
            configureService = true;
        } else if (argument == "--fault" && hasValue) {
            WebServicesStandIn::Fault fault;
            // The increment moves i on to the value, so argv[i] in the message is the rejected
            // name. The variable holds no defined value until this call returns true.
            if (!faultNamed(argv[++i], fault)) {
                std::cerr << "unknown fault: " << argv[i] << "\n" << kUsage;
                return 2;
            }
            options.faults.insert(fault);
        } else {
            std::cerr << kUsage;
            return argument == "--help" ? 0 : 2;
        }
    }
    if (options.stateFolder.empty() || options.dataFolder.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    // The stop signals are taken by this thread alone; the server's threads inherit the mask.
    sigset_t stopSignals;
    // Blocking must come before start(), because a thread takes its mask from its creator. A
    // blocked signal stays pending, so a SIGUSR1 or SIGTERM that arrives during the start waits
    // for sigwait below instead of ending the program by its default action.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, writing to a connection the client has closed could end the program; the write
    // fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    WebServicesStandIn standIn(options);
    std::mutex outputMutex;
    // Installed before start() so that the first requests are logged too.
    standIn.setRequestLog([&outputMutex](const std::string& line) {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << timestamp() << " " << line << std::endl;
    });
    try {
        standIn.start();
        if (configureService) {
            standIn.configureService();
        }
        if (!readyFile.empty()) {
            // The stream is a temporary object, flushed and closed at the end of its statement and
            // so before the rename. The rename puts the file in place in one step, so a script
            // polling for it does not catch it half written. It comes after configureService(), so
            // the file also tells that the configuration is done.
            const std::string temporary = readyFile + ".new";
            std::ofstream(temporary) << standIn.baseUrl() << "\n";
            if (std::rename(temporary.c_str(), readyFile.c_str()) != 0) {
                throw std::runtime_error("cannot write " + readyFile);
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "tarnby-webservices-standin: " << error.what() << std::endl;
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << "web-services stand-in at " << standIn.baseUrl() << " (authority "
                  << standIn.caFile() << ", " << standIn.releases().size() << " releases)"
                  << std::endl;
    }
    int received = 0;
    // An error from sigwait and SIGUSR1 both keep the loop going. With SIGUSR1 followed by
    // SIGTERM, the first enters the body and announces, the second makes both conditions false and
    // leads to stop().
    while (sigwait(&stopSignals, &received) != 0 || received == SIGUSR1) {
        if (received == SIGUSR1) {
            standIn.announce();
            std::lock_guard<std::mutex> lock(outputMutex);
            std::cout << timestamp() << " withheld releases announced" << std::endl;
            // Cleared so that a later failing sigwait does not announce again on the old value.
            received = 0;
        }
    }
    standIn.stop();
    return 0;
}
