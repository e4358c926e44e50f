// Turns files into an asset bundle compiled into the program: a factory class deriving from
// SX_2_3::SxWrapFactory, the manifest text, and one byte array and one length per item.
//
//   sx-wrap-gen --name SxTestContent --namespace SX_2_3 --header sorrel/content/SxTestContent.h
//               --out <folder> [--folder <dir>] [--file <sub-path>=<file>]...
//               [--woff <sub-path>=<OpenType file>]...
//
// Writes <out>/<name>.h, <out>/<name>.cpp and the manifest alone as <out>/<name>.json.
// The items are staged under <out>/<name>/ (the bundle's file root) and the generated source
// takes their bytes with .incbin, so a bundle of megabytes compiles in moments. Manifest order:
// a folder's own files, then its subfolders, each in the byte order of their names.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source {
    std::string file;
    bool toWoff = false;
};

// A folder of the bundle: its files and subfolders by name, in byte order.
struct Folder {
    std::map<std::string, Source> files;
    std::map<std::string, Folder> folders;
};

const std::map<std::string, std::string>& mimeTypes() {
    static const std::map<std::string, std::string> types = {
        {"css", "text/css"},         {"gif", "image/gif"},
        {"htm", "text/html"},        {"html", "text/html"},
        {"ico", "image/x-icon"},     {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},       {"js", "application/x-javascript"},
        {"json", "application/json"}, {"mov", "video/quicktime"},
        {"mp4", "video/mp4"},        {"otf", "font/otf"},
        {"png", "image/png"},        {"svg", "image/svg+xml"},
        {"ttf", "font/ttf"},         {"txt", "text/plain"},
        {"woff", "font/woff"},       {"woff2", "font/woff2"},
    };
    return types;
}

