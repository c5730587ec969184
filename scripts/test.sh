#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every test, from a fresh machine: installs what is missing, checks the
# sources (SPDX lines, the guide's table of reasons and errors:
# scripts/check-sources.py), builds and runs the suite plain and under
# ASan+UBSan, the threaded suites under TSan, and each fuzz target for a
# bounded time; builds the Debian packages as the README tells (lintian: no
# error, no warning) twice, from two folders, and compares them byte for
# byte, and checks them unpacked (scripts/package.sh,
# scripts/check-packages.sh); builds a copy with another version and
# installs it without packages (scripts/check-install.sh). Both suites
# hold the allocation sweep (ctest label "alloc") and the load/unload loop
# (label "reload"); the check below makes sure they ran. Prints each
# stage's wall and CPU time at the end (and when a stage fails).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZK_JOBS:-2}
fuzz_secs=${ZK_FUZZ_SECONDS:-15}

# Each stage's wall time and the CPU time (user+sys) of the processes it
# ran, printed as a table at the end, and when a stage fails.
stage_names=() stage_walls=() stage_cpus=()
stage_now= stage_began= stage_cpu_began=
tick=$(getconf CLK_TCK)
cpu_ms() {  # user+sys of this shell's finished children, in milliseconds
  local stat
  read -r stat </proc/$$/stat
  local fields=(${stat##*) })
  echo $(((fields[13] + fields[14]) * 1000 / tick))
}
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
stage_begin() {  # name
  stage_now=$1
  stage_began=$(now_ms)
  stage_cpu_began=$(cpu_ms)
}
stage_end() {
  stage_names+=("$stage_now")
  stage_walls+=($(($(now_ms) - stage_began)))
  stage_cpus+=($(($(cpu_ms) - stage_cpu_began)))
  stage_now=
}
stage() {  # name, command...
  stage_begin "$1"
  "${@:2}"
  stage_end
}
mmss() { printf '%d:%02d' $(($1 / 60000)) $((($1 / 1000) % 60)); }
stage_table() {
  local i wall=0 cpu=0
  echo "=== stage times (wall; cpu: user+sys of the stage's processes)"
  printf '%-22s %8s %8s\n' stage wall cpu
  for i in "${!stage_names[@]}"; do
    printf '%-22s %8s %8s\n' "${stage_names[$i]}" "$(mmss "${stage_walls[$i]}")" \
      "$(mmss "${stage_cpus[$i]}")"
    wall=$((wall + stage_walls[i])) cpu=$((cpu + stage_cpus[i]))
  done
  if [ -n "$stage_now" ]; then
    printf '%-22s %8s %8s  (failed)\n' "$stage_now" "$(mmss $(($(now_ms) - stage_began)))" \
      "$(mmss $(($(cpu_ms) - stage_cpu_began)))"
  fi
  printf '%-22s %8s %8s\n' total "$(mmss "$wall")" "$(mmss "$cpu")"
  if [ -s "${CCACHE_STATSLOG:-}" ]; then
    echo "=== compiler cache: this run's compilations"
    ccache --show-log-stats | sed -n '/^Cacheable/,/^  Misses/p'
  fi
}
trap '[ $? -eq 0 ] || stage_table' EXIT

stage install-deps scripts/install-deps.sh --fuzz

# A compiler cache for the suites, the version check's copy and the fuzz
# targets (CMake takes CMAKE_<LANG>_COMPILER_LAUNCHER from the environment
# when it first configures a folder). Never for the packages:
# scripts/package.sh turns it off, so that the two package builds compared
# byte for byte are two real compilations. Paths under the checkout reach
# the cache relative to the build folder (CCACHE_BASEDIR), and the build
# folder's own path is not part of the key (CCACHE_NOHASHDIR: it only names
# the source folder in the debug information), so a fresh clone elsewhere
# finds what an earlier one compiled. Each build compiles with its own
# flags; a file compiled alike twice is compiled once: the version check's
# copy takes every object the plain suite made that does not read the
# version.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  # This run's hits and misses, for the summary at the end.
  mkdir -p build
  export CCACHE_STATSLOG=$PWD/build/ccache-stats.log
  rm -f "$CCACHE_STATSLOG"
fi
launch=(-DCMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-}"
        -DCMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-}")

echo "=== sources: SPDX lines, reasons and errors of docs/integrating.md"
stage check-sources scripts/check-sources.py

run_suite() {  # stage name, build-dir, extra cmake args..., then ctest args after --
  local name=$1 dir=$2; shift 2
  local cargs=() targs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cargs+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targs=("$@")
  echo "=== $dir: configure and build"
  stage_begin "$name build"
  cmake -S . -B "$dir" -G Ninja "${launch[@]}" "${cargs[@]}" >/dev/null
  ninja -C "$dir" -j"$jobs" "${build_targets[@]}"
  stage_end
  echo "=== $dir: tests"
  local log="$dir/ctest-summary.log"
  stage_begin "$name tests"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "${targs[@]}" | tee "$log"
  stage_end
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  total_passed=$((total_passed + ${n:-0}))
}

# Fails when a suite ran none of the tests of a label.
ran_label() {  # build-dir, label
  local n
  n=$(ctest --test-dir "$1" -N -L "$2" | sed -n 's/^Total Tests: \([0-9]*\).*/\1/p')
  if [ "${n:-0}" -eq 0 ]; then
    echo "$1: no test labelled $2" >&2
    exit 1
  fi
  echo "=== $1: $n tests labelled $2 ran"
}
total_passed=0
build_targets=()

# The test executables of the tests of a label, as a build folder's suite
# lists them (their targets bear their names).
label_targets() {  # build-dir, label
  ctest --test-dir "$1" -L "$2" --show-only=json-v1 | python3 -c '
import json, os, sys
for test in json.load(sys.stdin)["tests"]:
    print(os.path.basename(test["command"][0]))' | sort -u
}
# The names of the tests of a label in a build folder, one a line.
label_tests() {  # build-dir, label
  ctest --test-dir "$1" -L "$2" --show-only=json-v1 |
    python3 -c 'import json, sys; [print(t["name"]) for t in json.load(sys.stdin)["tests"]]' | sort
}

run_suite plain build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ran_label build alloc
ran_label build reload

# The packages: a Release build of their own, lintian without an error, and
# the unpacked packages alone run the demo and serve a host's build.
echo "=== packages: build and lintian"
stage packages scripts/package.sh build-package
# The same sources built in another folder give the same packages.
echo "=== packages: again from another folder, byte for byte"
# lintian judged the first build; this one is compared with it byte for byte.
stage packages-again scripts/package.sh --no-lintian build-package-again >/dev/null
for deb in build-package/*.deb; do
  cmp "$deb" "build-package-again/${deb##*/}" ||
    { echo "packages: ${deb##*/} differs between two builds" >&2; exit 1; }
