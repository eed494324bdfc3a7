#pragma once
// p50 and p95 of a benchmark's per-view times in milliseconds, reported as
// counters (Google Benchmark's own statistics are of whole iterations).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void Yuzdelikler(benchmark::State& st, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  st.counters["p50_ms"] = ms[ms.size() / 2];
  st.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}
