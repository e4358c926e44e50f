#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Turns stored events into the lines of an analytics upload.
class Db2Jsonl {
  public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    // {"event":{"name":...,"params":{...},"sessionId":...,"timeStamp":<integer>}}, compact,
    // without the trailing line feed.
    static std::string eventToJsonLine(const std::string& sessionId, const std::string& name,
                                       int64_t timeStamp, const Params& params);
};
