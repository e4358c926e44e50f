#pragma once

#include <vector>

#include "deploy/InstallValidation.h"

namespace ZT {

// The five archives this installer carries, with the MD5 digests the build recorded when it packed
// them (library installer_rows, written by the build). The program makes them its validation table
// at start-up.
std::vector<InstallValidationRow> InstallerValidationRows();

}  // namespace ZT
