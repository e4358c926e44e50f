/*
 * Drives the self-update controller through its request handler: a request goes in, a recording
 * writer catches the answer, and the result code and body are compared. The news that an update is
 * prepared comes as a direct call on the controller, not as a request. What the controller asks of
 * its tasks is read from a registered fake shared by the tests and reset before each one. Backup
 * and shutdown happen in the background, so a test waits for them before it compares the calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/RefPtr.h"
#include "foundation/Url.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/SelfUpdateController.h"
#include "testing/FakeSelfUpdateTasks.h"
#include "testing/RecordingWriter.h"

using namespace ZT;
using ZT::test::FakeSelfUpdateTasks;

namespace {

class SelfUpdateControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        JobManager& jobs = JobManager::getInstance();
        // The job manager is one instance for the process, so an earlier test may have added the
        // pool already.
        if (!jobs.hasNamedPool(ProductController::kDatabasePool)) {
            jobs.addStrandToPool(ProductController::kDatabasePool,
                                 ProductController::kDatabaseStrand, 1);
        }
        tasks.reset();
        handler = controller.createHandler();
    }

    struct Reply {
        int16_t result;
        std::string body;
    };

    Reply send(_zt_server_request_methods action) {
        RefPtr<ServerRequest> request(
            new ServerRequest(Url::CreateFromAbsoluteURL("ds://localhost/"), action, ""));
        // The RefPtr handed to the request owns the writer. The raw pointer may be read below
        // because the request is still in scope.
        auto* writer = new test::RecordingWriter();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        const int16_t result = handler->handleRequest(request);
        return {result, writer->body()};
    }

    // Lets jobs already queued run: the calls a test does not expect would show by then.
    void settle() {
        // Queued on the pool and strand named for the database, behind the jobs already there;
        // when the marker has run, those have run before it.
        RefPtr<Job> marker(makeLambdaJob([] { return eJobSuccess; }));
        JobSync sync;
        sync.submitJob(marker, ProductController::kDatabasePool,
                       ProductController::kDatabaseStrand, 0);
        sync.waitForJobs(false, 10000);
    }

    FakeSelfUpdateTasks& tasks = FakeSelfUpdateTasks::registered();
    SelfUpdateController controller;
    RefPtr<BasicServerHandlerPart> handler;
};

SelfUpdateController::UpdateInfo installer(const std::string& path) {
    SelfUpdateController::UpdateInfo info;
    info.installer = path;
    return info;
}

}  // namespace

TEST_F(SelfUpdateControllerTest, GetAnswersWhetherAnUpdateIsPrepared) {
    EXPECT_STREQ(handler->getResourceName(), "selfupdate");
    Reply nothing = send(eServerRequestGet);
    EXPECT_EQ(nothing.result, 0);
    EXPECT_EQ(nothing.body, "{\n\t\"updatePrepared\" : false\n}");

    controller.onUpdatePrepared(installer("/var/opt/first.run"));
    // A second prepared update replaces the first, and the answer below names second.run.
    controller.onUpdatePrepared(installer("/var/opt/second.run"));
    Reply prepared = send(eServerRequestGet);
    EXPECT_EQ(prepared.body,
              "{\n\t\"updatePrepared\" : true,\n\t\"info\" : {\n\t\t\"installer\" : "
              "\"/var/opt/second.run\"\n\t}\n}");
    // 501 is HTTP's "Not Implemented": an update request is refused even while an update is
    // prepared.
    EXPECT_EQ(send(eServerRequestUpdate).result, 501);
}

TEST_F(SelfUpdateControllerTest, AcceptingBacksUpOnceThenAsksClientsToShutDown) {
    controller.onUpdatePrepared(installer("/var/opt/app.run"));
    EXPECT_EQ(send(eServerRequestPost).result, 0);
    EXPECT_EQ(send(eServerRequestPost).result, 0);  // nothing is prepared any more
    // Backup and shutdown make two calls. Settling afterwards gives a third one, caused by the
    // second POST, the time to show up.
    ASSERT_TRUE(tasks.waitForCalls(2));
    settle();
    EXPECT_EQ(tasks.calls(), (std::vector<std::string>{"backup", "shutdown:"}));
    EXPECT_EQ(send(eServerRequestGet).body, "{\n\t\"updatePrepared\" : false\n}");

    // DELETE after POST: nothing is prepared, the folder stays.
    EXPECT_EQ(send(eServerRequestDelete).result, 0);
    settle();
    EXPECT_EQ(tasks.calls().size(), 2u);
}

TEST_F(SelfUpdateControllerTest, AFailedBackupStillAsksClientsToShutDown) {
    // Has to be set before the update is accepted, as the backup may start at once.
    tasks.backupSucceeds = false;
    controller.onUpdatePrepared(installer("/var/opt/app.run"));
    controller.onUserAcceptsUpdate();
    ASSERT_TRUE(tasks.waitForCalls(2));
    EXPECT_EQ(tasks.calls(), (std::vector<std::string>{"backup", "shutdown:"}));
}

TEST_F(SelfUpdateControllerTest, RejectingEmptiesTheFolderOnlyWhenPrepared) {
    EXPECT_EQ(send(eServerRequestDelete).result, 0);
    EXPECT_TRUE(tasks.calls().empty());
    controller.onUpdatePrepared(installer("/var/opt/app.run"));
    EXPECT_EQ(send(eServerRequestDelete).result, 0);
    // Compared without waiting: the folder has been emptied by the time DELETE is answered.
    EXPECT_EQ(tasks.calls(), (std::vector<std::string>{"empty"}));
    EXPECT_EQ(send(eServerRequestGet).body, "{\n\t\"updatePrepared\" : false\n}");
}

TEST_F(SelfUpdateControllerTest, TheStartupCleanUpRunsLaterUnlessAnUpdateStarts) {
    // The real delay is 20 minutes: the job waits, and a request aborts it.
    controller.afterTesselLaunched();
    RefPtr<Job> pending = controller.getPendingJob();
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->isAborted());
    controller.onUpdateRequested();
    EXPECT_TRUE(pending->isAborted());
    // The aborted job stays the pending one; it is neither replaced nor cleared.
    EXPECT_EQ(controller.getPendingJob().get(), pending.get());
    EXPECT_TRUE(tasks.calls().empty());

    // With a short delay and no request, it runs.
    SelfUpdateController quick;
    // The delay must be shortened before the launch call, which is what queues the job.
    quick.setStartupCleanUpDelay(10);
    quick.afterTesselLaunched();
    ASSERT_TRUE(tasks.waitForCalls(1));
    EXPECT_EQ(tasks.calls(), (std::vector<std::string>{"empty"}));
}

TEST(SelfUpdateFolderTest, TheFolderLiesUnderTheSharedFolder) {
    // Needs TARNBY_ROOT to be set, since std::string must not be built from a null pointer.
    EXPECT_EQ(SelfUpdateController::getDownloadFolder(),
              std::string(std::getenv("TARNBY_ROOT")) + "/var/opt/Veltro/Service/Downloads/self-update");
}
