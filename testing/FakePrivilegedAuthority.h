#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/privileged/PrivilegedAuthority.h"

namespace ZT {
namespace test {

// The right to bless helpers in a test: each authorization counts as one prompt to the user, who
// grants it unless `refuse` is set (then the code and message come back); `failNextBlessing`
// makes one blessing fail. Blessing installs nothing; removals are only counted. Put in place with
// PrivilegedAuthority::Set.
class FakePrivilegedAuthority : public PrivilegedAuthority {
  public:
    std::shared_ptr<Authorization> createAuthorization(PrivilegedError& error) override {
        ++_prompts;
        std::lock_guard<std::mutex> lock(_mutex);
        if (_refuse) {
            error.code = _refuseCode;
            error.message = "The user refused.";
            return nullptr;
        }
        return std::make_shared<Authorization>();
    }
    bool blessHelper(const std::string& label, const Authorization&,
                     PrivilegedError& error) override {
        ++_blessings;
        std::lock_guard<std::mutex> lock(_mutex);
        _lastLabel = label;
        if (_failNext) {
            _failNext = false;
            error.code = PrivilegedError::kInstallFailed;
            error.message = "The helper could not be installed.";
            return false;
        }
        return true;
    }

    bool removeHelper(const std::string& label, const Authorization&, PrivilegedError&) override {
        ++_removals;
        std::lock_guard<std::mutex> lock(_mutex);
        _lastLabel = label;
        return true;
    }

    // An administrator's act: granted (and recorded) unless refuseActs was called.
    bool grantAct(const std::string&, const std::string& act, const Authorization&,
                  PrivilegedError& error) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_refuseActs) {
            error.code = PrivilegedError::kDenied;
            error.message = "Administrator rights were not given.";
            return false;
        }
        _grantedActs.push_back(act);
        return true;
    }
    void refuseActs() {
        std::lock_guard<std::mutex> lock(_mutex);
        _refuseActs = true;
    }
    std::vector<std::string> grantedActs() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _grantedActs;
    }

    void refuse(int code = PrivilegedError::kDenied) {
        std::lock_guard<std::mutex> lock(_mutex);
        _refuse = true;
        _refuseCode = code;
    }
    void grant() {
        std::lock_guard<std::mutex> lock(_mutex);
        _refuse = false;
    }
    void failNextBlessing() {
        std::lock_guard<std::mutex> lock(_mutex);
        _failNext = true;
    }
    int prompts() const { return _prompts.load(); }
    int blessings() const { return _blessings.load(); }
    int removals() const { return _removals.load(); }
    std::string lastLabel() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lastLabel;
    }

  private:
    std::atomic<int> _prompts{0};
    std::atomic<int> _blessings{0};
    std::atomic<int> _removals{0};
    std::mutex _mutex;
    bool _refuse = false;
    int _refuseCode = PrivilegedError::kDenied;
    bool _failNext = false;
    bool _refuseActs = false;
    std::vector<std::string> _grantedActs;
    std::string _lastLabel;
};

}  // namespace test
}  // namespace ZT