done
echo "packages: $(ls build-package/*.deb | wc -l) packages identical from two folders"
rm -rf build-package-again
stage check-packages scripts/check-packages.sh build-package
stage check-install scripts/check-install.sh
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite asan build-asan -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=address,undefined -DZK_BUILD_BENCH=OFF -DZK_BUILD_MANPAGES=OFF
ran_label build-asan alloc
ran_label build-asan reload
# TSan runs the threaded tests (label "threads"): it builds their
# executables (and what they need) alone, the ones the plain suite runs
# them from, and runs exactly the tests of that label the plain suite ran.
mapfile -t build_targets < <(label_targets build threads)
[ ${#build_targets[@]} -gt 0 ] || { echo "build: no test labelled threads" >&2; exit 1; }
TSAN_OPTIONS=halt_on_error=1 \
  run_suite tsan build-tsan -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=thread -DZK_BUILD_BENCH=OFF -DZK_BUILD_MANPAGES=OFF -- -L threads
build_targets=()
if [ "$(label_tests build threads)" != "$(label_tests build-tsan threads)" ]; then
  echo "build-tsan: the tests labelled threads are not the plain suite's:" >&2
  diff <(label_tests build threads) <(label_tests build-tsan threads) >&2 || true
  exit 1
fi
echo "=== build-tsan: the $(label_tests build threads | wc -l) tests labelled threads of the plain suite ran"

if [ -x scripts/fuzz.sh ]; then
  # A fixed number of inputs from a fixed seed per target, so the run is the
  # same on every machine; ZK_FUZZ_RUNS= (empty) fuzzes for ZK_FUZZ_SECONDS.
  fuzz_runs=${ZK_FUZZ_RUNS-4000}
  echo "=== fuzz: ${fuzz_runs:-${fuzz_secs}s} per target"
  ZK_FUZZ_RUNS=$fuzz_runs stage fuzz scripts/fuzz.sh build-fuzz "$fuzz_secs"
fi

# The suites stop this script at the first failure, so reaching here means
# every test ran green.
stage_table
echo "tests: ${total_passed} passed, 0 failed"
