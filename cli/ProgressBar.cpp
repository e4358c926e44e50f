/*
 * Turns progress into a clamped tick count and draws it as a one-line bar with percentage and
 * elapsed time. The clock starts at construction; the setters only store, so display() has to
 * follow them to show a change.
 */
#include "cli/ProgressBar.h"

#include <cmath>
#include <ostream>
#include <string>

namespace qv1 {

ProgressBar::ProgressBar(std::ostream& out) : _out(out), _start(std::chrono::steady_clock::now()) {}

void ProgressBar::setFraction(double fraction) {
    if (!(fraction > 0.0)) {  // NaN too
        fraction = 0.0;
    }
    if (fraction > 1.0) {
        fraction = 1.0;
    }
    // The cast cuts off: 0.999 gives 99 ticks, not 100.
    setTicks(static_cast<uint32_t>(fraction * 100.0), 100);
}

void ProgressBar::setTicks(uint32_t ticks, uint32_t total) {
    // Keeps the division in display() away from a zero total.
    _total = total == 0 ? 1 : total;
    _ticks = ticks > _total ? _total : ticks;
}

void ProgressBar::display() const {
    const float fraction = static_cast<float>(_ticks) / static_cast<float>(_total);
    // With 80 columns, 25 of 100 ticks fill 20, put '>' in column 20 and leave 59 empty; at 100%
    // the position is 80 and no '>' is drawn.
    const uint32_t position = static_cast<uint32_t>(static_cast<float>(_width) * fraction);
    std::string bar = "[";
    for (uint32_t column = 0; column < _width; ++column) {
        bar += column < position ? _fill : column == position ? '>' : _empty;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - _start)
                             .count();
    _out << bar << "] " << static_cast<int>(fraction * 100.0) << "% "
         << static_cast<double>(elapsed) / 1000.0 << "s\r" << std::flush;
}

}  // namespace qv1
