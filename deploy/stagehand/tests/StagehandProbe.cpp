// A client of the helper for tests that need another program or user: asks for the progress
// message once. Exit 0 with the reply on standard output, 2 when no reply came.
#include <chrono>
#include <iostream>
#include <string>

#include "deploy/protocol/StagehandClient.h"

int main() {
    ZT::StagehandClient client;
    std::string json;
    bool hasProgress = false;
    if (!client.getProgressMessage(json, hasProgress, std::chrono::seconds(10))) {
        return 2;
    }
    std::cout << json << std::endl;
    return 0;
}
