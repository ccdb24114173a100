# Sourced by the project's commands: makes sure the Debian packages that a
# command needs are installed. As root it installs what is missing with
# apt-get; otherwise it prints the command to run and stops.

# The packages that building and testing on the host needs.
HOST_PACKAGES="cmake make g++ pkg-config binutils libumockdev-dev umockdev libgtest-dev googletest faketime tzdata"

# Counting what the programs cost: strace and callgrind in the budget tests,
# Google Benchmark for scripts/bench.
BUDGET_PACKAGES="strace valgrind"
BENCH_PACKAGES="libbenchmark-dev"
# The fuzz targets: clang with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES="clang libclang-rt-14-dev"
# scripts/analyse: clang-tidy, cppcheck and clang-format.
ANALYSIS_PACKAGES="clang-tidy cppcheck clang-format"

missing_packages() {
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || printf '%s ' "$p"
    done
}

ensure_packages() {
    missing=$(missing_packages "$@")
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing missing Debian packages: $missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null || {
            echo "apt-get could not install: $missing" >&2
            exit 1
        }
    else
        echo "These Debian packages are missing. Install them with:" >&2
        echo "    sudo apt-get install -y $missing" >&2
        exit 1
    fi
}
