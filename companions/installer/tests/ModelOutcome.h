#pragma once

#include <gtest/gtest.h>

#include <log4cpp/Priority.hh>

#include <memory>
#include <string>
#include <vector>

#include "companions/installer/InstallerModel.h"
#include "testing/FakeAppBundleLocator.h"
#include "testing/Log4CppCapture.h"

namespace ZT {
namespace test {

// What a model made over the current resources (hosts from the fake locator) found when
// initialised: whether the packages are valid, how many archives it scanned and the ERROR lines of
// the "deploy" log. The suite reader's line on standard error is kept out of the test's output.
struct ModelOutcome {
    bool valid = false;
    size_t archives = 0;
    std::vector<std::string> errors;

    static ModelOutcome OfInitialisedModel() {
        Log4CppCapture log("deploy");
        testing::internal::CaptureStderr();
        InstallerModel model(std::make_shared<FakeAppBundleLocator>(), {});
        model.Initialize();
        testing::internal::GetCapturedStderr();
        return {model.packagesValid, model.packagePaths.size(),
                log.linesAt(log4cpp::Priority::ERROR)};
    }
};

}  // namespace test
}  // namespace ZT
