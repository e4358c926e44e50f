/*
 * Gives the deploy tests file access, manifest text and a listener that remembers what it was
 * told. A test usually wraps the elements from sysdirPayload in manifest, writes the text with
 * writeFile, then checks the outcome with readFile and exists.
 */
#pragma once

// Small helpers the deploy tests share: files under the test root and package manifests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "deploy/Deploy.h"
#include "model/ProgressListenerInterface.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

using Entries = std::map<std::string, std::string>;

inline std::string root() {
    return TestRoot::path();
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Creates the parent folders first, because opening the stream does not. An existing file is
// truncated, not appended to.
inline void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Uses lstat, so a dangling link still counts as existing.
inline bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The arguments are pasted in unescaped. policy must be attribute text, payloads and productData
// whole elements, and an id holding a quote or "&" would break the XML.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& payloads,
                     const std::string& policy = "", const std::string& productData = "") {
    return "<ztmanifest version=\"1.0.0\" product=\"" + id + "\" productversion=\"" + version +
           "\"><installer-policy " + policy + "/><product-data>" + "<value key=\"identifier\">" +
           id + "</value><value key=\"version\">" + version +
           "</value><value key=\"product_type\">1</value><value key=\"display_name\">" + id +
           "</value>" + productData + "</product-data><contents>" + payloads +
           "</contents></ztmanifest>";
}

inline std::string sysdirPayload(const std::string& id, const std::string& source,
                          const std::string& sysdir, const std::string& extra = "") {
    return "<payload id=\"" + id + "\" type=\"resource\" deployment=\"sysdir\" os=\"*\"><source>" +
           source + "</source><sysdir type=\"" + sysdir + "\"/>" + extra + "</payload>";
}

// Records every report and can cancel the engine at a given text.
class RecordingListener : public ZT::ProgressListenerInterface {
  public:
    // Stores the report before cancelling, so the report that triggers the cancel is recorded too.
    // A null text is kept as an empty string, which keeps the three vectors the same length.
    void UpdateProgress(int percent, const char* text, int error) override {
        percents.push_back(percent);
        texts.push_back(text != nullptr ? text : "");
        errors.push_back(error);
        if (engine != nullptr && text != nullptr && cancelAt == text) {
            engine->Cancel();
        }
    }
    // Starts from 0, so the result is 0 when nothing was reported.
    int maxPercent() const {
        int max = 0;
        for (int p : percents) {
            max = std::max(max, p);
        }
        return max;
    }
    std::vector<int> percents;
    std::vector<std::string> texts;
    std::vector<int> errors;
    // Not owned. While it is null, no report cancels anything.
    ZT::Deploy* engine = nullptr;
    std::string cancelAt;
};

}  // namespace test
}  // namespace ZT
