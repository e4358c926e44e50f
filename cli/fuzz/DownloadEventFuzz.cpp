// Input: the event name, a line feed, then the payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/PackageDownloadCommand.h"
#include "cli/TesselActivityTask.h"

// Gives the payload to the event callback and then, whatever the event name, straight to the task
// parser. The context is new for each input, so no run depends on an earlier one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Without a line feed the whole input is the name and the payload is empty.
    const size_t split = input.find('\n');
    const std::string name = split == std::string::npos ? input : input.substr(0, split);
    const std::string payload = split == std::string::npos ? std::string() : input.substr(split + 1);

    qv1::PackageDownloadCommand::DownloadEventContext context;
    context.connectionId = 7;
    context.showProgress = false;
    qv1::PackageDownloadCommand::onServerEventReceived(name.c_str(), payload.c_str(),
                                                       payload.size(), &context);
    TesselActivityTask task;
    task.initWithJson(payload);
    return 0;
}
