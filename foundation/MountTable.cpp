/*
 * Turns mountinfo text into MountEntry records. Read loads the whole file and passes it to Parse,
 * which gives each non-blank line to parseLine; that splits the line at spaces, checks it and only
 * then undoes the escapes. The default path is shared by the whole process behind a mutex, and it
 * is copied out before the file is opened, so the lock is not held while reading.
 */
#include "foundation/MountTable.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace ZT {

namespace {

std::mutex gPathMutex;
std::string gMountInfoPath = MountTable::kDefaultMountInfoPath;

bool parseNumber(const std::string& text, unsigned long long limit, unsigned long long& value) {
    // Ten digits are enough for 4294967295, the largest limit used here, and cannot overflow the
    // 64-bit value before it is compared.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= limit;
}

// Splitting has to come before Unescape: a space inside a path is still written as \040 here and
// so does not break the field.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == ' ') {
            if (!field.empty()) {
                fields.push_back(field);
                field.clear();
            }
        } else {
            field += c;
        }
    }
    if (!field.empty()) {
        fields.push_back(field);
    }
    return fields;
}

bool parseLine(const std::string& line, MountEntry& entry) {
    const std::vector<std::string> fields = splitFields(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (fields.size() < 10) {
        return false;
    }
    // Optional fields make the position of "-" vary. In "29 1 8:2 / /home rw shared:4 - ext4
    // /dev/sda2 rw" it is field 7 of 11, and 7 + 4 matches the count. A line without "-" ends the
    // loop at the field count and fails the same test.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") {
        ++separator;
    }
    if (separator + 4 != fields.size()) {
        return false;
    }
    unsigned long long id = 0;
    unsigned long long parent = 0;
    if (!parseNumber(fields[0], 0x7fffffff, id) || !parseNumber(fields[1], 0x7fffffff, parent)) {
        return false;
    }
    const size_t colon = fields[2].find(':');
    unsigned long long major = 0;
    unsigned long long minor = 0;
    if (colon == std::string::npos || !parseNumber(fields[2].substr(0, colon), 0xffffffff, major) ||
        !parseNumber(fields[2].substr(colon + 1), 0xffffffff, minor)) {
        return false;
    }
    // The entry is filled only after every check has passed, so a rejected line leaves it
    // unchanged. Both option fields are stored as written, escapes included.
    entry.mountId = static_cast<int>(id);
    entry.parentId = static_cast<int>(parent);
    entry.major = static_cast<unsigned>(major);
    entry.minor = static_cast<unsigned>(minor);
    entry.root = MountTable::Unescape(fields[3]);
    entry.mountPoint = MountTable::Unescape(fields[4]);
    entry.mountOptions = fields[5];
    entry.fsType = MountTable::Unescape(fields[separator + 1]);
    entry.source = MountTable::Unescape(fields[separator + 2]);
    entry.superOptions = fields[separator + 3];
    return true;
}

}  // namespace

// Compares whole options, so "errors=remount-ro" does not count as "ro". Only the options of the
// mount are looked at, not superOptions.
bool MountEntry::isReadOnly() const {
    std::istringstream options(mountOptions);
    std::string option;
    while (std::getline(options, option, ',')) {
        if (option == "ro") {
            return true;
        }
    }
    return false;
}

bool MountEntry::operator==(const MountEntry& other) const {
    return mountId == other.mountId && parentId == other.parentId && major == other.major &&
           minor == other.minor && root == other.root && mountPoint == other.mountPoint &&
           mountOptions == other.mountOptions && fsType == other.fsType && source == other.source &&
           superOptions == other.superOptions;
}

bool MountTable::Parse(const std::string& text, std::vector<MountEntry>& entries) {
    bool allRead = true;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        MountEntry entry;
        if (parseLine(line, entry)) {
            entries.push_back(entry);
        } else {
            // Later lines are still read, so a false result can come with entries already
            // appended; a caller that wants all or nothing should pass a fresh vector.
            allRead = false;
        }
    }
    return allRead;
}

bool MountTable::Read(std::vector<MountEntry>& entries, const std::string& path) {
    const std::string file = path.empty() ? GetMountInfoPath() : path;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string text;
    char buffer[8192];
    // The last, short chunk sets the fail bit, but its bytes still count through gcount. A file of
    // 10000 bytes arrives as 8192, then 1808, then 0, which ends the loop.
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxMountInfoSize) {
            return false;
        }
    }
    return Parse(text, entries);
}

void MountTable::SetMountInfoPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gPathMutex);
    gMountInfoPath = path.empty() ? kDefaultMountInfoPath : path;
}

std::string MountTable::GetMountInfoPath() {
    std::lock_guard<std::mutex> lock(gPathMutex);
    return gMountInfoPath;
}

std::string MountTable::Unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1];
            const char b = text[i + 2];
            const char c = text[i + 3];
            // A first digit of at most 3 keeps the value within one byte (\377 is 255). For \040
            // the sum is 0 + 32 + 0, a space. Other backslashes are copied as they are, and
            // decoded output is not scanned again.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace ZT
