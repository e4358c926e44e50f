#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>

namespace qv1 {

// A one-line text progress bar, redrawn in place with a carriage return.
class ProgressBar {
  public:
    static constexpr uint32_t kWidth = 80;

    explicit ProgressBar(std::ostream& out);

    // Clamps a fraction (NaN and values outside 0..1 included) to whole ticks of 100.
    void setFraction(double fraction);
    void setTicks(uint32_t ticks, uint32_t total);
    // "[====>   ] 50% 1.25s\r"
    void display() const;

  private:
    std::ostream& _out;
    uint32_t _ticks = 0;
    uint32_t _total = 100;
    uint32_t _width = kWidth;
    char _fill = '=';
    char _empty = ' ';
    std::chrono::steady_clock::time_point _start;
};

}  // namespace qv1
