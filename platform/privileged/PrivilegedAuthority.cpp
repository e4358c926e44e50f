/*
 * Keeps the authority that the whole process shares behind Get and Set, and implements the Linux
 * one, which blesses and removes privileged helpers and grants acts. An authorization made by
 * createAuthorization is handed back to the later calls, and its asRoot flag picks their path:
 * root works directly through the installer and grant classes, anyone else goes through
 * runElevated, which starts the bless program under pkexec and waits for its status. Failures come
 * back as false with a PrivilegedError. blessHelper looks at the present state first and may
 * finish without taking either path.
 */
#include "platform/privileged/PrivilegedAuthority.h"

#include <unistd.h>

#include <mutex>

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"

namespace ZT {

namespace {

// pkexec's exit statuses when the user dismissed the dialog or was not authorised.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Built on first use, so Get and Set also work while other static objects are still being
// constructed. Both hold this mutex around their use of installedAuthority.
std::mutex& authorityMutex() {
    static std::mutex mutex;
    return mutex;
}

// Null until the first Get, and again after Set was given null; Get then fills it. Touch it only
// with authorityMutex held.
std::shared_ptr<PrivilegedAuthority>& installedAuthority() {
    static std::shared_ptr<PrivilegedAuthority> authority;
    return authority;
}

// Root installs by itself; anyone else installs through pkexec, which asks.
class LinuxAuthorization : public PrivilegedAuthority::Authorization {
  public:
    // Records the effective user at the time of creation; later calls go by this flag and do not
    // ask again. The type is a mark too: the dynamic_cast in the methods below accepts no other
    // authorization.
    explicit LinuxAuthorization(bool asRoot) : asRoot(asRoot) {}
    const bool asRoot;
};

}  // namespace

std::shared_ptr<PrivilegedAuthority> PrivilegedAuthority::Get() {
    std::lock_guard<std::mutex> lock(authorityMutex());
    if (!installedAuthority()) {
        installedAuthority() = std::make_shared<LinuxPrivilegedAuthority>();
    }
    return installedAuthority();
}

// Callers that got the former authority from Get keep it alive through their own pointer. If none
// did, it is destroyed here with the lock still held, so an authority's destructor must not call
// Get or Set: the mutex is not recursive.
void PrivilegedAuthority::Set(std::shared_ptr<PrivilegedAuthority> authority) {
    std::lock_guard<std::mutex> lock(authorityMutex());
    installedAuthority() = std::move(authority);
}

LinuxPrivilegedAuthority::LinuxPrivilegedAuthority() : _locator(&PrivilegedHelperBundle::Shipped) {}

LinuxPrivilegedAuthority::~LinuxPrivilegedAuthority() = default;

// The locator must hold a callable: blessHelper calls it unconditionally, and an empty
// std::function throws.
void LinuxPrivilegedAuthority::setBundleLocator(BundleLocator locator) {
    _locator = std::move(locator);
}

std::shared_ptr<PrivilegedAuthority::Authorization> LinuxPrivilegedAuthority::createAuthorization(
    PrivilegedError& /*error*/) {
    // Root is granted at once, anyone else the right to ask: only a blessing that must change
    // something asks, so a current helper serves a user even where nobody can be asked.
    return std::make_shared<LinuxAuthorization>(::geteuid() == 0);
}

bool PrivilegedAuthority::removeHelper(const std::string&, const Authorization&,
                                       PrivilegedError& error) {
    error.code = PrivilegedError::kDenied;
    error.message = "This authority cannot remove helpers.";
    return false;
}

bool PrivilegedAuthority::grantAct(const std::string&, const std::string&, const Authorization&,
                                   PrivilegedError& error) {
    error.code = PrivilegedError::kDenied;
    error.message = "This authority cannot grant an administrator's act.";
    return false;
}

namespace {

// Whether the grant on file names this very process.
bool grantNamesThisProcess(const std::string& label) {
    PrivilegedClientGrant onFile;
    PrivilegedClientGrant self;
    // All three values must match. The pid alone is not enough, because the system reuses pids; a
    // later process with the same pid has another start time.
    return PrivilegedClientGrant::Read(label, onFile) &&
           PrivilegedClientGrant::Describe(::getpid(), self) && onFile.pid == self.pid &&
           onFile.startTime == self.startTime && onFile.uid == self.uid;
}

}  // namespace

// Nothing is done, and the authorization is not even looked at, when the helper is current and,
// with _grantCaller set, the grant on file already names this process. Otherwise root installs
// what is missing in this process, and anyone else has the bless program do it.
bool LinuxPrivilegedAuthority::blessHelper(const std::string& label,
                                           const Authorization& authorization,
                                           PrivilegedError& error) {
    const PrivilegedHelperBundle bundle = _locator(label);
    if (PrivilegedHelperInstaller::IsCurrent(bundle) &&
        (!_grantCaller || grantNamesThisProcess(label))) {
        return true;
    }
    // The cast gives null for an authorization of another class, such as one that a test's
    // authority made.
    const auto* grant = dynamic_cast<const LinuxAuthorization*>(&authorization);
    if (grant == nullptr) {
        error.code = PrivilegedError::kDenied;
        error.message = "The authorization was not made here.";
        return false;
    }
    if (grant->asRoot) {
        std::string reason;
        // Asked again because a current helper also gets here when only the client grant is
        // missing; then the installation is skipped and just the grant is written.
        if (!PrivilegedHelperInstaller::IsCurrent(bundle) &&
            !PrivilegedHelperInstaller::Install(bundle, reason)) {
            error.code = PrivilegedError::kInstallFailed;
            error.message = "The helper " + label + " could not be installed: " + reason;
            return false;
        }
        if (_grantCaller && !PrivilegedClientGrant::Write(label, ::getpid(), reason)) {
            error.code = PrivilegedError::kInstallFailed;
            error.message = "The helper " + label + " could not admit this program: " + reason;
            return false;
        }
        return true;
    }
    // One fixed program of ours, which finds the helper in its own installation.
    if (_grantCaller) {
        return runElevated({kInstallerModeOption, label}, label, error);
    }
    return runElevated({label}, label, error);
}

bool LinuxPrivilegedAuthority::removeHelper(const std::string& label,
                                            const Authorization& authorization,
                                            PrivilegedError& error) {
    const auto* grant = dynamic_cast<const LinuxAuthorization*>(&authorization);
    if (grant == nullptr) {
        error.code = PrivilegedError::kDenied;
        error.message = "The authorization was not made here.";
        return false;
    }
    if (grant->asRoot) {
        std::string reason;
        if (!PrivilegedHelperInstaller::Remove(label, reason)) {
            error.code = PrivilegedError::kInstallFailed;
            error.message = "The helper " + label + " could not be removed: " + reason;
            return false;
        }
        return true;
    }
    return runElevated({kRemoveOption, label}, label, error);
}

bool LinuxPrivilegedAuthority::grantAct(const std::string& label, const std::string& act,
                                        const Authorization& authorization,
                                        PrivilegedError& error) {
    const auto* grant = dynamic_cast<const LinuxAuthorization*>(&authorization);
    if (grant == nullptr || !PrivilegedActGrant::IsAct(act)) {
        error.code = PrivilegedError::kDenied;
        error.message = "The authorization was not made here.";
        return false;
    }
    if (grant->asRoot) {
        return true;  // the helper serves root without a grant
    }
    // For a label L this runs "--grant <act> L". The label stays last, as in the other elevated
    // calls.
    if (!runElevated({kGrantActOption, act, label}, label, error)) {
        // runElevated words this failure as a failed installation, so the message is replaced. A
        // denial keeps its own message, since it is true for an act as well.
        if (error.code == PrivilegedError::kInstallFailed) {
            error.message = "Administrator rights for " + act + " could not be recorded.";
        }
        return false;
    }
    return true;
}

// Blocks until pkexec has ended, which includes the time the user takes to answer.
bool LinuxPrivilegedAuthority::runElevated(const std::vector<std::string>& arguments,
                                           const std::string& label, PrivilegedError& error) {
    std::string folder;
    PlatformLocations::getPathToBinary(folder, false);
    if (::access(_pkexecPath.c_str(), X_OK) != 0) {
        error.code = PrivilegedError::kDenied;
        error.message =
            "Administrator rights are needed, and there is no way to ask for them (pkexec is "
            "missing).";
        return false;
    }
    // The program's path comes first and the arguments follow: {"--remove", L} becomes pkexec
    // <folder>/tarnby-bless --remove L.
    std::vector<std::string> command{folder + "/" + kBlessProgramName};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int status = 0;
    if (!FileActionHelper::LaunchAppWithArgumentsEx(_pkexecPath, command,
                                                    FileActionHelper::WaitForExit, &status)) {
        error.code = PrivilegedError::kDenied;
        error.message = "Administrator rights could not be asked for.";
        return false;
    }
    if (status == 0) {
        return true;
    }
    // Status 126 or 127 becomes kDenied. Any other status but 0 counts as a failure of the work
    // itself: 1 gives kInstallFailed with "(status 1)" in the message.
    if (status == kPkexecDismissed || status == kPkexecNotAuthorized) {
        error.code = PrivilegedError::kDenied;
        error.message = "Administrator rights were not given.";
    } else {
        error.code = PrivilegedError::kInstallFailed;
        error.message = "The helper " + label + " could not be installed (status " +
                        std::to_string(status) + ").";
    }
    return false;
}

}  // namespace ZT
