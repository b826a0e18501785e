#!/usr/bin/env bash
# Sets up, builds and runs the demonstration: a service and two hosts as
# separate processes (scripts/demo.sh), then the host's own walk-through.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
exec "$top/scripts/demo.sh" "$top/build/host/recentfile-host" "$@"
