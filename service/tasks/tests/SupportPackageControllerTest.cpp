/*
 * Checks that the support package controller is created once under concurrent first use, and that
 * the support package errors and the task record write a fixed JSON text. The first test depends
 * on being the first in its process to ask for the controller, since it looks for the log line
 * written at creation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "model/UserAccount.h"
#include "service/taskmodel/UploadSupportPackageRequest.h"
#include "service/tasks/SupportPackageController.h"
#include "service/tasks/TesselSupportPackageError.h"
#include "service/tasks/TesselTaskRecord.h"
#include "testing/LogCapture.h"

using namespace ZT;

namespace {

// Upload jobs of several pool threads may be the first to ask for the controller at once.
TEST(SupportPackageController, IsMadeOnceWhenManyThreadsAskFirst) {
    // Capturing has to start before the first getInstance call, or the creation line would be
    // missed.
    test::LogCapture log("SupportPkg");
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    // Sized up front so that each thread writes its own slot without a lock; the slots are read
    // after the joins.
    std::vector<SupportPackageController*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Holds the threads until all have been started, which makes their first calls
            // overlap.
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = &SupportPackageController::getInstance();
        });
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (SupportPackageController* controller : seen) {
        EXPECT_EQ(controller, seen[0]);
    }
    const std::string text = log.text();
    // First and last match being equal rules out a second line, but it also holds when there is
    // none; the next check excludes that.
    EXPECT_EQ(text.find("Controller initialized"), text.rfind("Controller initialized"));
    EXPECT_NE(text.find("Controller initialized"), std::string::npos);

    UploadSupportPackageRequest request;
    ZTL::UserAccount account;
    EXPECT_EQ(seen[0]->uploadPackage(request, account), 500);
}

TEST(SupportPackageRecords, ErrorsAndTaskRecordsWriteTheirMembersInOrder) {
    const std::pair<std::string, std::string> cases[] = {
        {TesselSupportPackageError::invalidRequest("bad").toJson(),
         "{\n\t\"domain\" : \"tessel.support.package\",\n\t\"type\" : \"invalidRequest\",\n"
         "\t\"context\" : {\n\t\t\"reason\" : \"bad\"\n\t}\n}"},
        {TesselSupportPackageError::uploadError("upload failure", 500).toJson(),
         "{\n\t\"domain\" : \"tessel.support.package\",\n\t\"type\" : \"uploadError\",\n"
         "\t\"context\" : {\n\t\t\"reason\" : \"upload failure\",\n"
         "\t\t\"httpErrorCode\" : 500\n\t}\n}"},
        {TesselTaskRecord(9, "Upload support package").toJson(),
         "{\n\t\"taskId\" : 9,\n\t\"description\" : \"Upload support package\"\n}"},
    };
    // Exact text comparison, so member order and tabs count too.
    for (const auto& c : cases) {
        EXPECT_EQ(c.first, c.second);
    }
    // clone hands over a new object that the caller owns. Its source is a temporary that is gone
    // after this statement, so the copy must hold its own data and keep the error kind.
    std::unique_ptr<Serializable> copy(
        TesselSupportPackageError::userSessionError("user session required").clone());
    EXPECT_NE(copy->toJson().find("\"userSessionError\""), std::string::npos);
}

}  // namespace
