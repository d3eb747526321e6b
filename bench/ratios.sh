#!/usr/bin/env bash
# Runs strivane-bench and prints each figure as a ratio to its baseline in
# the same run: Transform/<size>/... and TransformAfterCopy/<size> against
# Memcpy/<size>, BmpLoad and BmpSave against plain reads and writes.
# Usage: bench/ratios.sh [build-dir] [extra benchmark flags...]
set -euo pipefail
build=${1:-build/release}
shift || true
"$build/bench/strivane-bench" --benchmark_format=csv --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@" 2>/dev/null |
  awk -F, '
    /_median"?,/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/real_time$/, "", name)
      time[name] = $3; order[++n] = name
    }
    END {
      for (i = 1; i <= n; i++) {
        name = order[i]; split(name, part, "/")
        base = ""
        if (part[1] == "Transform" || part[1] == "TransformAfterCopy") base = "Memcpy/" part[2]
        if (part[1] == "BmpLoad") base = "PlainRead/" part[2]
        if (part[1] == "BmpSave") base = "PlainWrite/" part[2]
        if (base != "" && (base in time))
          printf "%-40s %10.3f ms  %6.2fx %s\n", name, time[name], time[name] / time[base], base
        else
          printf "%-40s %10.3f ms\n", name, time[name]
      }
    }'
