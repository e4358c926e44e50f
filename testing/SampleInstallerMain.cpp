// tarnby-sample-installer: what the installer application of a stand-in release runs. As a
// product's installer does, it hands its packages folder to the helper in one deploy command,
// waits until the helper's run is over and tells the run's outcome by its exit status:
//   0    the helper reported the deploy done;
//   1-254 the deploy failed with the helper's error code 11000 + status (11029: status 29);
//   255  any other failure (bad arguments, the helper refused the command, did not answer, or
//        went away before it reported an outcome).
// Every failure is described on standard error, with the helper's code and message.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <rapidjson/document.h>

#include "deploy/protocol/StagehandClient.h"

namespace {

// The helper turns every command down with this while a run goes on.
constexpr int kBusy = 400;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kRunLimit = std::chrono::minutes(10);
// The helper's deploy error codes start above this one.
constexpr int kDeployCodeBase = 11000;
constexpr int kExitOtherFailure = 255;

int fail(const std::string& why) {
    std::cerr << "tarnby-sample-installer: " << why << "\n";
    return kExitOtherFailure;
}

// The exit status of a deploy that failed with the code.
int exitStatusOf(int code) {
    const int status = code - kDeployCodeBase;
    return status >= 1 && status < kExitOtherFailure ? status : kExitOtherFailure;
}

struct Outcome {
    bool read = false;
    int percent = 0;
    int error = 0;
    std::string text;
};

// The helper's progress of its last run: {"progressText", "progressPercent", "error"}.
Outcome readOutcome() {
    Outcome outcome;
    ZT::StagehandClient client;
    std::string json;
    bool hasProgress = false;
    if (!client.getProgressMessage(json, hasProgress) || !hasProgress) {
        return outcome;
    }
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject()) {
        return outcome;
    }
    const auto percent = document.FindMember("progressPercent");
    const auto error = document.FindMember("error");
    const auto text = document.FindMember("progressText");
    if (percent == document.MemberEnd() || !percent->value.IsInt() ||
        error == document.MemberEnd() || !error->value.IsInt()) {
        return outcome;
    }
    outcome.read = true;
    outcome.percent = percent->value.GetInt();
    outcome.error = error->value.GetInt();
    if (text != document.MemberEnd() && text->value.IsString()) {
        outcome.text = text->value.GetString();
    }
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "usage: tarnby-sample-installer PACKAGES-FOLDER\n";
        return kExitOtherFailure;
    }
    // The helper runs elsewhere: it gets the folder as an absolute path, links resolved.
    char resolved[PATH_MAX];
    if (::realpath(argv[1], resolved) == nullptr) {
        return fail(std::string("the packages folder ") + argv[1] +
                    " cannot be found: " + std::strerror(errno));
    }
    const std::string folder = resolved;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail("the packages folder " + folder + " is not a folder");
    }
    if (folder.find('"') != std::string::npos) {
        return fail("the folder's name holds a quote");
    }
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    int started = -1;
    // Another run (an earlier install, the helper's own start) may still hold the helper.
    for (;;) {
        ZT::StagehandClient client;
        if (!client.runCommand("dir=\"" + folder + "\"", started)) {
            return fail("the helper did not answer");
        }
        if (started != kBusy || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (started != 0) {
        return fail("the helper refused the packages (" + std::to_string(started) + ")");
    }
    // The run is over once the helper takes a command again.
    for (;;) {
        ZT::StagehandClient client;
        int result = -1;
        if (!client.runCommand("list=installed", result)) {
            return fail("the helper went away before its run was over");
        }
        if (result != kBusy) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return fail("the helper's run did not end in time");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // The finished run's report stays until the next run: a helper started afresh (the one that
    // ran was killed) reports neither success nor an error.
    const Outcome outcome = readOutcome();
    if (!outcome.read) {
        return fail("the helper did not report the deploy's outcome");
    }
    if (outcome.error != 0) {
        std::cerr << "tarnby-sample-installer: the deploy failed (" << outcome.error
                  << "): " << outcome.text << "\n";
        return exitStatusOf(outcome.error);
    }
    if (outcome.percent < 100) {
        return fail("the helper's run ended without completing the deploy (" +
                    std::to_string(outcome.percent) + "%)");
    }
    return 0;
}
