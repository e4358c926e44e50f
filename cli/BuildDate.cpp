// Kept apart: the only file whose object changes with the day of the build.
#include <string>

namespace qv1 {

// "Aug 24 2023"; the compiler pads one-digit days with a blank, which is dropped.
std::string BuildDate() {
    std::string date = __DATE__;
    if (date.size() > 4 && date[4] == ' ') {
        date.erase(4, 1);
    }
    return date;
}

}  // namespace qv1
