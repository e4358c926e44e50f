/*
 * Sorts page URLs by their first decoded path component and resolves content URLs to a file path
 * or an API path. Redirects sit in a list ordered by their number of components, so a lookup can
 * stop at the first match and still have the most specific one. The lookup drops the marker
 * component, finds that redirect and lets it build the target from the components it did not match
 * itself. Setting a redirect first removes the one with equal components, which keeps each
 * sub-path in the list once.
 */
#include "sorrel/content/SxContentHandler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "foundation/FileActionHelper.h"
#include "foundation/Url.h"

namespace SX_2_3 {

namespace {

constexpr const char* kApiRoot = "/sx_api";

struct ExtensionType {
    const char* extension;
    const char* mimeType;
};
constexpr ExtensionType kExtensionTypes[] = {
    {"css", "text/css"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"json", "application/json"},
    {"less", "text/css"},
    {"mov", "video/quicktime"},
    {"mp4", "video/mp4"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"gif", "image/gif"},
    {"ttf", "application/x-font-ttf"},
    {"txt", "text/plain"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};
constexpr const char* kUnknownExtensionType = "text/html";

std::vector<std::string> decodedComponents(ZT::Url& url) {
    std::vector<std::string> components;
    url.getPathComponents(components, true);
    return components;
}

// A component that names something other than a child of the folder it is appended to.
bool leavesFolder(const std::string& component) {
    // The explicit length 2 keeps the NUL in the searched set; built from the literal alone, the
    // string would end before it and only "/" would be looked for.
    return component == "." || component == ".." ||
           component.find_first_of(std::string("/\0", 2)) != std::string::npos;
}

// Whether the path, with every symbolic link of its existing part resolved, lies in the folder.
bool staysInside(const std::string& folder, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist, so a missing file is
    // still judged by where it would lie. An error on either path counts as outside.
    const fs::path root = fs::weakly_canonical(fs::path(folder), error);
    if (error) {
        return false;
    }
    const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
    if (error) {
        return false;
    }
    // Compared element by element, not as a text prefix: "/srv/web2/a" is not inside "/srv/web",
    // because "web2" and "web" differ as whole elements.
    auto rootPart = root.begin();
    auto pathPart = resolved.begin();
    for (; rootPart != root.end(); ++rootPart, ++pathPart) {
        if (rootPart->empty()) {
            continue;  // the trailing separator of a folder path
        }
        if (pathPart == resolved.end() || *rootPart != *pathPart) {
            return false;
        }
    }
    return true;
}

}  // namespace

SxSubpathRedirect::SxSubpathRedirect(const std::string& subPath, const std::string& target,
                                     eContentRedirectType type)
    : _type(type), _target(target) {
    // No components makes this the root redirect, which matches whatever content path is asked
    // for.
    if (subPath.empty()) {
        return;
    }
    ZT::Url url(std::string("file://localhost") + (subPath[0] == '/' ? "" : "/") + subPath);
    try {
        url.getPathComponents(_components, true);
    } catch (const std::exception&) {
        _components.clear();
    }
}

SxSubpathRedirect::~SxSubpathRedirect() = default;

bool SxSubpathRedirect::matches(const std::vector<std::string>& components) const {
    // The size test has to come first: std::equal reads as many elements from the second list as
    // the first one holds.
    return _components.size() <= components.size() &&
           std::equal(_components.begin(), _components.end(), components.begin());
}

bool SxSubpathRedirect::matchesExactly(const std::vector<std::string>& components) const {
    return _components == components;
}

bool SxSubpathRedirect::create(const std::vector<std::string>& components,
                               std::string& target) const {
    switch (_type) {
        case eRedirectToFolder:
            return createInFolder(components, target);
        case eRedirectToApi: {
            std::string path = kApiRoot;
            if (!_target.empty()) {
                if (_target[0] != '/') {
                    path += '/';
                }
                path += _target;
            }
            // Starts at the first component past the redirect's own. With the sub-path "a/b", the
            // target "v1" and the components a, b, c, the path grows from "/sx_api/v1" to
            // "/sx_api/v1/c".
            for (size_t i = _components.size(); i < components.size(); ++i) {
                if (path.empty() || path.back() != '/') {
                    path += '/';
                }
                path += components[i];
            }
            target = path;
            return true;
        }
        default:
            // Reached by eNoRedirect, the type of a default-constructed redirect.
            return false;
    }
}

bool SxSubpathRedirect::createInFolder(const std::vector<std::string>& components,
                                       std::string& target) const {
    if (_target.empty()) {
        return false;
    }
    std::string path = _target;
    for (size_t i = _components.size(); i < components.size(); ++i) {
        if (leavesFolder(components[i])) {
            return false;
        }
        ZT::FileActionHelper::AppendPathComponent(path, components[i]);
    }
    // The component test cannot see symbolic links, so the joined path is checked once more with
    // links resolved. Only then is target written, and it gets the joined path, not the resolved
    // one.
    if (!staysInside(_target, path)) {
        return false;
    }
    target = path;
    return true;
}

SxContentHandler::~SxContentHandler() = default;

void SxContentHandler::setPathToContent(const std::string& folder) {
    // The empty sub-path has length 0 and therefore sorts behind the longer redirects, as the
    // fallback. An empty folder removes the root redirect.
    setContentSubpathRedirect(std::string(), folder, eRedirectToFolder);
}

void SxContentHandler::setContentSubpathRedirect(const std::string& subPath,
                                                 const std::string& target,
                                                 eContentRedirectType type) {
    // Built even when the target is empty, because the removal below compares parsed components,
    // not the sub-path's text.
    RefPtr<SxSubpathRedirect> redirect(new SxSubpathRedirect(subPath, target, type));
    _redirects.remove_if([&](const RefPtr<SxSubpathRedirect>& existing) {
        return existing->matchesExactly(redirect->getPathComps());
    });
    if (target.empty()) {
        return;
    }
    // Inserting before the first strictly shorter entry keeps the order: with lengths 3, 2, 0 in
    // the list, a new redirect of length 2 goes between the 2 and the 0.
    auto before = std::find_if(_redirects.begin(), _redirects.end(),
                               [&](const RefPtr<SxSubpathRedirect>& existing) {
                                   return existing->getPathLength() < redirect->getPathLength();
                               });
    _redirects.insert(before, redirect);
}

bool SxContentHandler::isLocalhostRequest(ZT::Url& url) const {
    std::string host;
    url.getHost(host);
    return host == kLocalHost;
}

int SxContentHandler::getCustomHandlerForRequest(ZT::Url& url) const {
    const std::vector<std::string> components = decodedComponents(url);
    if (components.empty()) {
        return kNoHandler;
    }
    // The markers must match exactly, capitals included, and only as the whole first component:
    // "/contents/a" is not content. The host plays no part here.
    if (components[0] == kContentMarker) {
        return kContentHandler;
    }
    if (components[0] == kApiMarker) {
        return kApiHandler;
    }
    return kNoHandler;
}

eContentRedirectType SxContentHandler::getAssetStreamSource(const std::string& urlText,
                                                            std::string& target) const {
    ZT::Url url(urlText);
    std::vector<std::string> components = decodedComponents(url);
    if (components.empty()) {
        return eNoRedirect;
    }
    // Dropped without being compared, so the caller must already know that this is a content URL,
    // for instance from getCustomHandlerForRequest.
    components.erase(components.begin());  // the "content" marker
    if (components.empty()) {
        return eNoRedirect;
    }
    for (const RefPtr<SxSubpathRedirect>& redirect : _redirects) {
        if (redirect->matches(components)) {
            // The first match decides alone. If it cannot build a target, shorter redirects are
            // not tried, so a refused path does not fall through to the root folder.
            return redirect->create(components, target) ? redirect->getRedirectType()
                                                        : eNoRedirect;
        }
    }
    return eNoRedirect;
}

void SxContentHandler::MimeTypeFromExt(const std::string& extension, std::string& mimeType) {
    std::string lower = extension;
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can have for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The table holds extensions without a dot: "PNG" gives "image/png", while ".png" gets the
    // default type.
    for (const ExtensionType& entry : kExtensionTypes) {
        if (lower == entry.extension) {
            mimeType = entry.mimeType;
            return;
        }
    }
    mimeType = kUnknownExtensionType;
}

}  // namespace SX_2_3
