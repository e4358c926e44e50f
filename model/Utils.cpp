/*
 * Stateless text, number, JSON and encoding helpers, together with thin wrappers over the process
 * environment, logging and child processes. Number parsing runs through a small stack of templates
 * that turn the standard library's exceptions into a bool and leave the caller's output untouched
 * on failure. Scripts and commands share one spawn-and-wait routine, whose raw wait status is
 * either returned as it is or reduced to an exit code. Text conversions pass through UTF-32 code
 * points, with the code page treated as UTF-8. The state that outlives a call is the mock process
 * id and the process environment, and spawned programs inherit the latter.
 */
#include "model/Utils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include "foundation/StringUtils.h"
#include "foundation/WholeLineWriter.h"
#include "model/DateTime.h"

// Passed to each spawned program, so changes made through SetEnv are visible to scripts and
// commands started afterwards.
extern char** environ;

namespace ZTL {

// A const pointer at namespace scope would be local to this source file; the extern declarations
// in the header give these three external linkage.
const char* const kOS_mac = "mac";
const char* const kOS_win = "windows";
const char* const kOS_linux = "linux";

namespace {

// Zero means no mock is set, so GetProcessId asks the system; SetMockProcessId(0) therefore
// restores the real id.
int64_t g_mockProcessId = 0;

// The cast matters: std::isspace is undefined for negative values, which a plain char holds for
// bytes above 0x7F where char is signed.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// First non-space character is a minus: unsigned targets refuse it rather than wrap around.
bool startsNegative(const std::string& text) {
    // Leading whitespace is skipped because the standard conversions skip it too, so " -5" has to
    // be recognised as negative.
    for (char c : text) {
        if (!isSpace(c)) {
            return c == '-';
        }
    }
    return false;
}

// Runs one standard conversion and applies the whole-text rule. Conv may throw
// std::invalid_argument or std::out_of_range, which mean failure.
template <typename T, typename Conv>
bool convert(const std::string& text, T& value, size_t* endPos, Conv conv) {
    if (text.empty()) {
        return false;
    }
    // idx receives the number of characters consumed, leading whitespace included. For "42abc" it
    // is 2: a caller with endPos gets success and 2, a caller without one gets false because 2 is
    // not the text's size of 5. Trailing blanks count as unused text as well, so "42 " fails
    // without endPos.
    size_t idx = 0;
    try {
        // The value is assigned before the whole-text test below, so a failing call can still have
        // changed it. That is why the wrappers pass a local variable here and copy it to the
        // caller afterwards.
        value = conv(text, &idx);
    } catch (const std::exception&) {
        return false;
    }
    if (endPos) {
        *endPos = idx;
    } else if (idx != text.size()) {
        return false;
    }
    return true;
}

// Converts to the wider type Wide and refuses values outside [lo, hi] of the narrower Out; the
// output and end position are written only on success.
template <typename Out, typename Wide, typename Conv>
bool convertNarrowed(const std::string& text, Out& out, size_t* endPos, Wide lo, Wide hi,
                     Conv conv) {
    Wide v = 0;
    size_t end = 0;
    // A local end position is requested only if the caller gave one, because a null pointer is
    // what switches on the whole-text rule in convert. Passing &end unconditionally would make
    // "12x" succeed.
    if (!convert(text, v, endPos ? &end : nullptr, conv) || v < lo || v > hi) {
        return false;
    }
    out = static_cast<Out>(v);
    if (endPos) {
        *endPos = end;
    }
    return true;
}

// Used for targets narrower than int. For signed char, "200" parses as int 200, exceeds the upper
// bound 127 and is refused instead of being cut down by the cast.
template <typename Out>
bool signedViaInt(const std::string& text, Out& out, size_t* endPos, int base, int lo, int hi) {
    return convertNarrowed(text, out, endPos, lo, hi, [base](const std::string& t, size_t* i) {
        return std::stoi(t, i, base);
    });
}

// The sign test comes first because std::stoul accepts a minus and negates modulo the type's
// range. With a 64-bit unsigned long, "-18446744073709551615" would come back as 1 and pass the
// range check unnoticed.
template <typename Out>
bool unsignedViaUl(const std::string& text, Out& out, size_t* endPos, int base, unsigned long hi) {
    return !startsNegative(text) &&
           convertNarrowed(text, out, endPos, 0UL, hi, [base](const std::string& t, size_t* i) {
               return std::stoul(t, i, base);
           });
}

// Wraps a conversion so that the output is written only on success.
template <typename T, typename Conv>
bool convertChecked(const std::string& text, T& out, size_t* endPos, Conv conv) {
    // Same success-only writing as convertNarrowed, for targets that have a standard conversion of
    // their own and so need no range check: out of range arrives as an exception that convert
    // turns into false.
    T v{};
    size_t end = 0;
    if (!convert(text, v, endPos ? &end : nullptr, conv)) {
        return false;
    }
    out = v;
    if (endPos) {
        *endPos = end;
    }
    return true;
}

}  // namespace

std::string Utils::GetOSAbbreviation() {
    return kOS_linux;
}

bool Utils::StringStartsWith(const std::string& text, const std::string& prefix) {
    // An empty prefix matches every text.
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool Utils::StringEndsWith(const std::string& text, const std::string& suffix) {
    // The size test must come first: without it the subtraction would wrap around for a suffix
    // longer than the text, and compare would throw std::out_of_range.
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Utils::StringContains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool Utils::StringContains(const std::string& text, char c) {
    return text.find(c) != std::string::npos;
}

bool Utils::StringContainsCaseInsensitive(const std::string& text, const std::string& part) {
    return StringContains(ZT::LowerAscii(text), ZT::LowerAscii(part));
}

bool Utils::StringEqualsCaseInsensitive(const std::string& text, const std::string& other) {
    return ZT::LowerAscii(text) == ZT::LowerAscii(other);
}

std::vector<std::string> Utils::StringSplit(const std::string& text, char separator) {
    return ZT::StringSplit(text, std::string(1, separator));
}

std::string Utils::StringVectorJoin(const std::vector<std::string>& list, char separator) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        // The separator goes before each element but the first, so empty elements keep their
        // place: {"a", "", "b"} joined with ',' gives "a,,b", and an empty list gives an empty
        // string.
        if (i) {
            out += separator;
        }
        out += list[i];
    }
    return out;
}

bool Utils::StringInVector(const std::string& text, const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Appends the strings that list lacks, in the order of other. As the search covers what was just
// appended, a duplicate within other is added once; duplicates already in list stay. Each lookup
// is linear, so the cost grows with the product of both sizes.
void Utils::MergeStringVector(std::vector<std::string>& list,
                              const std::vector<std::string>& other) {
    for (const auto& s : other) {
        if (!StringInVector(s, list)) {
            list.push_back(s);
        }
    }
}

std::string Utils::Int64ToString(int64_t value) {
    return std::to_string(static_cast<long long>(value));
}

std::string Utils::IntToString(int32_t value) {
    return std::to_string(value);
}

std::string Utils::LongToString(long value) {
    return std::to_string(value);
}

// Replaces the first occurrence only, unlike ReplaceAll. An empty token is found at position 0, so
// the value is then put in front of the text.
std::string Utils::ReplaceToken(const std::string& token, const std::string& value,
                                const std::string& text) {
    const size_t pos = text.find(token);
    if (pos == std::string::npos) {
        return text;
    }
    std::string out(text);
    out.replace(pos, token.size(), value);
    return out;
}

std::string Utils::ReplaceAll(const std::string& token, const std::string& value,
                              const std::string& text) {
    // An empty token would be found at start each time without start advancing, and the loop would
    // never end.
    if (token.empty()) {
        return text;
    }
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(token, start);
        if (pos == std::string::npos) {
            out.append(text, start, std::string::npos);
            return out;
        }
        out.append(text, start, pos - start);
        out += value;
        // The search resumes after the token in the source text, so inserted values are not
        // searched again: replacing "a" with "aa" in "ba" gives "baa" and terminates.
        start = pos + token.size();
    }
}

std::string Utils::RemoveAll(char c, const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch != c) {
            out += ch;
        }
    }
    return out;
}

