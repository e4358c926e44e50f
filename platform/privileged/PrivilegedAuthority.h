#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/privileged/PrivilegedHelper.h"

namespace ZT {

// Why an authorization or a blessing failed: a code and a message for the user.
struct PrivilegedError {
    // No way to ask for administrator rights, or the user refused them.
    static constexpr int kDenied = -60005;
    // The helper could not be installed or loaded.
    static constexpr int kInstallFailed = -60008;

    int code = 0;
    std::string message;
};

// The right to install privileged helpers ("blessing"). A seam: the platform's is below; tests put
// a fake in place.
//
// Root is granted at once. Anyone else is granted the right to ask: an installation then runs
// one fixed program of ours through pkexec, which asks the user. Without pkexec there is no way
// to ask, and a blessing that must install is refused.
class PrivilegedAuthority {
  public:
    // An authorization: kept by the caller and used for later blessings.
    class Authorization {
      public:
        virtual ~Authorization() = default;
    };

    virtual ~PrivilegedAuthority() = default;

    // Null with the error when no authorization can be had (the platform's always gives one).
    virtual std::shared_ptr<Authorization> createAuthorization(PrivilegedError& error) = 0;
    // Installs the helper that the running program ships for the label and loads it. A helper
    // that is installed, identical and loaded is left alone, so nobody is asked.
    virtual bool blessHelper(const std::string& label, const Authorization& authorization,
                             PrivilegedError& error) = 0;
    // Unloads the helper and deletes its installed files and client grant. This authority
    // cannot remove: false with kDenied.
    virtual bool removeHelper(const std::string& label, const Authorization& authorization,
                              PrivilegedError& error);
    // Lets this process ask the helper once for an administrator's act (PrivilegedActGrant).
    // Root needs no grant. This authority cannot grant: false with kDenied.
    virtual bool grantAct(const std::string& label, const std::string& act,
                          const Authorization& authorization, PrivilegedError& error);

    // The one in use: the platform's, unless Set put another in its place (null restores it).
    static std::shared_ptr<PrivilegedAuthority> Get();
    static void Set(std::shared_ptr<PrivilegedAuthority> authority);
};

// The platform's authority. `bundleFor` names what the running program ships for a label
// (PrivilegedHelperBundle::Shipped unless a test says otherwise); `blessProgram` is the fixed
// program run through pkexec (default: "tarnby-bless" beside the running executable).
//
// An installer that may run from anywhere sets `grantCaller`: blessing then also records the
// running process as the helper's client (PrivilegedClientGrant), and pkexec runs the program in
// its installer mode, which takes the helper from the installer's resources and grants its
// caller.
class LinuxPrivilegedAuthority : public PrivilegedAuthority {
  public:
    static constexpr const char* kBlessProgramName = "tarnby-bless";
    static constexpr const char* kPkexecPath = "/usr/bin/pkexec";

    LinuxPrivilegedAuthority();
    ~LinuxPrivilegedAuthority() override;

    std::shared_ptr<Authorization> createAuthorization(PrivilegedError& error) override;
    bool blessHelper(const std::string& label, const Authorization& authorization,
                     PrivilegedError& error) override;
    bool removeHelper(const std::string& label, const Authorization& authorization,
                      PrivilegedError& error) override;
    bool grantAct(const std::string& label, const std::string& act,
                  const Authorization& authorization, PrivilegedError& error) override;

    static constexpr const char* kGrantActOption = "--grant";
    static constexpr const char* kInstallerModeOption = "--installer";
    static constexpr const char* kRemoveOption = "--remove";
    void setGrantCaller(bool grant) { _grantCaller = grant; }

    using BundleLocator = std::function<PrivilegedHelperBundle(const std::string& label)>;
    void setBundleLocator(BundleLocator locator);
    // The program that asks the user for administrator rights (default kPkexecPath). It runs
    // the bless program as root and answers pkexec's statuses: 0 done, 126 dismissed, 127 not
    // authorised, anything else the program's own failure.
    void setPkexecPath(const std::string& path) { _pkexecPath = path; }

  private:
    // Runs the fixed program through pkexec with the arguments; false with the error.
    bool runElevated(const std::vector<std::string>& arguments, const std::string& label,
                     PrivilegedError& error);

    BundleLocator _locator;
    bool _grantCaller = false;
    std::string _pkexecPath = kPkexecPath;
};

}  // namespace ZT
