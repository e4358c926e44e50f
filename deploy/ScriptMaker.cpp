/*
 * Collects script lines in a string stream and makes single bash lines out of texts and paths. The
 * static makers return a line without its end, which WriteLine adds; Quote decides for each of
 * them whether the text can go on one line at all. The stream only grows, so the start, the body
 * and the end have to be written in that order.
 */
#include "deploy/ScriptMaker.h"

namespace ZT {

namespace {

constexpr const char* kTemplateLines[] = {
    "#!/bin/bash",
    "SCRIPT_PATH=${0}",
    "SCRIPT_DIR=`dirname ${0}`",
    "SCRIPT_NAME=`basename ${0}`",
    "WORKING_DIR=`pwd`",
};

}  // namespace

ScriptMaker::~ScriptMaker() = default;

void ScriptMaker::WriteScriptStart() {
    for (const char* line : kTemplateLines) {
        WriteLine(line);
    }
    WriteLine(std::string());
}

void ScriptMaker::WriteLine(const std::string& line) {
    _script << line << '\n';
}

void ScriptMaker::WriteScriptEnd() {
    _script << MakeEchoLine("Done.");
}

bool ScriptMaker::Quote(const std::string& text, std::string& quoted) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '\n':
            case '\r':
            case '\0':
                return false;
            case '"':
            case '`':
            case '$':
            case '\\':
                out += '\\';
                break;
            default:
                break;
        }
        out += c;
    }
    out += '"';
    // Set only on success, so a refused text leaves the caller's string as it was.
    quoted = std::move(out);
    return true;
}

bool ScriptMaker::IsAbsoluteNormalisedPath(const std::string& path) {
    // The length 3 is given because a plain literal would stop at the NUL and leave it out of the
    // search.
    if (path.size() < 2 || path[0] != '/' || path.back() == '/' ||
        path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        return false;
    }
    // In "/a//b" the second part is empty, which refuses the path; in "/a/b" the parts start at 1
    // and 3, and at = 5 ends the loop.
    for (size_t at = 1; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        at = end + 1;
    }
    return true;
}

std::string ScriptMaker::MakeEchoLine(const std::string& text) {
    std::string quoted;
    return Quote(text, quoted) ? "echo " + quoted : std::string();
}

std::string ScriptMaker::MakeCommentLine(const std::string& text) {
    // Quote is only the test here; the comment carries the text unescaped, as bash expands nothing
    // in a comment.
    std::string quoted;
    // A line break would end the comment and start a command.
    return Quote(text, quoted) ? "# " + text : std::string();
}

std::string ScriptMaker::MakeFileDeleteLine(const std::string& path) {
    std::string quoted;
    return IsAbsoluteNormalisedPath(path) && Quote(path, quoted) ? "rm -rf " + quoted
                                                                 : std::string();
}

}  // namespace ZT
