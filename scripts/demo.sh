#!/usr/bin/env bash
# The whole system at work, in a private folder of its own (the user's
# lists are not touched): a record service and two hosts, each a
# recentfile-host process. Host A adds a file, host B (watching) is told;
# the file is renamed on disk and both follow; host A pins it; the service
# is stopped and started again and keeps everything; then the host's own
# walk-through with the signed-in cloud account.
set -euo pipefail
host="${1:?usage: demo.sh path/to/recentfile-host}"

root=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$root/config" XDG_STATE_HOME="$root/state" XDG_CACHE_HOME="$root/cache" \
       XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime"
unset ZRF_REGISTRY_DB
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$root/files"
chmod 700 "$XDG_RUNTIME_DIR"

step() { printf '\n== %s\n' "$*"; }
# Waits (up to a minute, for a busy machine) until the file holds a line
# matching the pattern; otherwise says so in one line and ends the
# demonstration with a failure.
await() {
  local file=$1 pattern=$2
  for _ in $(seq 1 600); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: timed out waiting for \"$pattern\" in $(basename "$file")" >&2
  exit 1
}
start_service() {
  "$host" service > "$root/service.log" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  await "$root/service.log" "listening"
  sed 's/^/  [service] /' "$root/service.log"
}

step "a record service process"
start_service

step "host B watches"
"$host" watch > "$root/watch.log" 2>&1 &
pids+=("$!")
await "$root/watch.log" "list files"

report="$root/files/Quarterly report.docx"
renamed="$root/files/Quarterly report (final).docx"
echo "first draft" > "$report"

step "host A adds \"$report\""
"$host" add "$report"
await "$root/watch.log" "added $report"
# The service saves shortly after a change, and from then on watches the
# file's folder.
await "$root/watch.log" "^saved"
grep -F -e "added $report" -e "saved" "$root/watch.log" | sed 's/^/  [host B] /'

step "the file is renamed on disk; the service follows it and tells both hosts"
mv "$report" "$renamed"
await "$root/watch.log" "added $renamed"
grep -F "$renamed" "$root/watch.log" | sed 's/^/  [host B] /'
"$host" list | sed 's/^/  [host A] /'

step "host A pins it"
"$host" pin "$renamed"
await "$root/watch.log" "pinned"
grep -F "pinned" "$root/watch.log" | sed 's/^/  [host B] /'

step "the service is stopped and started again: everything is kept"
kill -TERM "$service_pid"
wait "$service_pid" 2>/dev/null || true
start_service
"$host" list | sed 's/^/  [host A] /'
echo "  stored lists:"
"$host" lists | sed 's/^/    /'

step "the host's walk-through with the signed-in cloud account"
"$host" demo
