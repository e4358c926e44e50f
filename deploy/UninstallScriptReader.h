#pragma once

#include <string>
#include <vector>

namespace ZT {

// A call of the uninstaller tool that a script holds.
struct UninstallToolCall {
    std::string toolPath;
    std::string identifier;
    std::string version;

    bool operator==(const UninstallToolCall& other) const {
        return toolPath == other.toolPath && identifier == other.identifier &&
               version == other.version;
    }
};

// What an uninstall script asks for, read back without handing the script to a shell: its delete
// lines and tool lines in the forms the script writer makes, each read as bash would read it.
// Every other line, and any line whose quoting is not exactly the writer's, is ignored.
struct UninstallScriptContent {
    std::vector<std::string> deletePaths;  // absolute and normalised
    std::vector<UninstallToolCall> toolCalls;
};

class UninstallScriptReader {
  public:
    // Most bytes of a script file read.
    static constexpr size_t kMaxScriptBytes = 16 << 20;

    static UninstallScriptContent Parse(const std::string& text);
    // False when the file is not a regular file or is too large.
    static bool ReadFile(const std::string& path, UninstallScriptContent& content);

    // `rm -rf "<path>"`.
    static bool ParseDeleteLine(const std::string& line, std::string& path);
    // `"<tool>" command=uninstall identifier=<id> version=<version>`.
    static bool ParseToolLine(const std::string& line, UninstallToolCall& call);
};

}  // namespace ZT
