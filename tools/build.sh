#!/usr/bin/env bash
# Set-up, build, test and run, from a fresh Debian 12 machine on.
#   tools/build.sh test            install what is missing, build, run every test
#   tools/build.sh run             install, build, start the program against the simulated PLC (needs a display)
#   tools/build.sh sanitize        library, UI layer and application tests in an ASan+UBSan build
#   tools/build.sh fuzz [SECONDS]  build the libFuzzer targets with clang, run each briefly
#   tools/build.sh tsan            the thread tests (job pool, connection holder and its check, watch list, top bar,
#                                  connection loss, tree view, main-thread queue, a read's values freed on two
#                                  threads, a library call interrupted from another thread)
#                                  under ThreadSanitizer
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

packages=(build-essential cmake pkg-config ninja-build libssl-dev openssl libimgui-dev libstb-dev
  libglfw3-dev libgl-dev libgl1-mesa-dri xvfb xauth librsvg2-dev libcairo2-dev libpng-dev
  libcurl4-openssl-dev ca-certificates nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev
  libbenchmark-dev clang libclang-rt-14-dev python3 gnutls-bin xdotool x11-apps libx11-dev fonts-dejavu-core)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  # The font comes from the npm registry. Debian's npm brings Node.js, but conflicts
  # with a Node.js installed otherwise: only when no npm is on the PATH.
  command -v npm >/dev/null || missing+=(npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

werror=OFF
[ -n "${CI:-}" ] && werror=ON

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DQELM_WERROR=$werror "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

# Tests that need a display get one from Xvfb when none is attached.
with_display() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    "$@"
  fi
}

# Before the long build: without network and cache the font fetch says so and stops.
fetch_font() {
  bash "$root/tools/fetch-font.sh"
}

cmd=${1:-test}
case "$cmd" in
  test)
    install_missing
    fetch_font
    configure_and_build build
    cd "$root/build"
    with_display ctest --output-on-failure -j "$jobs"
    ;;
  sanitize)
    install_missing
    fetch_font
    configure_and_build build-asan -DQELM_SANITIZE=ON -DQELM_LIBRARY_ONLY=OFF -DQELM_BENCH=OFF
    cd "$root/build-asan"
    # Without a display the OpenGL tests skip: the GL driver is not instrumented.
    DISPLAY= REQUIRE_DISPLAY=0 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs" -L 'lib|ui|app' -LE e2e
    # The program itself, on a display, through its end-to-end scenario.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      with_display ctest --output-on-failure -L e2e
    ;;
  tsan)
    install_missing
    cmake -S "$root" -B "$root/build-tsan" -G Ninja -DQELM_WERROR=$werror -DQELM_TSAN=ON -DQELM_BENCH=OFF >/dev/null
    cmake --build "$root/build-tsan" -j "$jobs" --target qelm_thread_tests qelm_connection_tests qelm_watch_tests \
      qelm_top_bar_tests qelm_tree_view_tests qelm_connection_loss_tests korvel_ui_thread_tests qelm_s7_thread_tests
    cd "$root/build-tsan"
    # The end-to-end tests need the program, which this build leaves out.
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j "$jobs" -L 'app|threads' -LE e2e
    ;;
  fuzz)
    install_missing
    seconds=${2:-20}
    CC=clang CXX=clang++ configure_and_build build-fuzz -DQELM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    for target in "$root"/build-fuzz/fuzz/fuzz_*; do
      name=$(basename "$target")
      corpus="$root/build-fuzz/corpus/$name"
      mkdir -p "$corpus"
      seeds="$root/fuzz/seeds/${name#fuzz_}"
      dirs=("$corpus")
      [ -d "$seeds" ] && dirs+=("$seeds")
      echo "Fuzzing $name for ${seconds}s"
      # Undefined behaviour and inputs slower than 10 s fail the run.
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${dirs[@]}" >/dev/null \
        2>"$root/build-fuzz/$name.log" || { tail -50 "$root/build-fuzz/$name.log"; exit 1; }
    done
    ;;
  run)
    if [ -z "${DISPLAY:-}" ]; then
      echo "run: no display (DISPLAY is not set). The program needs an X display;" >&2
      echo "     on a machine without one: xvfb-run -a bash tools/build.sh run" >&2
      exit 1
    fi
    install_missing
    fetch_font
    cmake -S "$root" -B "$root/build" -G Ninja -DQELM_WERROR=$werror >/dev/null
    cmake --build "$root/build" -j "$jobs" --target qelm-plexa
    exec bash "$root/tools/run-plexa.sh" "$root/build"
    ;;
  *)
    echo "usage: $0 test|run|sanitize|tsan|fuzz [seconds]" >&2
    exit 2
    ;;
esac
