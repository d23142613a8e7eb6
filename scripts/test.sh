#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the native core (plain and under ASan/UBSan), the Windows build under Wine, and a short fuzz run.
set -eu
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

jobs=$(nproc)
status=0
passed=0
failed=0

run_preset() {
    local preset=$1
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    local log
    log=$(mktemp)
    if ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"; then :; fi
    # ctest's own summary: "NN% tests passed, F tests failed out of T"
    local line total bad
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    if [ -z "$line" ]; then
        status=1
    else
        bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
        total=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/')
        passed=$((passed + total - bad))
        failed=$((failed + bad))
        [ "$bad" -eq 0 ] || status=1
    fi
    rm -f "$log"
}

run_preset native
run_preset native-asan
run_preset win

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzz"
    if bash scripts/fuzz.sh --seconds "${FUZZ_SECONDS:-30}"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
fi

echo
echo "all: $passed passed, $failed failed"
exit $status
