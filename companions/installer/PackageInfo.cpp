/*
 * Sorting order for package records; equal flags and names make records equivalent.
 */
#include "companions/installer/PackageInfo.h"

namespace ZT {

bool PackageInfo::operator<(const PackageInfo& other) const {
    if (show != other.show) {
        return show;
    }
    return displayName < other.displayName;
}

}  // namespace ZT
