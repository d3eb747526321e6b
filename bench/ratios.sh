#!/usr/bin/env bash
# Runs strivane-bench and prints each figure as a ratio to its baselines in
# the same run: Transform/<size>/..., FrontEnd/<size>/... and TransformAfterCopy/<size> against
# Floor/<size> (two threads reading the reference and writing the output)
# and Memcpy/<size>, TransformOfDepth/<size>/<bits> (pictures of fewer bits)
# against the 24-bit picture's row, BmpLoad and BmpSave against plain reads
# and writes.
# The benchmarks run in random interleaving, so that a spike of load on the
# machine hits a figure and its baselines alike.
# Usage: bench/ratios.sh [build-dir] [extra benchmark flags...]
set -euo pipefail
build=${1:-build/release}
shift || true
"$build/bench/strivane-bench" --benchmark_format=csv --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@" 2>/dev/null |
  awk -F, '
    /_median"?,/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/real_time$/, "", name)
      if (!(name in time)) order[++n] = name
      time[name] = $3
    }
    function ratio(name, base) {
      return (base in time) ? sprintf("  %6.2fx %s", time[name] / time[base], base) : ""
    }
    END {
      for (i = 1; i <= n; i++) {
        name = order[i]; split(name, part, "/")
        line = ""
        if (part[1] == "Transform" || part[1] == "TransformAfterCopy" || part[1] == "FrontEnd") {
          line = ratio(name, "Floor/" part[2]) ratio(name, "Memcpy/" part[2])
          split(part[2], side, "x")
          if (side[1] * side[2] > 0) line = sprintf("  %6.3f ns/pixel", 1e6 * time[name] / (side[1] * side[2])) line
        }
        if (part[1] == "TransformOfDepth") line = ratio(name, "TransformOfDepth/" part[2] "/24")
        if (part[1] == "BmpLoad") line = ratio(name, "PlainRead/" part[2])
        if (part[1] == "BmpSave") line = ratio(name, "PlainWrite/" part[2])
        # Sorted by size, then by name, whatever order the runs took.
        printf "%s\t%-40s %10.3f ms%s\n", part[2] "/" name, name, time[name], line
      }
    }' | sort -t"$(printf '\t')" -k1,1V | cut -f2-
