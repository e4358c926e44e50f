#!/usr/bin/env bash
# Builds the programs and starts the service with its embedded defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

echo "The service program is not part of the build yet; only the foundation libraries and their tests exist." >&2
exit 1
