#pragma once

#include <string>

namespace ZTL {

// The running program's identity as client information names it: bundle identifier, name and
// version. One record per process, created on first use from the main bundle's Info.plist (the
// resources folder's, when there is one); a program that names itself in its requests assigns
// the fields and switches sending on before its first request. Fields are written before any
// request is built and only read afterwards, so they take no lock.
class CurrentHost {
  public:
    static CurrentHost& Get();

    // Reads "CFBundleIdentifier", "CFBundleName" and "CFBundleVersion"; a missing or empty value
    // leaves its field as it is.
    void OSInitAppInfo();

    // Whether AddClientInfoToPayload adds the three fields and SetProductHostDetails replaces
    // them. Off unless the program switches it on.
    bool sendsIdentity() const { return _sendsIdentity; }
    void setSendsIdentity(bool sends) { _sendsIdentity = sends; }

    std::string applicationIdentifier;
    std::string applicationName;
    std::string applicationVersion;

  private:
    CurrentHost() = default;

    bool _sendsIdentity = false;
};

}  // namespace ZTL
