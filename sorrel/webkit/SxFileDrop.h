#pragma once

#include <string>
#include <vector>

namespace SX_2_3 {

// Files dropped on a web view arrive as a "text/uri-list": one URI a line, "#" lines are
// comments. Only local file URIs name files; the others (http, a remote host's file URI) are
// left out rather than guessed at.
class SxFileDrop {
  public:
    static constexpr const char* kUriListTarget = "text/uri-list";

    static std::vector<std::string> PathsFromUriList(const std::string& uriList);
};

}  // namespace SX_2_3
