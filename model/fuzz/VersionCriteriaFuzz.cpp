// Version texts, patterns and criteria queries from arbitrary bytes: parsing and matching must
// neither crash nor disagree with themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model/LibraryVersion.h"
#include "model/Version.h"
#include "model/VersionCriteria.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Input is "query\nversion\npattern"; missing parts are empty.
    const size_t first = input.find('\n');
    const std::string query = input.substr(0, first);
    std::string version, pattern;
    if (first != std::string::npos) {
        const size_t second = input.find('\n', first + 1);
        version =
            input.substr(first + 1, second == std::string::npos ? second : second - first - 1);
        if (second != std::string::npos) {
            pattern = input.substr(second + 1);
        }
    }

    const ZT::Version v(version);
    ZT::VersionCriteria criteria(query);
    const bool matched = criteria.matches(v);
    if (matched != criteria.matches(v)) {
        std::abort();  // the kept parse must answer like the first one
    }
    ZT::VersionCriteria copy(criteria);
    if (copy.matches(v) != matched || !(copy == criteria)) {
        std::abort();
    }
    criteria.hasValidQuery();
    criteria.isGlobalMatch();
    if (criteria.isExactMatch()) {
        if (!criteria.convertExactMatchToRange() || !criteria.hasValidQuery()) {
            std::abort();
        }
        criteria.matches(v);
    }
    v.GetLegacyVersionString();
    v.GetVersionStringWithBuild();
    v.Match(pattern);
    ZT::Version::fromString(query).Match(pattern);

    const ZTL::Version lib(version);
    lib.Match(pattern);
    lib.HasLinkStupidPart();
    const ZTL::Version other(query);
    if ((lib < other) && (other < lib)) {
        std::abort();
    }
    lib.IsInSameDot5Range(other);
    return 0;
}
