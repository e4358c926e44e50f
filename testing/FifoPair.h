#pragma once

#include <string>

namespace ZT {
namespace test {

// Two FIFOs (0600) in a fresh 0700 folder of their own, as the renderer side of a channel makes
// them: `toPeer` carries this process's sends, `fromPeer` the peer's. The destructor removes
// whatever is left of them and the folder.
class FifoPair {
  public:
    // The folder goes under `parent` (the test root when empty).
    explicit FifoPair(const std::string& parent = "");
    ~FifoPair();
    FifoPair(const FifoPair&) = delete;
    FifoPair& operator=(const FifoPair&) = delete;

    bool isValid() const { return _valid; }
    const std::string& folder() const { return _folder; }
    const std::string& toPeer() const { return _toPeer; }
    const std::string& fromPeer() const { return _fromPeer; }
    // Another path in the folder (a socket, a stand-in file).
    std::string path(const std::string& name) const { return _folder + "/" + name; }

  private:
    std::string _folder;
    std::string _toPeer;
    std::string _fromPeer;
    bool _valid = false;
};

}  // namespace test
}  // namespace ZT
