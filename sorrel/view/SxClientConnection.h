#pragma once

// A view's Config carries the remote adapter's connection; the remote view library defines it.
#include "sorrel/remote/SxClientConnection.h"
