#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace ZTL {

extern const char* const kOS_mac;
extern const char* const kOS_win;
// The running platform's abbreviation, reported in place of kOS_mac.
extern const char* const kOS_linux;

// A flat view of a JSON object: member name to member text.
using FlatDictionary = std::map<std::string, std::string>;

// Static helpers of the shared client library.
class Utils {
  public:
    // Platform abbreviation of the running system.
    static std::string GetOSAbbreviation();

    static bool StringStartsWith(const std::string& text, const std::string& prefix);
    static bool StringEndsWith(const std::string& text, const std::string& suffix);
    static bool StringContains(const std::string& text, const std::string& part);
    static bool StringContains(const std::string& text, char c);
    static bool StringContainsCaseInsensitive(const std::string& text, const std::string& part);
    static bool StringEqualsCaseInsensitive(const std::string& text, const std::string& other);
    static std::vector<std::string> StringSplit(const std::string& text, char separator);
    static std::string StringVectorJoin(const std::vector<std::string>& list, char separator);
    static bool StringInVector(const std::string& text, const std::vector<std::string>& list);
    static void MergeStringVector(std::vector<std::string>& list,
                                  const std::vector<std::string>& other);
    static std::string Int64ToString(int64_t value);
    static std::string IntToString(int32_t value);
    static std::string LongToString(long value);
    static std::string ReplaceToken(const std::string& token, const std::string& value,
                                    const std::string& text);
    static std::string ReplaceAll(const std::string& token, const std::string& value,
                                  const std::string& text);
    static std::string RemoveAll(char c, const std::string& text);
    static std::string RemoveAllNonDigits(const std::string& text);
    static std::string ReplaceAllChar(const std::string& text, char from, char to);
    static int32_t SubstringCount(const std::string& text, const std::string& part);
    static std::string TrimWS(const std::string& text);
    // TrimWS of the text up to its first zero byte.
    static std::string Trim(const std::string& text);
    static std::string TrimQuotes(const std::string& text);

    // Checked conversions: true and the output written only when the text is a number of the
    // target type. Without an end position the number must use the whole text.
    static bool TryStringToNumber(const std::string& text, signed char& out,
                                  size_t* endPos = nullptr, int base = 10);
    static bool TryStringToNumber(const std::string& text, short& out, size_t* endPos = nullptr,
                                  int base = 10);
    static bool TryStringToNumber(const std::string& text, int& out, size_t* endPos = nullptr,
                                  int base = 10);
    static bool TryStringToNumber(const std::string& text, long& out, size_t* endPos = nullptr,
                                  int base = 10);
    static bool TryStringToNumber(const std::string& text, long long& out, size_t* endPos = nullptr,
                                  int base = 10);
    static bool TryStringToNumber(const std::string& text, unsigned char& out,
                                  size_t* endPos = nullptr, int base = 10);
    static bool TryStringToNumber(const std::string& text, unsigned short& out,
                                  size_t* endPos = nullptr, int base = 10);
    static bool TryStringToNumber(const std::string& text, unsigned int& out,
                                  size_t* endPos = nullptr, int base = 10);
    static bool TryStringToNumber(const std::string& text, unsigned long& out,
                                  size_t* endPos = nullptr, int base = 10);
    static bool TryStringToNumber(const std::string& text, unsigned long long& out,
                                  size_t* endPos = nullptr, int base = 10);
    static bool TryStringToNumber(const std::string& text, float& out, size_t* endPos = nullptr);
    static bool TryStringToNumber(const std::string& text, double& out, size_t* endPos = nullptr);
    static bool TryStringToNumber(const std::string& text, long double& out,
                                  size_t* endPos = nullptr);
    static bool TryStringToBool(const std::string& text, bool& out, size_t* endPos = nullptr);
    static bool StringToBool(const std::string& text, bool defaultValue, size_t* endPos = nullptr);

    // Members of a JSON object as text; booleans and numbers written out, strings as they are,
    // null, arrays and objects left out. Text that is not JSON gives an empty dictionary; JSON
    // whose value is not an object throws std::runtime_error.
    static FlatDictionary JsonTextToFlatDictionary(const std::string& jsonText);

    // Appends one line "[time file:line] message" to the file at logPath.
    static void Log(const std::string& message, const std::string& sourceFile, int line,
                    const std::string& logPath);

    static int64_t GetProcessId();
    static void SetMockProcessId(int64_t pid);
    static bool SetEnv(const std::string& name, const std::string& value);
    static std::string GetEnv(const std::string& name);
    // $USER, else the name of the process's real user in the account database.
    static std::string GetUser();
    static void Sleep(unsigned seconds);
    static double PreciseClockTime();
    // The number in "ERROR(n)" of the exception's message; 0 when n is no number, -1 without one.
    static int32_t ConvertExceptionToError(const std::exception& e);

    // Scripts run by their interpreter (chosen by the path's ending) or directly, always with an
    // argument vector and never through a shell, so the path is never re-read as a command. The
    // quote flag is kept for callers; an argument needs no quoting.
    // Returns the wait status of the script (0 when it exited with 0), -1 when it could not start.
    static int RunScript(const std::string& scriptPath, bool quotePath);
    // Appends the script's standard output to output; returns its exit status, -1 when it could
    // not be started or did not exit normally.
    static int RunScriptWithCapturedOutput(const std::string& scriptPath, std::string& output,
                                           bool quotePath);
    // Runs argv[0] (searched on PATH) with the given arguments, replaces output with its standard
    // output and returns its exit status, -1 when it could not be started or did not exit.
    static int RunCommand(const std::vector<std::string>& argv, std::string& output);
    // The same, with the folder as the program's working folder.
    static int RunCommandInFolder(const std::vector<std::string>& argv, const std::string& folder,
                                  std::string& output);
    // The argument vector RunScript uses for a script path.
    static std::vector<std::string> ScriptArguments(const std::string& scriptPath);

    static bool IsUtf8(const std::string& text);
    static std::u32string Latin1ToWide(const std::string& text);
    static std::u32string Utf8ToWide(const std::string& text);
    static std::u32string CodePageToWide(const std::string& text);
    static std::string WideToLatin1(const std::u32string& text, char replacement);
    static std::string WideToUtf8(const std::u32string& text);
    static std::string WideToCodePage(const std::u32string& text);
    static std::u32string AutodetectToWide(const std::string& text);
    static std::string AutodetectToLatin1(const std::string& text, char replacement);
    static std::string AutodetectToUtf8(const std::string& text);
    static std::string AutodetectToCodePage(const std::string& text);

    // The token file: per key, identifiers with a value and time stamp each.
    static bool SaveToken(const std::string& tokenKey, const std::string& value, int64_t identifier,
                          int32_t maxAgeSeconds);
    static bool ReadToken(const std::string& tokenKey, std::string& output, int64_t identifier);
    // Where the token file lives.
    static std::string TokenFilePath();
};

}  // namespace ZTL
