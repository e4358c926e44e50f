// tarnby-launch: the command line of our launch daemon layer (see Launchd.h), for scripts and
// people: load or unload a launch property list, start, stop or describe a job, or load every
// list of the launch daemons folder as the system does at boot.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/launchd/Launchd.h"

namespace {

constexpr const char* kUsage =
    "usage: tarnby-launch load [-w] PLIST | unload PLIST | unload-label LABEL |\n"
    "                     start LABEL | stop LABEL | list LABEL | boot [FOLDER]\n";

int report(bool ok, const std::string& error) {
    if (!ok) {
        std::cerr << "tarnby-launch: " << error << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    std::string error;
    if (command == "load" && (argc == 3 || (argc == 4 && std::strcmp(argv[2], "-w") == 0))) {
        return report(ZT::Launchd::load(argv[argc - 1], argc == 4, error), error);
    }
    if (command == "boot" && argc <= 3) {
        std::vector<std::string> errors;
        const int loaded = ZT::Launchd::loadFolder(argc == 3 ? argv[2] : "", errors);
        for (const std::string& failure : errors) {
            std::cerr << "tarnby-launch: " << failure << std::endl;
        }
        std::cout << "tarnby-launch: loaded " << loaded << " job" << (loaded == 1 ? "" : "s")
                  << std::endl;
        return errors.empty() ? 0 : 1;
    }
    if (argc != 3) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string subject = argv[2];
    if (command == "unload") {
        return report(ZT::Launchd::unload(subject, error), error);
    }
    if (command == "unload-label") {
        return report(ZT::Launchd::unloadLabel(subject, error), error);
    }
    if (command == "start") {
        return report(ZT::Launchd::start(subject, error), error);
    }
    if (command == "stop") {
        return report(ZT::Launchd::stop(subject, error), error);
    }
    if (command == "list") {
        const ZT::LaunchJobStatus status = ZT::Launchd::list(subject);
        std::cout << status.describe(subject) << std::endl;
        return status.loaded ? 0 : 1;
    }
    std::cerr << kUsage;
    return 2;
}
