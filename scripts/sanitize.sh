#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs every test under them (under a virtual X server).
#   ./scripts/sanitize.sh [ctest arguments]
# A finding ends the process with exit code 86 (ASan) or 87 (UBSan): codes the
# program and its tests never use. Leaks that libraries (Qt, Mesa, D-Bus) keep
# until exit are suppressed by library in tests/sanitize/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g -O1"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan --parallel "$(nproc)"

export ASAN_OPTIONS="exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="exitcode=87:halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0"
# Mesa unloads its driver when the last display closes; what the driver keeps
# would then be reported from an "unknown module" that no suppression can
# name. Kept loaded, its leaks carry its name.
driver="$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n 1 || true)"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    env ${driver:+LD_PRELOAD="$driver"} \
    ctest --test-dir build-asan --output-on-failure --timeout 1200 "$@"
