#pragma once

#include <streambuf>
#include <string>

// A read-only stream buffer over the characters of a string, without a copy, so that the
// stream-based JSON parser can read text held in memory. The string must outlive the buffer.
class StringStreamBuf : public std::streambuf {
  public:
    explicit StringStreamBuf(const std::string& text) {
        char* begin = const_cast<char*>(text.data());  // the get area is never written
        setg(begin, begin, begin + text.size());
    }
};
