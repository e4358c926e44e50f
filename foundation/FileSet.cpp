/*
 * Keeps a vector of paths behind a mutex and converts it to and from a JSON array. Paths are added
 * at the end and pop takes them from the end, so draining a set yields the reverse of insertion
 * order. Each call locks for itself, which means a size or hasValues() result may be outdated by
 * the next call if other threads use the same set.
 */
#include "foundation/FileSet.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"

namespace ZT {

FileSet::FileSet() : _mutex(true) {}

FileSet::FileSet(const FileSet& other) : _mutex(true) {
    ScopedLock lock(other._mutex);
    _paths = other._paths;
}

FileSet& FileSet::operator=(const FileSet& other) {
    if (this != &other) {
        // The two locks are taken one after the other, never together, so sets assigned to each
        // other on two threads cannot deadlock. After the swap this holds the old paths, which are
        // freed once the lock is released.
        std::vector<std::string> copy;
        {
            ScopedLock lock(other._mutex);
            copy = other._paths;
        }
        ScopedLock lock(_mutex);
        _paths.swap(copy);
    }
    return *this;
}

FileSet::FileSet(const JsonStream& stream) : _mutex(true) {
    json::Array array;
    json::Reader::Read(array, stream.getStream());
    // Read through const elements: a non-string then throws instead of becoming "".
    const json::Array& elements = array;
    for (auto it = elements.Begin(); it != elements.End(); ++it) {
        const json::String& path = *it;
        addPath(path.Value());
    }
}

bool FileSet::serializeToJson(std::ostream& out) const {
    // The lock covers only the copying into the array; a slow stream therefore does not hold up
    // other users of the set.
    json::Array array;
    {
        ScopedLock lock(_mutex);
        for (const auto& path : _paths) {
            array.Insert(json::String(path));
        }
    }
    json::Writer::Write(array, out);
    out.flush();
    return true;
}

void FileSet::addPath(const std::string& path) {
    ScopedLock lock(_mutex);
    _paths.push_back(path);
}

bool FileSet::removePath(const std::string& path) {
    ScopedLock lock(_mutex);
    auto found = std::find(_paths.begin(), _paths.end(), path);
    if (found == _paths.end()) {
        return false;
    }
    _paths.erase(found);
    return true;
}

void FileSet::clear() {
    ScopedLock lock(_mutex);
    _paths.clear();
}

size_t FileSet::getSize() const {
    ScopedLock lock(_mutex);
    return _paths.size();
}

bool FileSet::hasValues() const {
    ScopedLock lock(_mutex);
    return !_paths.empty();
}

const std::string& FileSet::pop(std::string& out) {
    ScopedLock lock(_mutex);
    // Checked under the same lock as the removal, since back() on an empty vector is undefined.
    if (_paths.empty()) {
        throw std::out_of_range("pop from an empty file set");
    }
    out = std::move(_paths.back());
    _paths.pop_back();
    // The reference is to the caller's own string, not to an element, so it stays valid after the
    // lock is gone.
    return out;
}

std::string FileSet::operator[](size_t index) const {
    ScopedLock lock(_mutex);
    // An index at or past the size throws std::out_of_range.
    return _paths.at(index);
}

}  // namespace ZT
