#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need. Safe to run again:
# it only calls apt when something is missing.
set -euo pipefail

packages=(
    cmake ninja-build ccache g++ pkg-config
    # JUCE, and patch for the fixes the build applies to a copy of it (cmake/patches)
    juce-modules-source patch
    libgtest-dev libgmock-dev libbenchmark-dev
    # the fuzz targets: clang with libFuzzer and the sanitizer runtimes
    clang libclang-rt-14-dev
    # JUCE's Linux back ends
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    # the embedded web view (XCB, and the X authority file its relay reads the display's cookie
    # from), the tests' real X input (XTest) and the relay test's shared memory (MIT-SHM)
    libxcb1-dev libxau-dev libxtst-dev libxcb-shm0-dev
    # the editor page: its build, its browser tests and the web view's engine
    nodejs npm chromium xvfb xauth
    # the window manager that the editor's tests also run under, as on a user's desktop
    openbox
    # the locale with a decimal comma that the tests read and write numbers under
    locales
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done

# The machine may bring Node.js from outside Debian; only ask apt for it when there is none.
if command -v node >/dev/null && command -v npm >/dev/null; then
    remaining=()
    for package in "${missing[@]}"; do
        [[ "$package" == nodejs || "$package" == npm ]] || remaining+=("$package")
    done
    missing=("${remaining[@]+"${remaining[@]}"}")
fi

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests' locale with a decimal comma, generated only when missing.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "Generating the locale de_DE.UTF-8"
    "${sudo_cmd[@]}" sed -i 's/^# *de_DE\.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    "${sudo_cmd[@]}" locale-gen
fi
