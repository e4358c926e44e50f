#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/json/Serializable.h"

namespace ZT {

// The input stream that a JSON text is read from.
class JsonStream {
  public:
    explicit JsonStream(std::istream& in) : _in(in) {}
    std::istream& getStream() const { return _in; }

  private:
    std::istream& _in;
};

// A thread-safe list of paths in insertion order (duplicates allowed), written and read as a
// JSON array of strings.
class FileSet : public Serializable {
  public:
    FileSet();
    FileSet(const FileSet& other);
    FileSet& operator=(const FileSet& other);
    // Reads a JSON array of strings; malformed JSON or an element that is not a string throws
    // the JSON library's error.
    explicit FileSet(const JsonStream& stream);
    ~FileSet() override = default;

    Serializable* clone() const override { return new FileSet(*this); }
    bool serializeToJson(std::ostream& out) const override;

    void addPath(const std::string& path);
    // Removes the first equal path; false when there was none.
    bool removePath(const std::string& path);
    void clear();
    size_t getSize() const;
    bool hasValues() const;
    // Moves the last path into the output and returns it; throws std::out_of_range when empty.
    const std::string& pop(std::string& out);
    // A copy of the path at the index, which must be below the size.
    std::string operator[](size_t index) const;

  private:
    mutable Mutex _mutex;
    std::vector<std::string> _paths;
};

}  // namespace ZT
