/*
 * Holds a URL as text, reads its components on demand and converts between file paths and file
 * URLs. The component getters go through getComponent, which has parse() run http_parser and cache
 * the offsets it finds. Those offsets fit only the exact text they came from, so methods that edit
 * the text drop them, and a copy takes text and offsets together. CreateFromFilePath
 * percent-encodes a path into a URL, and getFilePathEx turns one back into a path through
 * decode().
 */
#include "foundation/Url.h"

#include <http_parser.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "foundation/Hex.h"
#include "foundation/StringUtils.h"

namespace ZT {

namespace {

constexpr signed char H(int c) {
    return static_cast<signed char>(HexDigitValue(static_cast<char>(c)));
}

// Both forms end in "/", so the replacement keeps the slash that starts the path.
const char kFileUrlHostless[] = ":///";
const char kFileUrlWithHost[] = "://localhost/";
const char kLocalFileBase[] = "file://localhost";

// ASCII only: std::isalnum would follow the locale and pass bytes of other letters unencoded.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// Bytes that stay literal in the path of a file URL: unreserved, sub-delimiters, ":", "@" and
// "/". Everything else ("%", "?", "#", space, controls, non-ASCII) is percent-encoded so that the
// path reads back unchanged.
bool isPathSafe(unsigned char c) {
    return isUnreserved(c) || std::strchr("!$&'()*+,;=:@/", c) != nullptr;
}

void appendPercent(std::string& out, unsigned char c) {
    out += '%';
    HexAppendByte(out, c, HexLetters::Upper);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Index it with an unsigned byte, as decode() does: a plain char above 127 may be negative.
const signed char HEX2DEC[256] = {
#define ROW(base)                                                                              \
    H(base + 0), H(base + 1), H(base + 2), H(base + 3), H(base + 4), H(base + 5), H(base + 6), \
        H(base + 7), H(base + 8), H(base + 9), H(base + 10), H(base + 11), H(base + 12),       \
        H(base + 13), H(base + 14), H(base + 15)
    ROW(0),   ROW(16),  ROW(32),  ROW(48),  ROW(64),  ROW(80),  ROW(96),  ROW(112),
    ROW(128), ROW(144), ROW(160), ROW(176), ROW(192), ROW(208), ROW(224), ROW(240),
#undef ROW
};

Url::Url() = default;

Url::Url(const std::string& text) : _text(text) {
    const size_t at = _text.find(kFileUrlHostless);
    if (at != std::string::npos) {
        _text.replace(at, std::strlen(kFileUrlHostless), kFileUrlWithHost);
    }
}

// The components are offsets into the text, so a copy of the text takes them as they are rather
// than parsing it again: a request's URL is copied by the handlers that read it.
Url::Url(const Url& other) : _text(other._text) {
    copyComponents(other);
}

Url& Url::operator=(const Url& other) {
    if (this != &other) {
        _text = other._text;
        copyComponents(other);
    }
    return *this;
}

// The moves and the destructor are defined here because unique_ptr needs the full http_parser_url
// type, which the header only declares.
Url::Url(Url&& other) noexcept = default;
Url& Url::operator=(Url&& other) noexcept = default;

Url::~Url() = default;

Url Url::CreateFromAbsoluteURL(const std::string& text) {
    if (text.find("://") == std::string::npos) {
        throw UrlException();
    }
    return Url(text);
}

// The path is joined as it stands, so it must start with "/" and already be percent-encoded:
// getFilePathEx decodes it later.
Url Url::CreateFromResourcePath(const std::string& resourcePath) {
    return CreateFromAbsoluteURL(kLocalFileBase + resourcePath);
}

// Throws when the argument looks like a URL. An empty path, a zero byte or an unreadable working
// directory gives an empty Url instead.
Url Url::CreateFromFilePath(const std::string& filePath) {
    if (filePath.find("://") != std::string::npos) {
        throw UrlException();
    }
    // Zero bytes must be stopped before the encoding loop, because strchr in isPathSafe also
    // matches the terminator and would let them through.
    if (filePath.empty() || filePath.find('\0') != std::string::npos) {
        return Url();
    }
    std::string absolute = filePath;
    if (absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
            return Url();
        }
        std::string base(cwd);
        // The working directory may be "/", which already ends in a slash. Without this step
        // "/home" and "a" would join as "/homea".
        if (base.empty() || base.back() != '/') {
            base += '/';
        }
        absolute = base + absolute;
    }
    std::string text = "file://";
    for (unsigned char c : absolute) {
        if (isPathSafe(c)) {
            text += static_cast<char>(c);
        } else {
            appendPercent(text, c);
        }
    }
    return Url(text);
}

// An empty URL clears `path`, while each refusal further down leaves it as the caller passed it.
void Url::getFilePathEx(std::string& path) const {
    if (_text.empty()) {
        path.clear();
        return;
    }
    // The getters fill the component cache, which a const method cannot do on itself, so a copy is
    // parsed.
    Url copy(_text);
    std::string schema;
    std::string host;
    std::string encodedPath;
    if (!copy.parse()) {
        return;
    }
    copy.getSchema(schema);
    copy.getHost(host);
    copy.getPath(encodedPath);
    // Only an empty host or "localhost" names this machine; a file URL with another host has no
    // local path.
    if (!equalsIgnoringCase(schema, "file") ||
        (!host.empty() && !equalsIgnoringCase(host, "localhost"))) {
        return;
    }
    if (encodedPath.empty()) {
        return;
    }
    std::string decoded;
    decode(encodedPath, decoded);
    // Checked after decoding, because "%00" turns into a zero byte only there. The limit leaves
    // room for a terminator: 1023 bytes pass, 1024 do not.
    if (decoded.find('\0') != std::string::npos || decoded.size() >= kMaxFilePathBytes) {
        return;
    }
    path = decoded;
}

bool Url::getFileSystemPathFromResourcePath(const std::string& resourcePath, std::string& path) {
    try {
        // A path that getFilePathEx refuses still gives true and stays unchanged; false means that
        // something was thrown.
        Url(kLocalFileBase + resourcePath).getFilePathEx(path);
        return true;
    } catch (...) {
        return false;
    }
}

bool Url::parse() {
    if (_components) {
        return true;
    }
    if (_text.size() > kMaxParsableLength) {
        return false;
    }
    // Parsed into a local object first, so a failure caches nothing and a later call parses again.
    auto components = std::make_unique<http_parser_url>();
    http_parser_url_init(components.get());
    // The 0 tells http_parser that this is not the host:port target of a CONNECT request.
    if (http_parser_parse_url(_text.data(), _text.size(), 0, components.get()) != 0) {
        return false;
    }
    _components = std::move(components);
    return true;
}

void Url::discardComponents() {
    _components.reset();
}

// Reuses the block this object already owns when both sides have components, and otherwise
// allocates or frees to match `other`.
void Url::copyComponents(const Url& other) {
    if (!other._components) {
        _components.reset();
    } else if (_components) {
        *_components = *other._components;
    } else {
        _components = std::make_unique<http_parser_url>(*other._components);
    }
}

void Url::getComponent(int field, std::string& out) {
    if (!parse()) {
        return;
    }
    // field_set has one bit per component: UF_PATH is 3, so its bit is 8.
    if ((_components->field_set & (1u << field)) == 0) {
        out.clear();
        return;
    }
    const size_t off = _components->field_data[field].off;
    const size_t len = _components->field_data[field].len;
    // The second test subtracts only once `off` is known to fit, so the unsigned difference cannot
    // wrap.
    if (off > _text.size() || len > _text.size() - off) {
        out.clear();
        return;
    }
    out.assign(_text, off, len);
}

void Url::getSchema(std::string& out) {
    getComponent(UF_SCHEMA, out);
}
void Url::getHost(std::string& out) {
    getComponent(UF_HOST, out);
}
void Url::getPath(std::string& out) {
    getComponent(UF_PATH, out);
}
void Url::getQueryString(std::string& out) {
    getComponent(UF_QUERY, out);
}
void Url::getFragment(std::string& out) {
    getComponent(UF_FRAGMENT, out);
}

std::string Url::getPath() {
    std::string path;
    getPath(path);
    return path;
}

// Gives the port written in the URL, or 0 when there is none; no default is derived from the
// scheme.
unsigned short Url::getPort() {
    if (!parse() || (_components->field_set & (1u << UF_PORT)) == 0) {
        return 0;
    }
    return _components->port;
}

void Url::getDecodedPath(std::string& out) {
    std::string path;
    // Checked here so that an unparsable URL leaves `out` untouched; decoding the empty `path`
    // would clear it.
    if (!parse()) {
        return;
    }
    getPath(path);
    decode(path, out);
}

std::string Url::getResourcePath() {
    const std::string path = getPath();
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        if (slash != std::string::npos) {
            return path.substr(slash);
        }
    }
    return path;
}

void Url::getPathComponents(std::vector<std::string>& components, bool decoded) {
    std::string path;
    if (decoded) {
        getDecodedPath(path);
    } else {
        getPath(path);
    }
    // An empty path or "/" has no parts, and the vector keeps what it held. Past this point
    // begin() + 1 is within the path.
    if (path.size() <= 1) {
        return;
    }
    // Split in place, with room for every part at once: each request's URL is split.
    components.clear();
    // The leading slash is not counted: "/a/b/c" has two more, so room is made for three parts.
    components.reserve(static_cast<size_t>(std::count(path.begin() + 1, path.end(), '/')) + 1);
    size_t start = 1;
    for (size_t slash = path.find('/', start); slash != std::string::npos;
         slash = path.find('/', start)) {
        components.emplace_back(path, start, slash - start);
        start = slash + 1;
    }
    // The part after the last slash is added even when empty, so "/a/b/" gives "a", "b" and "".
    components.emplace_back(path, start);
}

size_t Url::getQueryParams(std::map<std::string, std::string>& params, bool decoded) {
    params.clear();
    std::string query;
    getQueryString(query);
    const size_t start = query.find_first_not_of('?');
    if (start == std::string::npos) {
        return 0;
    }
    query.erase(0, start);
    for (const std::string& piece : StringSplit(query, "&")) {
        const std::vector<std::string> parts = StringSplit(piece, "=");
        // Only a piece that splits into exactly two parts has a value; any other, such as "flag",
        // becomes a key with an empty value.
        std::string key = parts.size() == 2 ? parts[0] : piece;
        std::string value = parts.size() == 2 ? parts[1] : std::string();
        // Decoding waits until after both splits, so an encoded "%26" or "%3D" stays inside its
        // key or value.
        if (decoded) {
            std::string decodedKey;
            std::string decodedValue;
            decode(key, decodedKey);
            decode(value, decodedValue);
            key.swap(decodedKey);
            value.swap(decodedValue);
        }
        // A repeated key keeps its last value, and the returned size counts distinct keys.
        params[key] = value;
    }
    return params.size();
}

// Changes the first match only. An empty `from` matches at position 0, so `to` is then put in
// front of the text.
void Url::replace(const std::string& from, const std::string& to) {
    const size_t at = _text.find(from);
    if (at == std::string::npos) {
        return;
    }
    _text.replace(at, from.size(), to);
    discardComponents();
}

void Url::updateBaseUrl(const std::string& newBase) {
    const size_t slash = _text.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    _text = newBase + _text.substr(slash);
    discardComponents();
}

bool Url::isFileUrl() const {
    return LowerAscii(_text).find("file://") != std::string::npos;
}

bool Url::operator==(const Url& other) const {
    return equalsIgnoringCase(_text, other._text);
}

// `in` and `out` must be different strings, since `out` is cleared before `in` is read.
void Url::encode(const std::string& in, std::string& out) {
    out.clear();
    // Room for the worst case, in which each byte becomes three characters.
    out.reserve(in.size() * 3);
    for (unsigned char c : in) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            appendPercent(out, c);
        }
    }
}

void Url::decode(const std::string& in, std::string& out) {
    const size_t percent = in.find('%');
    if (percent == std::string::npos) {
        out.assign(in);  // most paths have nothing to decode
        return;
    }
    out.assign(in, 0, percent);
    out.reserve(in.size());
    size_t i = percent;
    // Runs while a full three-byte escape could still fit; a shorter tail, such as a final "%4",
    // is appended as it is.
    while (i + 3 <= in.size()) {
        if (in[i] == '%') {
            const signed char high = HEX2DEC[static_cast<unsigned char>(in[i + 1])];
            const signed char low = HEX2DEC[static_cast<unsigned char>(in[i + 2])];
            if (high != -1 && low != -1) {
                // "%41" gives 4 * 16 + 1 = 65, the letter "A". An escape with a bad digit, such as
                // "%zz", is copied literally, and "+" stays "+".
                out += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        out += in[i];
        ++i;
    }
    out.append(in, i, std::string::npos);
}

std::ostream& operator<<(std::ostream& stream, const Url& url) {
    return stream << url.getUrlString();
}

std::ostream& operator<<(const Url& url, std::ostream& stream) {
    return stream << url.getUrlString();
}

}  // namespace ZT
