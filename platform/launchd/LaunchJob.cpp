/*
 * Turns an XML property list into a LaunchJob and decides whether an exited job runs again.
 * ReadFile checks and loads the file, then passes its text to Parse, which walks the top
 * dictionary with forEachEntry and lets readJobEntry store the supported keys. Checks that need
 * the whole job, such as the one on the program path, come after that walk. Readers return false
 * for an unusable value, and forEachEntry supplies a message where none was set.
 */
#include "platform/launchd/LaunchJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <tinyxml.h>

#include "foundation/XmlDepth.h"

namespace ZT {

namespace {

const char* textOf(const TiXmlElement* element) {
    const char* text = element->GetText();
    return text != nullptr ? text : "";
}

bool isTag(const TiXmlElement* element, const char* tag) {
    return std::strcmp(element->Value(), tag) == 0;
}

bool readBool(const TiXmlElement* value, bool& out) {
    if (isTag(value, "true")) {
        out = true;
        return true;
    }
    if (isTag(value, "false")) {
        out = false;
        return true;
    }
    return false;
}

bool readString(const TiXmlElement* value, std::string& out) {
    if (!isTag(value, "string")) {
        return false;
    }
    out = textOf(value);
    return true;
}

// Calls visit(key, value) for each key of a <dict>; false when the dictionary is malformed.
template <typename Visit>
bool forEachEntry(const TiXmlElement* dict, std::string& error, Visit visit) {
    // The null test covers an empty plist element, for which Parse passes no first child.
    if (dict == nullptr || !isTag(dict, "dict")) {
        error = "expected a dictionary";
        return false;
    }
    for (const TiXmlElement* key = dict->FirstChildElement(); key != nullptr;
         key = key->NextSiblingElement()) {
        // Keys and values are siblings in turn, so the loop steps on from the value; an odd
        // element at the end has no partner and fails.
        const TiXmlElement* value = key->NextSiblingElement();
        if (!isTag(key, "key") || value == nullptr) {
            error = "dictionary keys and values do not pair up";
            return false;
        }
        if (!visit(std::string(textOf(key)), value)) {
            // A nested dictionary may have set a more exact message already; it is kept.
            if (error.empty()) {
                error = std::string("bad value for ") + textOf(key);
            }
            return false;
        }
        key = value;
    }
    return true;
}

bool readStringArray(const TiXmlElement* value, std::vector<std::string>& out) {
    if (!isTag(value, "array")) {
        return false;
    }
    // A repeated key replaces the earlier array instead of adding to it.
    out.clear();
    for (const TiXmlElement* item = value->FirstChildElement(); item != nullptr;
         item = item->NextSiblingElement()) {
        std::string text;
        if (!readString(item, text)) {
            return false;
        }
        out.push_back(text);
    }
    return true;
}

bool readKeepAlive(const TiXmlElement* value, LaunchJob& job, std::string& error) {
    if (readBool(value, job.keepAlive)) {
        return true;
    }
    // A dictionary, even an empty one, turns restarts on; SuccessfulExit then narrows them. With
    // false, keepAliveOnSuccess becomes false and keepAliveOnFailure true, so only a failed exit
    // restarts the job.
    job.keepAlive = true;
    return forEachEntry(value, error, [&job](const std::string& key, const TiXmlElement* v) {
        if (key != "SuccessfulExit") {
            return true;  // other conditions are not supported: keep the job alive
        }
        bool onSuccess = true;
        if (!readBool(v, onSuccess)) {
            return false;
        }
        job.keepAliveOnSuccess = onSuccess;
        job.keepAliveOnFailure = !onSuccess;
        return true;
    });
}

// "ThrottleInterval": whole seconds, at most a day.
constexpr long kMaxThrottleSeconds = 24 * 60 * 60;

bool readThrottleInterval(const TiXmlElement* value, int& throttleSeconds) {
    if (!isTag(value, "integer")) {
        return false;
    }
    char* end = nullptr;
    // strtol reports overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    const long seconds = std::strtol(textOf(value), &end, 10);
    // Refuses empty text (end has not moved), trailing characters such as the s in 10s, and values
    // out of range: 86400 passes, 86401 does not.
    if (errno != 0 || end == textOf(value) || *end != '\0' || seconds < 0 ||
        seconds > kMaxThrottleSeconds) {
        return false;
    }
    throttleSeconds = static_cast<int>(seconds);
    return true;
}

// One key of the job's dictionary into `job` ("Program" into `program`); false when its value
// is unusable. Keys we do not support are passed over.
bool readJobEntry(const std::string& key, const TiXmlElement* value, LaunchJob& job,
                  std::string& program, std::string& error) {
    if (key == "Label") {
        return readString(value, job.label);
    }
    if (key == "Program") {
        return readString(value, program);
    }
    if (key == "ProgramArguments") {
        return readStringArray(value, job.programArguments);
    }
    if (key == "RunAtLoad") {
        return readBool(value, job.runAtLoad);
    }
    if (key == "Disabled") {
        return readBool(value, job.disabled);
    }
    if (key == "KeepAlive") {
        return readKeepAlive(value, job, error);
    }
    if (key == "StandardOutPath") {
        return readString(value, job.standardOutPath);
    }
    if (key == "StandardErrorPath") {
        return readString(value, job.standardErrorPath);
    }
    if (key == "ThrottleInterval") {
        return readThrottleInterval(value, job.throttleSeconds);
    }
    if (key == "MachServices") {
        // Only the names are kept; a value of whatever kind is accepted, but each name must have
        // one.
        return forEachEntry(value, error, [&job](const std::string& name, const TiXmlElement*) {
            job.machServices.push_back(name);
            return true;
        });
    }
    if (key == "EnvironmentVariables") {
        return forEachEntry(value, error, [&job](const std::string& name, const TiXmlElement* v) {
            std::string text;
            // The entry is later joined as name=value, so a name holding an equals sign would be
            // split in the wrong place.
            if (name.empty() || name.find('=') != std::string::npos || !readString(v, text)) {
                return false;
            }
            job.environment[name] = text;
            return true;
        });
    }
    return true;
}

}  // namespace

bool LaunchJob::restartsAfter(int waitStatus) const {
    if (!keepAlive) {
        return false;
    }
    // Death by a signal is not WIFEXITED and so counts as a failure, like a nonzero exit status.
    const bool success = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    return success ? keepAliveOnSuccess : keepAliveOnFailure;
}

bool LaunchPlist::IsSafeName(const std::string& name) {
    // Refusing a leading dot rules out the folder entries "." and ".."; the character set below
    // has no slash, so a name cannot leave its folder, and no colon, which separates names in
    // LISTEN_FDNAMES.
    if (name.empty() || name.size() > kMaxLabelLength || name[0] == '.') {
        return false;
    }
    return name.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
               "0123456789._-") == std::string::npos;
}