std::string mimeTypeOf(const std::string& subPath) {
    const size_t slash = subPath.rfind('/');
    const size_t dot = subPath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string extension = subPath.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto found = mimeTypes().find(extension);
    return found != mimeTypes().end() ? found->second : "application/octet-stream";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFileIfChanged(const fs::path& path, const std::string& bytes) {
    std::error_code error;
    if (fs::exists(path, error)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == bytes) {
            return;
        }
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

uint32_t readBig32(const std::string& bytes, size_t at) {
    if (at + 4 > bytes.size()) {
        throw std::runtime_error("truncated font");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t readBig16(const std::string& bytes, size_t at) {
    if (at + 2 > bytes.size()) {
        throw std::runtime_error("truncated font");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
void putBig32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}
void putBig16(std::string& out, uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}
size_t padded4(size_t length) {
    return (length + 3) & ~size_t(3);
}

// WOFF 1.0: the font's tables, each compressed with zlib where that makes it smaller.
std::string wrapAsWoff(const std::string& font) {
    const uint32_t flavor = readBig32(font, 0);
    const uint16_t tableCount = readBig16(font, 4);
    constexpr size_t kWoffHeaderBytes = 44;
    constexpr size_t kWoffEntryBytes = 20;
    struct Table {
        uint32_t tag, checksum, offset, length;
        std::string data;
    };
    std::vector<Table> tables;
    size_t sfntSize = 12 + 16 * size_t(tableCount);
    for (uint16_t i = 0; i < tableCount; ++i) {
        const size_t entry = 12 + 16 * size_t(i);
        Table table{readBig32(font, entry), readBig32(font, entry + 4),
                    readBig32(font, entry + 8), readBig32(font, entry + 12), {}};
        if (size_t(table.offset) + table.length > font.size()) {
            throw std::runtime_error("font table outside the file");
        }
        const std::string original = font.substr(table.offset, table.length);
        uLongf packedLength = compressBound(original.size());
        std::string packed(packedLength, '\0');
        if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedLength,
                      reinterpret_cast<const Bytef*>(original.data()), original.size(),
                      Z_BEST_COMPRESSION) != Z_OK) {
            throw std::runtime_error("zlib failed");
        }
        packed.resize(packedLength);
        table.data = packed.size() < original.size() ? packed : original;
        sfntSize += padded4(table.length);
        tables.push_back(std::move(table));
    }
    std::string body;
    std::string directory;
    size_t offset = kWoffHeaderBytes + kWoffEntryBytes * tables.size();
    for (const Table& table : tables) {
        putBig32(directory, table.tag);
        putBig32(directory, static_cast<uint32_t>(offset + body.size()));
        putBig32(directory, static_cast<uint32_t>(table.data.size()));
        putBig32(directory, table.length);
        putBig32(directory, table.checksum);
        body += table.data;
        body.append(padded4(table.data.size()) - table.data.size(), '\0');
    }
    std::string woff;
    putBig32(woff, 0x774F4646);  // "wOFF"
    putBig32(woff, flavor);
    putBig32(woff, static_cast<uint32_t>(offset + body.size()));
    putBig16(woff, tableCount);
    putBig16(woff, 0);
    putBig32(woff, static_cast<uint32_t>(sfntSize));
    putBig16(woff, 1);  // version of the font data: 1.0
    putBig16(woff, 0);
    for (int i = 0; i < 5; ++i) {
        putBig32(woff, 0);  // no metadata, no private data
    }
    return woff + directory + body;
}

void addSource(Folder& root, const std::string& subPath, const Source& source) {
    if (subPath.empty() || subPath.front() == '/' || subPath.back() == '/') {
        throw std::runtime_error("bad sub-path: " + subPath);
    }
    Folder* folder = &root;
    size_t start = 0;
    for (size_t slash; (slash = subPath.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string name = subPath.substr(start, slash - start);
        if (name.empty() || name == "." || name == "..") {
            throw std::runtime_error("bad sub-path: " + subPath);
        }
        folder = &folder->folders[name];
    }
    folder->files[subPath.substr(start)] = source;
}

void addFolder(Folder& root, const fs::path& dir) {
    for (auto entry = fs::recursive_directory_iterator(dir); entry != fs::end(entry); ++entry) {
        const std::string name = entry->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (entry->is_directory()) {
                entry.disable_recursion_pending();
            }
            continue;  // hidden files are not part of a bundle
        }
        if (entry->is_regular_file()) {
            addSource(root, fs::relative(entry->path(), dir).generic_string(),
                      Source{entry->path().string(), false});
        }
    }
}

void collect(const Folder& folder, const std::string& prefix,
             std::vector<std::pair<std::string, Source>>& sources) {
    for (const auto& file : folder.files) {
        sources.emplace_back(prefix + file.first, file.second);
    }
    for (const auto& sub : folder.folders) {
        collect(sub.second, prefix + sub.first + "/", sources);
    }
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string cText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n\"\n    \"";
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\%03o", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    return hash;
}

struct Options {
    std::string name;
    std::string nameSpace;
    std::string header;
    std::string out;
    Folder root;
};

std::pair<std::string, std::string> splitMapping(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        throw std::runtime_error("expected <sub-path>=<file>: " + text);
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            throw std::runtime_error("missing value after " + flag);
        }
        const std::string value = argv[++i];
        if (flag == "--name") {
            options.name = value;
        } else if (flag == "--namespace") {
            options.nameSpace = value;
        } else if (flag == "--header") {
            options.header = value;
        } else if (flag == "--out") {
            options.out = value;
        } else if (flag == "--folder") {
            addFolder(options.root, value);
        } else if (flag == "--file" || flag == "--woff") {
            const auto mapping = splitMapping(value);
            addSource(options.root, mapping.first, Source{mapping.second, flag == "--woff"});
        } else {
            throw std::runtime_error("unknown option " + flag);
        }
    }
    if (options.name.empty() || options.nameSpace.empty() || options.header.empty() ||
        options.out.empty()) {
        throw std::runtime_error("--name, --namespace, --header and --out are required");
    }
    return options;
}

void generate(const Options& options) {
    const fs::path out(options.out);
    const fs::path fileRoot = fs::absolute(out / options.name);
    std::vector<std::pair<std::string, Source>> sources;
    collect(options.root, "", sources);

    const std::string& name = options.name;
    std::string manifest = "{\n  \"identity\": {\"name\": " + jsonText(name) +
                           ", \"kind\": \"SxWrapManifest\", \"manifestVersion\": 1},\n"
                           "  \"properties\": {\"fileRoot\": " +
                           jsonText(fileRoot.string()) + "},\n  \"items\": [";
    std::ostringstream assembly;
    std::ostringstream data;
    std::ostringstream table;
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string& subPath = sources[i].first;
        const Source& source = sources[i].second;
        const std::string raw = readFile(source.file);
        const std::string bytes = source.toWoff ? wrapAsWoff(raw) : raw;
        const fs::path staged = fileRoot / subPath;
        writeFileIfChanged(staged, bytes);

        const std::string id = "asset_" + std::to_string(i);
        const std::string symbol = "sxwrap_" + name + "_" + std::to_string(i);
        manifest += std::string(i == 0 ? "\n" : ",\n") + "    {\"id\": " + jsonText(id) +
                    ", \"originalPath\": " + jsonText(staged.string()) +
                    ", \"subPath\": " + jsonText(subPath) +
                    ", \"mimeType\": " + jsonText(mimeTypeOf(subPath)) + "}";
        // The hash makes the source change whenever the bytes do, so no compiler cache can
        // hand back an object with the old bytes.
        char hash[17];
        std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(fnv1a(bytes)));
        if (staged.string().find_first_of("\"\\\n") != std::string::npos) {
            throw std::runtime_error("unusable path for the assembler: " + staged.string());
        }
        assembly << "    \".balign 16\\n" << symbol << ":\\n.incbin \\\"" << staged.string()
                 << "\\\"\\n\"  // " << hash << "\n";
        data << "extern const unsigned char k_" << name << "_" << id << "_bytes[] __asm__(\""
             << symbol << "\");\nconst uint64_t k_" << name << "_" << id << "_len = " << bytes.size()
             << "ULL;\n";
        table << "    {k_" << name << "_" << id << "_bytes, k_" << name << "_" << id << "_len},\n";
    }
    manifest += "\n  ]\n}\n";

    std::ostringstream header;
    header << "// Generated by sx-wrap-gen: do not edit.\n#pragma once\n\n"
              "#include \"sorrel/content/SxWrap.h\"\n\nnamespace "
           << options.nameSpace << " {\n\n// The asset bundle " << name << " (" << sources.size()
           << " items).\nclass " << name << " : public SX_2_3::SxWrapFactory {\n  public:\n"
           << "    static constexpr size_t kItemCount = " << sources.size() << ";\n"
           << "    RefPtr<SX_2_3::SxWrap> createSxWrap() override;\n};\n\n"
           << "extern const char k_" << name << "_manifest[];\n\n}  // namespace "
           << options.nameSpace << "\n";

    std::ostringstream source;
    source << "// Generated by sx-wrap-gen: do not edit.\n#include \"" << options.header
           << "\"\n\n#include <cstdint>\n\n";
    if (!sources.empty()) {
        // The bytes in read-only data, straight from the staged files.
        source << "__asm__(\n    \".pushsection .rodata." << name << ",\\\"a\\\"\\n\"\n"
               << assembly.str() << "    \".popsection\\n\");\n\n";
    }
    source << "namespace " << options.nameSpace << " {\n\n" << data.str() << "\nconst char k_"
           << name << "_manifest[] =\n    " << cText(manifest) << ";\n\nnamespace {\n"
           << "struct " << name << "Item {\n    const unsigned char* bytes;\n    uint64_t length;\n};\n"
           << "const " << name << "Item k" << name << "Items[] = {\n" << table.str()
           << (sources.empty() ? "    {nullptr, 0},\n" : "") << "};\n}  // namespace\n\n"
           << "RefPtr<SX_2_3::SxWrap> " << name << "::createSxWrap() {\n"
           << "    const unsigned char* bytes[kItemCount + 1] = {};\n"
           << "    uint64_t lengths[kItemCount + 1] = {};\n"
           << "    for (size_t i = 0; i < kItemCount; ++i) {\n"
           << "        bytes[i] = k" << name << "Items[i].bytes;\n"
           << "        lengths[i] = k" << name << "Items[i].length;\n    }\n"
           << "    return BuildWrap(k_" << name << "_manifest, kItemCount, bytes, lengths);\n}\n\n"
           << "}  // namespace " << options.nameSpace << "\n";

    writeFileIfChanged(out / (name + ".json"), manifest);
    writeFileIfChanged(out / (name + ".h"), header.str());
    writeFileIfChanged(out / (name + ".cpp"), source.str());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        generate(parseOptions(argc, argv));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "sx-wrap-gen: " << error.what() << "\n";
        return 1;
    }
}
