#!/usr/bin/env bash
# Sets up, builds and runs the host stand-in's demonstration.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
exec "$top/build/host/recentfile-host" demo "$@"
