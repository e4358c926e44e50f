// Arbitrary URL text resolved through a folder redirect: whatever the text, a source that is found
// lies inside the folder, symbolic links resolved.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sorrel/content/SxContentHandler.h"

namespace {

namespace fs = std::filesystem;

// A folder with a sub-folder, a link to it, and a link out of the folder; removed at exit.
const std::string& folder() {
    // The lambda runs on the first call only, so the inputs of a process share one tree.
    static const std::string* path = [] {
        char pattern[] = "/tmp/sx_asset_fuzz_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        // Static so that the captureless exit handler can name it. It is built before atexit is
        // called, so it is destroyed only after the handler has run.
        static const std::string base = pattern;
        std::atexit([] {
            std::error_code ignored;
            // The error_code overload is used because an exception leaving an exit handler would
            // end the process in std::terminate.
            fs::remove_all(base, ignored);
        });
        fs::create_directories(base + "/site/sub");
        fs::create_directories(base + "/outside");
        // A path such as site/out/x looks inside by its text but resolves to outside/x, which the
        // check in the fuzz entry must catch.
        fs::create_symlink(base + "/outside", base + "/site/out");
        fs::create_symlink(base + "/site/sub", base + "/site/in");
        return new std::string(base + "/site");
    }();
    return *path;
}

SX_2_3::SxContentHandler& handler() {
    static SX_2_3::SxContentHandler* made = [] {
        auto* h = new SX_2_3::SxContentHandler();
        h->setPathToContent(folder());
        h->setContentSubpathRedirect("api", "sx_content", SX_2_3::eRedirectToApi);
        return h;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string tail(reinterpret_cast<const char*>(data), size);
    // The input is tried behind the content prefix, so that it reaches the redirects without
    // having to guess the prefix, and then as the whole URL.
    for (const std::string& url : {"sxtp://localhost/content/" + tail, tail}) {
        std::string target;
        const SX_2_3::eContentRedirectType type = handler().getAssetStreamSource(url, target);
        if (type == SX_2_3::eRedirectToFolder) {
            std::error_code error;
            const fs::path root = fs::canonical(folder(), error);
            // The weak form accepts a target that does not exist: it resolves the part that does
            // and normalises the rest.
            const fs::path resolved = fs::weakly_canonical(target, error);
            // The closing slash keeps a sibling that merely starts with the same name, such as
            // site2 beside site, from counting as inside.
            const std::string inside = root.string() + "/";
            if (error || (resolved != root &&
                          resolved.string().compare(0, inside.size(), inside) != 0)) {
                std::abort();
            }
        } else if (type == SX_2_3::eRedirectToApi) {
            if (target.rfind("/sx_api/sx_content", 0) != 0) {
                std::abort();
            }
        } else if (type != SX_2_3::eNoRedirect) {
            std::abort();
        }
    }
    return 0;
}
