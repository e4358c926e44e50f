// Thumbnail names from arbitrary bytes: a name is an identifier or refused, and every candidate
// path of an identifier, and every file found, lies inside its folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "app/resources/MediaResource.h"
#include "foundation/FileActionHelper.h"

namespace {

bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

void writeFile(const std::string& path) {
    std::string folder;
    ZT::FileActionHelper::GetParentFolderPath(path, folder);
    ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
    std::ofstream(path) << "x";
}

// A root of its own with one thumbnail of each kind and a link that leaves the media folder.
ZT::MediaResource& media() {
    static ZT::MediaResource* resource = [] {
        char pattern[] = "/tmp/media-fuzz-XXXXXX";
        const char* root = ::mkdtemp(pattern);
        if (root == nullptr) {
            abort();
        }
        ::setenv("TARNBY_ROOT", root, 1);
        auto* made = new ZT::MediaResource();
        made->initialize();
        writeFile(made->profilesRoot() + "/family/product/plugin-thumbnail.png");
        writeFile(made->mediaFolder() + "/one-thumbnail.jpg");
        writeFile(std::string(root) + "/outside-thumbnail.jpg");
        (void)::symlink((std::string(root) + "/outside-thumbnail.jpg").c_str(),
                        (made->mediaFolder() + "/link-thumbnail.jpg").c_str());
        return made;
    }();
    return *resource;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    ZT::MediaResource& resource = media();
    const std::string found = resource.findThumbnail(name);
    if (!ZT::MediaResource::isIdentifier(name)) {
        if (!found.empty()) {
            abort();
        }
        return 0;
    }
    const std::string atlas = resource.getRovuduvUrozePathFromIdentifier(name);
    if (!atlas.empty() && !inside(atlas, resource.profilesRoot())) {
        abort();
    }
    if (!inside(resource.getProductSkeletonThumbnailFromIdentifier(name), resource.mediaFolder())) {
        abort();
    }
    if (!found.empty() && !inside(found, resource.profilesRoot()) &&
        !inside(found, resource.mediaFolder())) {
        abort();
    }
    if (name == "link" && !found.empty()) {
        abort();
    }
    return 0;
}
