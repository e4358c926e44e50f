/*
 * Reads uninstall scripts back as data, picking out the paths they delete and the tool calls they
 * make without running anything. ReadFile loads the file up to a size limit and hands the text to
 * Parse, which splits it into lines and tries each as a delete line, then as a tool line. Both
 * line parsers undo the quoting through readQuoted and then apply path and key checks to what they
 * found. Results reach the caller's variables only on success.
 */
#include "deploy/UninstallScriptReader.h"

#include "deploy/DeployHistory.h"
#include "deploy/ScriptMaker.h"
#include "foundation/ProtectedFile.h"

namespace ZT {

namespace {

// Arrays, not pointers, so that sizeof yields the length plus the closing null: 8 for this one,
// hence 7 characters to match.
constexpr const char kDeletePrefix[] = "rm -rf ";
constexpr const char kToolArguments[] = " command=uninstall identifier=";
constexpr const char kVersionArgument[] = " version=";

// Reads a double-quoted text starting at `at` as bash would, accepting only what the writer
// makes: `\` before `"`, `$`, backquote or `\`, and no unescaped `$` or backquote (which bash
// would expand). `at` ends past the closing quote.
bool readQuoted(const std::string& line, size_t& at, std::string& text) {
    if (at >= line.size() || line[at] != '"') {
        return false;
    }
    text.clear();
    for (++at; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '$' || c == '`' || c == '\n' || c == '\r' || c == '\0') {
            return false;
        }
        if (c == '\\') {
            if (++at >= line.size()) {
                return false;
            }
            // Bash keeps a backslash before other characters, so "\n" would stay two characters;
            // the writer makes no such pair, and the line is refused. An escaped dollar sign, as
            // in "\$5", is read as $5.
            const char next = line[at];
            if (next != '"' && next != '$' && next != '`' && next != '\\') {
                return false;
            }
            text += next;
            continue;
        }
        text += c;
    }
    // The line ended before a closing quote. The text may hold a partial value by now, so callers
    // pass a local string.
    return false;
}

// The length must be that of the whole prefix, and the position at most the text's size, since
// compare throws beyond it. A remainder that is too short simply does not match.
bool matchesAt(const std::string& text, size_t at, const char* prefix, size_t length) {
    return text.compare(at, length, prefix) == 0;
}

}  // namespace

bool UninstallScriptReader::ParseDeleteLine(const std::string& line, std::string& path) {
    const size_t prefix = sizeof kDeletePrefix - 1;
    if (!matchesAt(line, 0, kDeletePrefix, prefix)) {
        return false;
    }
    size_t at = prefix;
    std::string text;
    // The closing quote must end the line. For rm -rf "/a" the position goes from 7 to 11, the
    // line's size; with "; ls" after it the size is 15 and the line is refused as a whole.
    if (!readQuoted(line, at, text) || at != line.size() ||
        !ScriptMaker::IsAbsoluteNormalisedPath(text)) {
        return false;
    }
    path = std::move(text);
    return true;
}

bool UninstallScriptReader::ParseToolLine(const std::string& line, UninstallToolCall& call) {
    size_t at = 0;
    std::string tool;
    if (!readQuoted(line, at, tool) || !ScriptMaker::IsAbsoluteNormalisedPath(tool)) {
        return false;
    }
    const size_t arguments = sizeof kToolArguments - 1;
    if (!matchesAt(line, at, kToolArguments, arguments)) {
        return false;
    }
    at += arguments;
    // The first match ends the identifier, and everything after it up to the line's end is the
    // version. Extra words there are not cut off but go through the key check with it.
    const size_t version = line.find(kVersionArgument, at);
    if (version == std::string::npos) {
        return false;
    }
    const std::string identifier = line.substr(at, version - at);
    const std::string versionText = line.substr(version + sizeof kVersionArgument - 1);
    if (!DeployHistory::IsSafeKeyPart(identifier) || !DeployHistory::IsSafeKeyPart(versionText)) {
        return false;
    }
    call = {tool, identifier, versionText};
    return true;
}

UninstallScriptContent UninstallScriptReader::Parse(const std::string& text) {
    UninstallScriptContent content;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still parsed; the position then moves past the text's
        // end, which stops the loop.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        std::string path;
        UninstallToolCall call;
        if (ParseDeleteLine(line, path)) {
            content.deletePaths.push_back(std::move(path));
        } else if (ParseToolLine(line, call)) {
            content.toolCalls.push_back(std::move(call));
        }
    }
    return content;
}

bool UninstallScriptReader::ReadFile(const std::string& path, UninstallScriptContent& content) {
    std::string text;
    std::string error;
    // Every other result, not only a missing file, returns false and leaves the content as it was.
    if (ReadRegularFile(path, kMaxScriptBytes, text, error) != ProtectedFileResult::kRead) {
        return false;
    }
    content = Parse(text);
    return true;
}

}  // namespace ZT
