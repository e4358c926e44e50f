#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"

namespace ZT {
class Url;
}

namespace SX_2_3 {

// Where a content sub-path is served from.
enum eContentRedirectType : int32_t {
    eNoRedirect = 0,       // as a result: no source
    eRedirectToFolder = 1, // a folder on disk
    eRedirectToApi = 2,    // an API resource below "/sx_api"
};

// Maps every content path that starts with its sub-path to a folder or to an API resource.
class SxSubpathRedirect {
  public:
    SxSubpathRedirect() = default;
    // The sub-path is read as a URL path: percent escapes are decoded, "?" or "#" ends it.
    SxSubpathRedirect(const std::string& subPath, const std::string& target,
                      eContentRedirectType type);
    virtual ~SxSubpathRedirect();

    // Whether the redirect's components begin the list (one without components matches all).
    virtual bool matches(const std::vector<std::string>& components) const;
    virtual bool matchesExactly(const std::vector<std::string>& components) const;
    // The source of the content components: the folder with the components past the redirect's
    // own appended, or the API path. False (target untouched) when there is none, and for a
    // folder when a component would lead out of it: ".", "..", one holding "/" or NUL, or a
    // symbolic link whose real path lies outside the folder's real path.
    virtual bool create(const std::vector<std::string>& components, std::string& target) const;
    virtual eContentRedirectType getRedirectType() const { return _type; }
    virtual const std::vector<std::string>& getPathComps() const { return _components; }
    virtual size_t getPathLength() const { return _components.size(); }

  private:
    bool createInFolder(const std::vector<std::string>& components, std::string& target) const;

    eContentRedirectType _type = eNoRedirect;
    std::vector<std::string> _components;
    std::string _target;
};

// Decides what a request of the page on the custom scheme is and where content comes from:
// "/content/..." is content, resolved through the longest matching sub-path redirect;
// "/sx_api/..." is an API call. Used on the main thread only.
class SxContentHandler {
  public:
    static constexpr const char* kContentMarker = "content";
    static constexpr const char* kApiMarker = "sx_api";
    static constexpr const char* kLocalHost = "localhost";

    // getCustomHandlerForRequest's answers.
    enum HandlerKind { kNoHandler = 0, kContentHandler = 1, kApiHandler = 2 };

    SxContentHandler() = default;
    virtual ~SxContentHandler();
    SxContentHandler(const SxContentHandler&) = delete;
    SxContentHandler& operator=(const SxContentHandler&) = delete;

    void setAutoServeContent(bool autoServe) { _autoServeContent = autoServe; }
    bool getAutoServeContent() const { return _autoServeContent; }
    // The root redirect to a folder.
    void setPathToContent(const std::string& folder);
    // Adds or replaces the redirect of the sub-path; an empty target only removes it.
    void setContentSubpathRedirect(const std::string& subPath, const std::string& target,
                                   eContentRedirectType type);
    void setSxIdForApi(const std::string& id) { _apiId = id; }
    const std::string& getSxIdForApi() const { return _apiId; }

    // Only the exact host name "localhost" (not an address, not in capitals) is local.
    bool isLocalhostRequest(ZT::Url& url) const;
    int getCustomHandlerForRequest(ZT::Url& url) const;
    // The type of the source of the content URL, with its file or API path in target;
    // eNoRedirect when it has none.
    eContentRedirectType getAssetStreamSource(const std::string& urlText,
                                              std::string& target) const;

    // The type of a file extension (any case); "text/html" when it is not in the table.
    static void MimeTypeFromExt(const std::string& extension, std::string& mimeType);
    void mimeTypeFromExt(const std::string& extension, std::string& mimeType) const {
        MimeTypeFromExt(extension, mimeType);
    }

    const std::list<RefPtr<SxSubpathRedirect>>& getRedirects() const { return _redirects; }

  private:
    bool _autoServeContent = false;
    // Longest sub-paths first; among equals, the earlier added first.
    std::list<RefPtr<SxSubpathRedirect>> _redirects;
    std::string _apiId;
};

}  // namespace SX_2_3
