# Sourced by the benchmark scripts: builds the benchmarks (Release, in
# build-bench unless QUORWIN_BENCH_BUILD says otherwise) once per call.
set -euo pipefail
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QUORWIN_BENCH_BUILD=${QUORWIN_BENCH_BUILD:-$bench_root/build-bench}
if [ "${QUORWIN_BENCH_NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$QUORWIN_BENCH_BUILD/build.ninja" ]; then
    (cd "$bench_root" && cmake --preset bench -B "$QUORWIN_BENCH_BUILD" >/dev/null)
  fi
  cmake --build "$QUORWIN_BENCH_BUILD" -j 2 --target bench >/dev/null
fi
export QUORWIN_BENCH_NO_BUILD=1