std::string Utils::RemoveAllNonDigits(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            out += ch;
        }
    }
    return out;
}

std::string Utils::ReplaceAllChar(const std::string& text, char from, char to) {
    std::string out(text);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

int32_t Utils::SubstringCount(const std::string& text, const std::string& part) {
    return static_cast<int32_t>(ZT::SubstringCount(text, part));
}

std::string Utils::TrimWS(const std::string& text) {
    size_t first = 0;
    while (first < text.size() && isSpace(text[first])) {
        ++first;
    }
    size_t last = text.size();
    // Stopping at first keeps last from running below it, so text made only of whitespace yields
    // an empty string.
    while (last > first && isSpace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

std::string Utils::Trim(const std::string& text) {
    return TrimWS(std::string(text.c_str()));
}

std::string Utils::TrimQuotes(const std::string& text) {
    if (text.empty()) {
        return text;
    }
    std::string out(text);
    // At most one quote is removed from each end, and the ends are judged separately: they need
    // not match, and a quote on one side alone is removed too. For text that is a single quote,
    // this step leaves nothing, hence the empty test before back() is used.
    if (out.front() == '"' || out.front() == '\'') {
        out.erase(0, 1);
    }
    if (!out.empty() && (out.back() == '"' || out.back() == '\'')) {
        out.pop_back();
    }
    return out;
}

bool Utils::TryStringToNumber(const std::string& text, signed char& out, size_t* endPos, int base) {
    return signedViaInt(text, out, endPos, base, SCHAR_MIN, SCHAR_MAX);
}

bool Utils::TryStringToNumber(const std::string& text, short& out, size_t* endPos, int base) {
    return signedViaInt(text, out, endPos, base, SHRT_MIN, SHRT_MAX);
}

bool Utils::TryStringToNumber(const std::string& text, int& out, size_t* endPos, int base) {
    return convertChecked(text, out, endPos, [base](const std::string& t, size_t* i) {
        return std::stoi(t, i, base);
    });
}

bool Utils::TryStringToNumber(const std::string& text, long& out, size_t* endPos, int base) {
    return convertChecked(text, out, endPos, [base](const std::string& t, size_t* i) {
        return std::stol(t, i, base);
    });
}

bool Utils::TryStringToNumber(const std::string& text, long long& out, size_t* endPos, int base) {
    return convertChecked(text, out, endPos, [base](const std::string& t, size_t* i) {
        return std::stoll(t, i, base);
    });
}

bool Utils::TryStringToNumber(const std::string& text, unsigned char& out, size_t* endPos,
                              int base) {
    return unsignedViaUl(text, out, endPos, base, UCHAR_MAX);
}

bool Utils::TryStringToNumber(const std::string& text, unsigned short& out, size_t* endPos,
                              int base) {
    return unsignedViaUl(text, out, endPos, base, USHRT_MAX);
}

bool Utils::TryStringToNumber(const std::string& text, unsigned int& out, size_t* endPos,
                              int base) {
    return unsignedViaUl(text, out, endPos, base, UINT_MAX);
}

bool Utils::TryStringToNumber(const std::string& text, unsigned long& out, size_t* endPos,
                              int base) {
    return unsignedViaUl(text, out, endPos, base, ULONG_MAX);
}

bool Utils::TryStringToNumber(const std::string& text, unsigned long long& out, size_t* endPos,
                              int base) {
    // There is no wider type to check the range in, so the sign test is applied here directly
    // before std::stoull could wrap a negative number.
    if (startsNegative(text)) {
        return false;
    }
    return convertChecked(text, out, endPos, [base](const std::string& t, size_t* i) {
        return std::stoull(t, i, base);
    });
}

// The range is that of the target type: "1e39" fails as a float but succeeds as a double.
bool Utils::TryStringToNumber(const std::string& text, float& out, size_t* endPos) {
    return convertChecked(text, out, endPos,
                          [](const std::string& t, size_t* i) { return std::stof(t, i); });
}

bool Utils::TryStringToNumber(const std::string& text, double& out, size_t* endPos) {
    return convertChecked(text, out, endPos,
                          [](const std::string& t, size_t* i) { return std::stod(t, i); });
}

bool Utils::TryStringToNumber(const std::string& text, long double& out, size_t* endPos) {
    return convertChecked(text, out, endPos,
                          [](const std::string& t, size_t* i) { return std::stold(t, i); });
}

bool Utils::TryStringToBool(const std::string& text, bool& out, size_t* endPos) {
    if (text.empty()) {
        return false;
    }
    const std::string lower = ZT::LowerAscii(text);
    // The words must be the entire text even when endPos is given: "true " matches none of them,
    // falls through to the number parse and fails there.
    if (lower == "t" || lower == "true" || lower == "f" || lower == "false") {
        out = lower[0] == 't';
        if (endPos) {
            *endPos = text.size();
        }
        return true;
    }
    int number = 0;
    if (!TryStringToNumber(text, number, endPos, 10)) {
        return false;
    }
    // Only positive numbers are true; "0" and "-1" both convert successfully to false.
    out = number > 0;
    return true;
}

// Unreadable text such as "yes" gives the default, so a caller who has to tell that apart from a
// real value needs TryStringToBool.
bool Utils::StringToBool(const std::string& text, bool defaultValue, size_t* endPos) {
    bool value = defaultValue;
    return TryStringToBool(text, value, endPos) ? value : defaultValue;
}

FlatDictionary Utils::JsonTextToFlatDictionary(const std::string& jsonText) {
    FlatDictionary out;
    rapidjson::Document doc;
    doc.Parse(jsonText.c_str(), jsonText.size());
    // Empty text is a parse error as well and gives an empty dictionary, whereas valid JSON such
    // as "[]" passes this test and throws below.
    if (doc.HasParseError()) {
        return out;
    }
    if (!doc.IsObject()) {
        throw std::runtime_error("type mismatch! call is<type>() before get<type>()");
    }
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        // Built with the explicit length because a JSON string may contain an escaped zero byte,
        // at which a plain C string would end.
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        const auto& v = it->value;
        // A later duplicate member replaces an earlier one; an unlisted type removes it.
        if (v.IsBool()) {
            out[name] = v.GetBool() ? "true" : "false";
        } else if (v.IsNumber()) {
            char buf[64];
            // %g keeps six significant digits and may switch to exponent form: 0.5 becomes "0.5",
            // 1234567 becomes "1.23457e+06".
            std::snprintf(buf, sizeof buf, "%g", v.GetDouble());
            out[name] = buf;
        } else if (v.IsString()) {
            out[name] = std::string(v.GetString(), v.GetStringLength());
        } else {
            out.erase(name);
        }
    }
    return out;
}

void Utils::Log(const std::string& message, const std::string& sourceFile, int line,
                const std::string& logPath) {
    // Opened and closed per call, so no descriptor is held between lines. O_APPEND places each
    // write at the current end of the file, O_NOFOLLOW refuses a path whose last component is a
    // symbolic link, and O_CLOEXEC keeps the descriptor out of spawned programs. If opening fails
    // the message is dropped silently.
    const int fd =
        ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // Whole or not at all: a full disk drops the line (counted) instead of cutting it.
    ZT::WholeLineWriter().write(fd, "[" + DateTime::CurrentTimeString(EFormat(0)) + " " +
                                        sourceFile + ":" + std::to_string(line) + "] " +
                                        message + "\n");
    ::close(fd);
}

int64_t Utils::GetProcessId() {
    return g_mockProcessId ? g_mockProcessId : static_cast<int64_t>(::getpid());
}

void Utils::SetMockProcessId(int64_t pid) {
    g_mockProcessId = pid;
}

// An empty value removes the variable instead of storing an empty one. GetEnv returns an empty
// string for unset and empty variables alike, so a round trip through both is consistent.
bool Utils::SetEnv(const std::string& name, const std::string& value) {
    if (value.empty()) {
        return ::unsetenv(name.c_str()) == 0;
    }
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string Utils::GetEnv(const std::string& name) {
    const char* v = ::getenv(name.c_str());
    return v ? std::string(v) : std::string();
}

std::string Utils::GetUser() {
    std::string user = GetEnv("USER");
    if (!user.empty()) {
        return user;
    }
    // Services, sudo and containers often run without USER: the account database names the user.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // The strings in entry point into buffer, so the name is copied into user before the function
    // returns. If there is no account for the user id, or the record does not fit the buffer, the
    // result is an empty string.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        user = found->pw_name;
    }
    return user;
}

void Utils::Sleep(unsigned seconds) {
    ::sleep(seconds);
}

// Processor time used by this process in seconds, not wall-clock time: time spent in Sleep or
// waiting for a child hardly counts. The divisor is the CLOCKS_PER_SEC value that POSIX fixes.
double Utils::PreciseClockTime() {
    return static_cast<double>(std::clock()) / 1000000.0;
}

int32_t Utils::ConvertExceptionToError(const std::exception& e) {
    const std::string msg = e.what();
    static const std::string kMarker = "ERROR(";
    const size_t start = msg.find(kMarker);
    if (start == std::string::npos) {
        return -1;
    }
    const size_t from = start + kMarker.size();
    const size_t close = msg.find(')', from);
    if (close == std::string::npos) {
        return -1;
    }
    int value = 0;
    // For "ERROR(17) failed" from is 6 and close is 8, so "17" is parsed and returned. "ERROR()"
    // has a marker but no number and gives 0, while "ERROR(5" lacks the closing bracket and
    // already returned -1 above.
    return TryStringToNumber(msg.substr(from, close - from), value, nullptr, 10) ? value : 0;
}

namespace {

// Starts argv (argv[0] searched on PATH) with its standard output on a pipe when capture is
// given, in `folder` when one is given; returns the raw wait status, or -1 when it could not be
// started.
int spawnAndWait(const std::vector<std::string>& args, std::string* capture,
                 const std::string* folder = nullptr) {
    if (args.empty() || args[0].empty()) {
        return -1;
    }
    std::vector<char*> argv;
    for (const auto& a : args) {
        // The pointers refer to the strings in args, which outlive the spawn call; the const_cast
        // is there only because the POSIX signature takes non-const pointers. The list has to end
        // with a null pointer.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        // Both pipe ends are close-on-exec, so the program does not inherit them as stray
        // descriptors; the copy that dup2 makes on standard output stays open. Standard error is
        // not redirected and goes wherever this process sends its own.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    if (folder != nullptr) {
        // The change of folder happens in the child, so this process and its other threads keep
        // their working folder.
        posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
    }
    pid_t pid = 0;
    // Returns an error number directly, 0 for success. After a successful start, the parent must
    // close its own write end of the pipe, or the read loop below would never see end of file.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
        ::close(fds[1]);
    }
    if (rc != 0) {
        if (capture) {
            ::close(fds[0]);
        }
        return -1;
    }
    if (capture) {
        char buf[4096];
        // The pipe is drained before waiting: a child that fills the pipe would block on writing,
        // and waiting for it first would hang both. Reading ends when the last holder of the write
        // end closes it, which can be a background process the child left behind.
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) {
                capture->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(fds[0]);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; retrying avoids leaving it
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

// An exit code sits inside the raw status, so exit code 3 arrives as 768 on Linux and is returned
// as 3. A program ended by a signal has no exit code and gives -1, the same as one that could not
// be started.
int exitStatusOf(int waitStatus) {
    if (waitStatus < 0 || !WIFEXITED(waitStatus)) {
        return -1;
    }
    return WEXITSTATUS(waitStatus);
}

}  // namespace

std::vector<std::string> Utils::ScriptArguments(const std::string& scriptPath) {
    // Interpreters by the path's ending, case-sensitive; Debian names its Python "python3".
    static const std::pair<const char*, const char*> kInterpreters[] = {
        {".sh", "/bin/bash"}, {".py", "python3"}, {".pl", "perl"}, {".rb", "ruby"}};
    for (const auto& entry : kInterpreters) {
        if (StringEndsWith(scriptPath, entry.first)) {
            return {entry.second, scriptPath};
        }
    }
    // With no known ending the file is executed itself and needs execute permission. A name
    // without a slash is then searched on PATH, not in the current folder.
    return {scriptPath};
}

int Utils::RunScript(const std::string& scriptPath, bool /*quotePath*/) {
    // Returns the raw wait status, not the exit code: a script that exits with 3 gives 768 here
    // but 3 from RunScriptWithCapturedOutput. Comparing with 0 works for both.
    return spawnAndWait(ScriptArguments(scriptPath), nullptr);
}

int Utils::RunScriptWithCapturedOutput(const std::string& scriptPath, std::string& output,
                                       bool /*quotePath*/) {
    return exitStatusOf(spawnAndWait(ScriptArguments(scriptPath), &output));
}

int Utils::RunCommand(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    return exitStatusOf(spawnAndWait(argv, &output));
}

int Utils::RunCommandInFolder(const std::vector<std::string>& argv, const std::string& folder,
                              std::string& output) {
    output.clear();
    return exitStatusOf(spawnAndWait(argv, &output, &folder));
}

// Checks structure only: each lead byte must be followed by its number of continuation bytes. Code
// point values are not examined, so the overlong pair C0 80 passes here while Utf8ToWide rejects
// it.
bool Utils::IsUtf8(const std::string& text) {
    int expected = 0;
    for (unsigned char b : text) {
        if (expected > 0) {
            if (b < 0x80 || b > 0xBF) {
                return false;
            }
            --expected;
        } else if (b < 0x80) {
        } else if (b <= 0xBF) {
            return false;
        } else if (b <= 0xDF) {
            expected = 1;
        } else if (b <= 0xEF) {
            expected = 2;
        } else if (b <= 0xF7) {
            expected = 3;
        } else {
            return false;
        }
    }
    // A sequence cut off at the end of the text leaves bytes outstanding and is refused.
    return expected == 0;
}

std::u32string Utils::Latin1ToWide(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    // Latin-1 byte values equal their code points, so E9 becomes U+00E9. Iterating as unsigned
    // char prevents sign extension from turning such bytes into huge values.
    for (unsigned char b : text) {
        out.push_back(b);
    }
    return out;
}

std::u32string Utils::Utf8ToWide(const std::string& text) {
    // Strict decoding: overlong forms, surrogates and values above U+10FFFF are invalid.
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        int more = 0;
        char32_t min = 0;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            more = 1;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            more = 2;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            more = 3;
            min = 0x10000;
        } else {
            // Any invalid sequence discards the whole result, so callers cannot tell bad input
            // from empty input by the return value alone.
            return {};
        }
        // The last continuation byte sits at i + more, which must be a valid index. For the two
        // bytes E2 82, more is 2 and the size is 2, so the cut-off sequence is refused before the
        // loop reads past the end.
        if (more && i + more >= text.size()) {
            return {};
        }
        for (int k = 1; k <= more; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return {};
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            cp = (cp << 6) | (c & 0x3F);
        }
        // The lead byte alone cannot rule out every bad value: E0 80 80 decodes to 0, below the
        // minimum of 0x800, and ED A0 80 decodes to the surrogate D800.
        if (more && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            return {};
        }
        out.push_back(cp);
        i += 1 + more;
    }
    return out;
}

std::u32string Utils::CodePageToWide(const std::string& text) {
    return Utf8ToWide(text);
}

std::string Utils::WideToLatin1(const std::u32string& text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        // One byte per code point; those from 256 upward have no Latin-1 form and become the
        // replacement.
        out.push_back(cp < 256 ? static_cast<char>(cp) : replacement);
    }
    return out;
}

std::string Utils::WideToUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // As in Utf8ToWide, one invalid code point empties the entire result instead of being
            // skipped.
            return {};
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string Utils::WideToCodePage(const std::u32string& text) {
    return WideToUtf8(text);
}

std::u32string Utils::AutodetectToWide(const std::string& text) {
    // The code page is UTF-8, so both outcomes of the check decode the same way.
    return Utf8ToWide(text);
}

std::string Utils::AutodetectToLatin1(const std::string& text, char replacement) {
    return WideToLatin1(AutodetectToWide(text), replacement);
}

// Decoding and encoding again returns valid UTF-8 unchanged and turns invalid text into an empty
// string.
std::string Utils::AutodetectToUtf8(const std::string& text) {
    return WideToUtf8(AutodetectToWide(text));
}

std::string Utils::AutodetectToCodePage(const std::string& text) {
    return AutodetectToUtf8(text);
}

}  // namespace ZTL
