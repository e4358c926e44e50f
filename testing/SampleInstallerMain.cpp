// tarnby-sample-installer: what the installer application of a stand-in release runs. As a
// product's installer does, it hands its packages folder to the helper in one deploy command and
// waits until the helper's run is over; the helper reports to the service on its own.
// Exit 0 when the helper took the command, 1 when it refused it, 2 when it did not answer.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "deploy/protocol/StagehandClient.h"

namespace {

// The helper turns every command down with this while a run goes on.
constexpr int kBusy = 400;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kRunLimit = std::chrono::minutes(10);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "usage: tarnby-sample-installer PACKAGES-FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    if (folder.find('"') != std::string::npos) {
        std::cerr << "tarnby-sample-installer: the folder's name holds a quote\n";
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    int started = -1;
    // Another run (an earlier install, the helper's own start) may still hold the helper.
    for (;;) {
        ZT::StagehandClient client;
        if (!client.runCommand("dir=\"" + folder + "\"", started)) {
            std::cerr << "tarnby-sample-installer: the helper did not answer\n";
            return 2;
        }
        if (started != kBusy || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (started != 0) {
        std::cerr << "tarnby-sample-installer: the helper refused the packages (" << started
                  << ")\n";
        return 1;
    }
    // The run is over once the helper takes a command again.
    for (;;) {
        ZT::StagehandClient client;
        int result = -1;
        if (!client.runCommand("list=installed", result) || result != kBusy ||
            std::chrono::steady_clock::now() > deadline) {
            return 0;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}
