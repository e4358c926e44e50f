#pragma once

#include <string>

#include "messaging/ServerResourceHandlerBase.h"

namespace json {
class Object;
}  // namespace json

namespace ZT {

// "media?name=<product identifier>": the product's thumbnail, streamed from the product-atlas
// profile folder of the identifier ("plugin-thumbnail.png"), else from the shared media folder
// ("<identifier>-thumbnail.jpg"). Names other than identifiers are refused, and a file whose
// real path leaves its folder is never served.
class MediaResource : public ServerResourceHandlerBase {
  public:
    static constexpr const char* kName = "media";
    static constexpr const char* kPluginThumbnail = "plugin-thumbnail.png";
    static constexpr const char* kSkeletonThumbnailSuffix = "-thumbnail.jpg";
    static constexpr int16_t kBadRequest = 400;

    // Fills the two folders.
    void initialize();

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return kName; }

    // Letters, digits, ".", "-" and "_", split by "." into pieces none of which is empty.
    static bool isIdentifier(const std::string& name);
    // The profile folder of an identifier (profiles/<third piece>/<fourth>/...); empty with
    // fewer than three pieces.
    std::string getRovuduvUrozePathFromIdentifier(const std::string& identifier) const;
    std::string getProductSkeletonThumbnailFromIdentifier(const std::string& identifier) const;
    // The existing thumbnail of an identifier that lies inside its folder, else empty.
    std::string findThumbnail(const std::string& identifier) const;

    // Reads "path" (a file name in the media folder) and fills the reply as below; false when
    // the name is refused or the file lies outside the folder.
    bool getMediaResponse(const json::Object& request, json::Object& reply) const;
    // "path", "extension" and, when the file opens, "data" in Base64. For small files only.
    static void fillResponseWithB64EncodedData(const std::string& path, json::Object& reply);

    const std::string& profilesRoot() const { return _profilesRoot; }
    const std::string& mediaFolder() const { return _mediaFolder; }

  private:
    std::string _profilesRoot;
    std::string _mediaFolder;
};

}  // namespace ZT
