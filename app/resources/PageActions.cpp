// What the page asks the desktop to open on its behalf, and the error report. The page's text
// decides what is opened, so only web addresses and the application's own acknowledgements are.
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/controller/AppControllerApi.h"
#include "app/resources/ActionHelpers.h"
#include "app/resources/ActionResource.h"
#include "app/resources/SupportPackageBuilder.h"
#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Url.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "model/ContentLocations.h"

namespace ZT {

// Unity builds put several files into one unit: the helpers carry a name of their own.
namespace pages {

constexpr const char* kSecurePrefix = "https://";
// The refusal texts below go into the reply to the page as well as into the log, so rewording one
// changes what the page receives.
constexpr const char* kNotAnAddress = "Not an absolute address.";
constexpr const char* kNotAWebAddress = "Only http and https addresses are opened.";
constexpr const char* kNotOpened = "No application took the address.";
constexpr const char* kNotTheAcknowledgements =
    "Only the application's acknowledgements are opened.";
constexpr const char* kNoBuilder = "Support packages cannot be built here.";

// Why the text is not a web address to hand to the browser; empty when it is one.
std::string webAddressRefusal(const std::string& text) {
    // Parsing comes first, since scheme and host can only be judged on an absolute address. A
    // parse failure becomes a refusal text here, so callers need not catch UrlException.
    Url url;
    try {
        url = Url::CreateFromAbsoluteURL(text);
    } catch (const UrlException&) {
        return kNotAnAddress;
    }
    std::string scheme;
    std::string host;
    url.getSchema(scheme);
    url.getHost(host);
    // Schemes are case-insensitive, so "HTTPS" must pass like "https". The cast to unsigned char
    // is needed because tolower is undefined for negative char values.
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // This is a list of what is allowed: schemes such as "file" or "mailto" are refused without
    // being named, and so is a web scheme without a host.
    if ((scheme != "http" && scheme != "https") || host.empty()) {
        return kNotAWebAddress;
    }
    return std::string();
}

// Opens a web address; why it was not opened, or empty.
std::string openWebAddress(const std::string& address, LoggingComponent* log) {
    std::string refusal = webAddressRefusal(address);
    // The desktop is asked only when the check found no objection; from here on an empty refusal
    // means that the address was handed over.
    if (refusal.empty() && !FileActionHelper::OpenUrl(address)) {
        refusal = kNotOpened;
    }
    if (!refusal.empty()) {
        // The query may carry what the page put there for the site: not logged.
        logTo(log, kLogWarning,
              "Not opening '" + address.substr(0, address.find('?')) + "': " + refusal);
    }
    return refusal;
}

// Resolves links and ".." to an absolute path; the result is empty when the path does not exist or
// cannot be resolved. Given a null buffer, realpath allocates the result with malloc, hence the
// deleter free.
std::string realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// A regular file, links resolved, inside the folder of the application's acknowledgements.
bool isAcknowledgementsFile(const std::string& path) {
    std::string installed;
    ContentLocations::GetAcknowledgementsPath(installed);
    std::string folder;
    FileActionHelper::GetParentFolderPath(installed, folder);
    // Both sides are resolved, or an installation folder reached through a link would not match
    // its own files.
    const std::string resolvedFolder = realPath(folder);
    const std::string resolved = realPath(path);
    // The empty checks matter: with an empty folder the prefix would be just "/", which every
    // absolute path starts with. The added slash keeps siblings out: for "/opt/app/docs" the first
    // 14 characters must be "/opt/app/docs/", so "/opt/app/docs-old/a.html" fails.
    if (resolvedFolder.empty() || resolved.empty() ||
        resolved.compare(0, resolvedFolder.size() + 1, resolvedFolder + "/") != 0) {
        return false;
    }
    struct stat status {};
    // Lying inside the folder is not enough: a subfolder, pipe or device there is turned down.
    return stat(resolved.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace pages

void ActionResource::_configureOpenWebUrl() {
    // The action captures this pointer instead of the resource, so the logging component has to
    // outlive the registered action.
    LoggingComponent* const logComponent = _log;
    addAction("openurl", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        std::string url;
        // Only a readable body without a text "url" ends here. With an unreadable body the url
        // stays empty and is left to the address check.
        if (request->getJsonContent(body) && !GetJsonType<json::String>("url", url, body)) {
            return actions::kBadRequest;
        }
        actions::actionEvent("openurl").detail("url", url);
        const std::string refusal = pages::openWebAddress(url, logComponent);
        SerializableJsonObject reply;
        reply.boolean("accepted", refusal.empty()).string("url", url);
        if (!refusal.empty()) {
            reply.string("error", refusal);
        }
        actions::answer(request, actions::kOk, reply);
        return refusal.empty() ? actions::kOk : actions::kBadRequest;
    });
}

// Picks the address in order of precedence: the page's "webDomain", then the configured profile
// address, then the built-in default. The result passes the same check as "openurl".
void ActionResource::_configureAccountSettings() {
    LoggingComponent* const logComponent = _log;
    addAction("accountsettings", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        std::string address;
        if (app != nullptr) {
            address = app->getWebConfig().urlProfile;
        }
        if (address.empty()) {
            address = kDefaultAccountAddress;
        }
        json::Object body;
        if (request->getJsonContent(body)) {
            // The address is passed in already filled, so the configured or default one serves
            // when the page names none.
            GetJsonType<json::String>("webDomain", address, body);
        }
        // Checked a second time because the page may send an empty "webDomain", which would wipe
        // out the address chosen above.
        if (address.empty()) {
            address = kDefaultAccountAddress;
        }
        // Text without "http" in it, such as a bare domain, gets the secure prefix, because
        // openWebAddress refuses anything that is not an absolute address.
        if (address.find("http") == std::string::npos) {
            address = pages::kSecurePrefix + address;
        }
        actions::actionEvent("accountsettings").detail("url", address);
        const std::string refusal = pages::openWebAddress(address, logComponent);
        SerializableJsonObject reply;
        reply.boolean("accepted", refusal.empty());
        if (!refusal.empty()) {
            reply.string("error", refusal);
        }
        actions::answer(request, actions::kOk, reply);
        return refusal.empty() ? actions::kOk : actions::kBadRequest;
    });
}

void ActionResource::_configureOpenAcknowledgements() {
    LoggingComponent* const logComponent = _log;
    addAction("openAcknowledgements",
              [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
                  json::Object body;
                  // The body must be readable even though "item" and its "path" are optional.
                  if (!request->getJsonContent(body)) {
                      SerializableJsonObject reply;
                      reply.string("message", kInvalidBody);
                      actions::answer(request, actions::kOk, reply);
                      return actions::kBadRequest;
                  }
                  std::string path = actions::stringAt(actions::objectAt(body, "item"), "path");
                  // Without a path from the page the installed acknowledgements are opened. That
                  // path goes through the check below as well, so a missing file is refused there.
                  if (path.empty()) {
                      ContentLocations::GetAcknowledgementsPath(path);
                  }
                  actions::actionEvent("openacknowledgements").detail("acknowledgementsPath", path);
                  if (!pages::isAcknowledgementsFile(path)) {
                      logTo(logComponent, kLogWarning,
                            "Not opening '" + path + "': " + pages::kNotTheAcknowledgements);
                      SerializableJsonObject reply;
                      reply.string("message", pages::kNotTheAcknowledgements);
                      actions::answer(request, actions::kOk, reply);
                      return actions::kBadRequest;
                  }
                  // A failure to open is only logged; the reply to the page does not depend on it.
                  if (!FileActionHelper::OpenFileInNativeApp(path)) {
                      logTo(logComponent, kLogWarning, "No application opened '" + path + "'");
                  }
                  if (actions::hasWriter(request)) {
                      request->getMessageWriter()->setError(actions::kOk);
                      SerializableJsonObject reply;
                      reply.string("status", "success");
                      request->respond(reply);
                  }
                  return actions::kAnswered;
              });
}

void ActionResource::_configureSendErrorReport() {
    LoggingComponent* const logComponent = _log;
    addAction("reporterror", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        std::string message;
        std::string email;
        // A report needs no body: without a readable one it goes on with empty message and email.
        if (request->getJsonContent(body)) {
            message = actions::stringAt(body, "message");
            const std::string description = actions::stringAt(body, "description");
            // A non-empty "description" takes the place of "message"; the two are not joined.
            if (!description.empty()) {
                message = description;
            }
            email = actions::stringAt(body, "email");
        }
        actions::actionEvent("senderrorreport").detail("message", message);
        // The package is built on the default pool while the handler returns at once, so the reply
        // comes from the job. Capturing by value gives the job its own copies of the texts and its
        // own handle on the request, as the handler's locals are gone by then.
        actions::continueOn(JobManager::kDefaultPool, std::string(), logComponent, request, [=] {
            try {
                std::unique_ptr<SupportPackageBuilder> builder = SupportPackageBuilder::create();
                // Throwing sends the missing builder through the same catch as a failed build, so
                // the page gets a "reason" either way.
                if (!builder) {
                    throw std::runtime_error(pages::kNoBuilder);
                }
                if (!message.empty()) {
                    builder->setMessage(message);
                }
                if (!email.empty()) {
                    builder->setEmail(email);
                }
                const std::string zip = builder->buildSupportPackage();
                std::string name;
                // The page receives just the file name of the package; the full path goes to the
                // log.
                FileActionHelper::GetFileNameFromPath(zip, name);
                logTo(logComponent, kLogInfo, "Support package built: " + zip);
                SerializableJsonObject reply;
                reply.boolean("handled", true).int32("status", 200).string("zipFile", name);
                actions::answer(request, actions::kOk, reply);
            } catch (const std::exception& error) {
                logTo(logComponent, kLogError,
                      std::string("The support package was not built: ") + error.what());
                SerializableJsonObject reply;
                // The exception's text reaches the page word for word, so messages thrown while
                // building are visible there.
                reply.string("reason", error.what());
                actions::answer(request, actions::kBadRequest, reply);
            }
        });
        return actions::kAnswered;
    });
}

}  // namespace ZT