bool LaunchPlist::Parse(const std::string& xml, LaunchJob& job, std::string& error) {
    // Starts from the defaults so that nothing from an earlier parse stays; after a failure the
    // job may be partly filled.
    job = LaunchJob();
    error.clear();
    if (xml.size() > kMaxFileBytes) {
        error = "property list too large";
        return false;
    }
    // Must come before the parser runs, since its recursion on deep nesting could exhaust the
    // stack.
    if (ZTL::XmlNestingDepth(xml) > kMaxNestingDepth) {
        error = "property list nested too deep";
        return false;
    }
    TiXmlDocument document;
    ZTL::ParseXmlText(document, xml, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        error = std::string("not a property list: ") + document.ErrorDesc();
        return false;
    }
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr || !isTag(root, "plist")) {
        error = "not a property list: no <plist> element";
        return false;
    }
    std::string program;
    const bool read = forEachEntry(root->FirstChildElement(), error,
                                   [&](const std::string& key, const TiXmlElement* value) {
                                       return readJobEntry(key, value, job, program, error);
                                   });
    if (!read) {
        return false;
    }
    if (!IsSafeName(job.label)) {
        error = "missing or unusable Label";
        return false;
    }
    // Program wins over the first argument and the remaining arguments stay: Program /bin/a with
    // arguments b and c runs /bin/a with c. Without ProgramArguments it becomes the sole entry.
    if (job.programArguments.empty() && !program.empty()) {
        job.programArguments.push_back(program);
    } else if (!program.empty()) {
        job.programArguments[0] = program;
    }
    if (job.programArguments.empty() || job.programArguments[0].empty() ||
        job.programArguments[0][0] != '/') {
        error = "the program must be given by an absolute path";
        return false;
    }
    for (const std::string& name : job.machServices) {
        if (!IsSafeName(name)) {
            error = "unusable MachServices name: " + name;
            return false;
        }
    }
    return true;
}

bool LaunchPlist::ReadFile(const std::string& path, LaunchJob& job, std::string& error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular file test then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    std::string text;
    // The tests look at the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        error = path + ": owned by another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = path + ": group- or world-writable";
    } else if (static_cast<size_t>(st.st_size) > kMaxFileBytes) {
        error = path + ": property list too large";
    } else {
        text.resize(static_cast<size_t>(st.st_size));
        size_t at = 0;
        // read may return less than asked, so the loop goes on from at; if the file shrank, the
        // text is cut to what arrived.
        while (at < text.size()) {
            const ssize_t n = ::read(fd, &text[at], text.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<size_t>(n);
        }
        text.resize(at);
        ::close(fd);
        if (!Parse(text, job, error)) {
            error = path + ": " + error;
            return false;
        }
        return true;
    }
    ::close(fd);
    return false;
}

}  // namespace ZT
