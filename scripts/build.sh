#!/usr/bin/env bash
# Configures and builds into build/ (ZRF_WERROR=ON makes warnings errors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRF_WERROR="${ZRF_WERROR:-OFF}" >/dev/null
cmake --build "$top/build" -j"$(nproc)"
