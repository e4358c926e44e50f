#pragma once

#include <sstream>
#include <string>

namespace ZT {

// Builds the text of one bash script in memory. Texts go between double quotes with `"`, `$`,
// backquote and `\` escaped, so bash reads them back byte for byte; a text holding a line break
// or a NUL cannot be quoted, and the line makers answer an empty line for it (or for a delete
// path that is not absolute and normalised), which callers leave out.
class ScriptMaker {
  public:
    ScriptMaker() = default;
    virtual ~ScriptMaker();

    // The five template lines and an empty line.
    void WriteScriptStart();
    void WriteLine(const std::string& line);
    // The echo line of "Done." without a line end.
    void WriteScriptEnd();
    std::string GetText() const { return _script.str(); }

    static std::string MakeEchoLine(const std::string& text);
    static std::string MakeCommentLine(const std::string& text);
    static std::string MakeFileDeleteLine(const std::string& path);
    static std::string GetScriptFileSuffix() { return ".sh"; }

    // The text between double quotes, escaped for bash; false for a line break or a NUL.
    static bool Quote(const std::string& text, std::string& quoted);
    // Absolute, not "/", no empty, "." or ".." component, no trailing "/", no line break or NUL.
    static bool IsAbsoluteNormalisedPath(const std::string& path);

  private:
    std::ostringstream _script;
};

}  // namespace ZT
