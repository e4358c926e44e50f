#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/resources/SupportPackageBuilder.h"

namespace ZT {
namespace test {

// Stands in for the application's support package builder while it is alive: records what each
// build was given and answers a zip path, or throws the failure the test set.
class FakeSupportPackageBuilder {
  public:
    // What one build was given; a setter that was not called leaves its flag false.
    struct Build {
        bool messageSet = false;
        std::string message;
        bool emailSet = false;
        std::string email;
    };

    static constexpr const char* kZipPath = "/reports/VeltroErrorReport_2026_12_14_23_05.zip";

    FakeSupportPackageBuilder() {
        current() = this;
        SupportPackageBuilder::setFactory(&make);
    }
    ~FakeSupportPackageBuilder() {
        SupportPackageBuilder::setFactory(nullptr);
        current() = nullptr;
    }
    FakeSupportPackageBuilder(const FakeSupportPackageBuilder&) = delete;
    FakeSupportPackageBuilder& operator=(const FakeSupportPackageBuilder&) = delete;

    // Empty: builds succeed.
    void setFailure(const std::string& failure) {
        std::lock_guard<std::mutex> lock(_mutex);
        _failure = failure;
    }
    std::vector<Build> builds() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _builds;
    }

  private:
    class Builder : public SupportPackageBuilder {
      public:
        explicit Builder(FakeSupportPackageBuilder& owner) : _owner(owner) {}
        void setMessage(const std::string& message) override {
            _build.messageSet = true;
            _build.message = message;
        }
        void setEmail(const std::string& email) override {
            _build.emailSet = true;
            _build.email = email;
        }
        std::string buildSupportPackage() override {
            std::lock_guard<std::mutex> lock(_owner._mutex);
            _owner._builds.push_back(_build);
            if (!_owner._failure.empty()) {
                throw std::runtime_error(_owner._failure);
            }
            return kZipPath;
        }

      private:
        FakeSupportPackageBuilder& _owner;
        Build _build;
    };

    static FakeSupportPackageBuilder*& current() {
        static FakeSupportPackageBuilder* fake = nullptr;
        return fake;
    }
    static std::unique_ptr<SupportPackageBuilder> make() {
        return std::make_unique<Builder>(*current());
    }

    std::mutex _mutex;
    std::string _failure;
    std::vector<Build> _builds;
};

}  // namespace test
}  // namespace ZT
