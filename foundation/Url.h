#pragma once

#include <exception>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct http_parser_url;

namespace ZT {

// Hexadecimal digit value of every byte, -1 for bytes that are not hexadecimal digits.
extern const signed char HEX2DEC[256];

class UrlException : public std::exception {};

// A URL text whose components are parsed on first use and cached until the text changes.
// One object is used by one thread at a time (the getters fill the cache); copies are independent.
class Url {
  public:
    // Component offsets are 16-bit, so longer texts are treated as unparsable.
    static constexpr size_t kMaxParsableLength = 0xFFFF;
    // Longest file-system path that getFilePathEx hands out (with its terminator).
    static constexpr size_t kMaxFilePathBytes = 1024;

    Url();
    // Any text is accepted; the first ":///" becomes "://localhost/" so that a host-less file
    // URL still parses with a path.
    explicit Url(const std::string& text);
    Url(const Url& other);
    Url& operator=(const Url& other);
    Url(Url&& other) noexcept;
    Url& operator=(Url&& other) noexcept;
    ~Url();

    static Url CreateFromAbsoluteURL(const std::string& text);
    static Url CreateFromResourcePath(const std::string& resourcePath);
    static Url CreateFromFilePath(const std::string& filePath);
    static bool getFileSystemPathFromResourcePath(const std::string& resourcePath,
                                                  std::string& path);

    const std::string& getUrlString() const { return _text; }

    void getFilePathEx(std::string& path) const;

    void getSchema(std::string& out);
    void getHost(std::string& out);
    void getPath(std::string& out);
    std::string getPath();
    void getQueryString(std::string& out);
    void getFragment(std::string& out);
    unsigned short getPort();
    void getDecodedPath(std::string& out);
    std::string getResourcePath();
    void getPathComponents(std::vector<std::string>& components, bool decoded);
    size_t getQueryParams(std::map<std::string, std::string>& params, bool decoded);

    void replace(const std::string& from, const std::string& to);
    void updateBaseUrl(const std::string& newBase);
    bool isFileUrl() const;

    bool operator==(const Url& other) const;
    bool operator!=(const Url& other) const { return !(*this == other); }

    static void encode(const std::string& in, std::string& out);
    static void decode(const std::string& in, std::string& out);

  private:
    // Parses the text when no components are cached; false when it does not parse.
    bool parse();
    // Writes component `field` into out: cleared when absent, untouched when unparsable.
    void getComponent(int field, std::string& out);
    void discardComponents();
    // Takes the parsed components of `other`, whose text this one now holds.
    void copyComponents(const Url& other);

    std::string _text;
    std::unique_ptr<http_parser_url> _components;
};

std::ostream& operator<<(std::ostream& stream, const Url& url);
// The URL-first form that older callers use: writes the text and returns the stream.
std::ostream& operator<<(const Url& url, std::ostream& stream);

}  // namespace ZT
