# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Sourced by the project's commands: makes sure the Debian packages that a
# command needs are installed. As root it installs what is missing with
# apt-get; otherwise it prints the command to run and stops. It also holds
# the quiet build that scripts/demo and scripts/gallery start with.

# The packages that building and testing on the host needs.
HOST_PACKAGES="cmake make g++ pkg-config binutils libgtest-dev googletest faketime tzdata groff-base"
# panel-emu's pictures: the text-mode font (xfonts-base) read with FreeType,
# PNG and GIF files, and tmux for the tests of its terminal view.
HOST_PACKAGES="$HOST_PACKAGES libfreetype-dev libpng-dev libgif-dev xfonts-base tmux"
# Its window: SDL2 over Xlib; the tests and the gallery run it on Xvfb,
# handle it with xdotool and take screenshots with ImageMagick's import.
HOST_PACKAGES="$HOST_PACKAGES libsdl2-dev libx11-dev xvfb xdotool imagemagick"
# Start at boot: systemd-analyze checks the unit, BusyBox's shell and
# start-stop-daemon run the init script.
HOST_PACKAGES="$HOST_PACKAGES systemd busybox"
# A builder's root for a booted box (panel-emu --boot --rootfs): its tests
# make the root's images with mke2fs and cpio.
HOST_PACKAGES="$HOST_PACKAGES e2fsprogs cpio"

# The packages that building and testing for a target needs, given its
# triplet (a toolchain file's name in cmake/toolchains/): Debian's cross
# compiler (g++-TRIPLET, whose C compiler also builds panel-emu's front end
# for the target), GoogleTest's sources to build the unit tests for the
# target, qemu-user to run them on this PC (and for panel-emu to run the
# target's programs under), faketime to run the clock's past 2038, and
# pkg-config to build a program against the target's SDK. The host's own
# commands need none of them.
cross_packages() {
    echo "cmake make binutils g++-$1 googletest qemu-user faketime pkg-config"
}

# The booted box (panel-emu --boot, scripts/boot): qemu-system-arm (its
# qemu-system-arm and -aarch64), qemu-system-mips (its -mips and -mipsel),
# and xz for the kernels' modules that scripts/box-kernel unpacks.
# qemu-system-ppc boots the PowerPC box, whose kernel is our own build.
BOOT_PACKAGES="qemu-system-arm qemu-system-mips xz-utils"

# The builds of scripts/firmware: clang for a plain Release build of its
# own, Ninja as Yocto builds.
FIRMWARE_PACKAGES="clang ninja-build"

# Counting what the programs cost: strace and callgrind in the budget tests,
# Google Benchmark for scripts/bench.
BUDGET_PACKAGES="strace valgrind"
BENCH_PACKAGES="libbenchmark-dev"
# The fuzz targets: clang with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES="clang libclang-rt-14-dev"
# scripts/analyse: clang-tidy, cppcheck, clang-format and reuse.
ANALYSIS_PACKAGES="clang-tidy cppcheck clang-format reuse"
# Checking the Debian packages that scripts/cross makes.
PACKAGE_CHECK_PACKAGES="lintian"
# scripts/release: the source tarball from git, by GNU tar and gzip.
RELEASE_PACKAGES="git tar gzip"
# CI's cold start (.ci/cold): fresh Debian 12 roots made by mmdebstrap, the
# commands run in them under bubblewrap, each in a clone made with git.
COLD_PACKAGES="mmdebstrap bubblewrap git"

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

# Runs a command on the build folder of preset $1 (its configure or its
# build) with that folder to itself: CI runs commands side by side that
# share a folder (build/default, build/fuzz, build/bench), and two
# configures or builds at once in one folder trip over each other's files.
# Its body is a subshell: in sh every variable is global, and its own lock
# file's name must not become a caller's variable of the same name.
with_build() (
    mkdir -p build
    lock="build/.$1.lock"
    shift
    exec flock "$lock" "$@"
)

# The time of the last commit, as SOURCE_DATE_EPOCH for whatever the
# command makes (file times in packages), unless it is set already or this
# is no git checkout.
export_source_date_epoch() {
    [ -z "${SOURCE_DATE_EPOCH:-}" ] || return 0
    epoch=$(git log -1 --format=%ct 2>/dev/null) || return 0
    [ -n "$epoch" ] || return 0
    SOURCE_DATE_EPOCH=$epoch
    export SOURCE_DATE_EPOCH
}

# Configures the host preset $1 and builds the programs and panel-emu in it
# (the target demo) for the command named $2 (scripts/demo, scripts/gallery),
# saying only how far it has come: one line that counts up on a terminal,
# and the build's whole output should it fail.
build_briefly() {
    log=$(mktemp)
    printf '%s: building the programs and panel-emu in build/%s (the first time takes a minute or less)\n' "$2" "$1" >&2
    {
        if cmake --preset "$1" && cmake --build --preset "$1" --target demo -j "$(nproc)"; then
            echo 0 >"$log.status"
        else
            echo $? >"$log.status"
        fi
    } 2>&1 | tee "$log" | build_progress >&2
    status=$(cat "$log.status" 2>/dev/null || echo 1)
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        echo "$2: the build failed" >&2
        rm -f "$log" "$log.status"
        exit 1
    fi
    rm -f "$log" "$log.status"
}

# The build's progress as one line, redrawn in place on a terminal: from
# make's "[ 42%]" or Ninja's "[12/345]" at the start of its lines.
build_progress() {
    if [ -t 2 ]; then
        awk '
            /^\[ *[0-9]+%\]/ { sub(/^\[ */, ""); done = $0 + 0 }
            /^\[[0-9]+\/[0-9]+\]/ { split(substr($0, 2), n, /[\/\]]/); done = int(100 * n[1] / n[2]) }
            done != shown { printf "\r  %3d%% built", done; fflush(); shown = done }
            END { if (shown != "") printf "\n" }'
    else
        cat >/dev/null
    fi
}
