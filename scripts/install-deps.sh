#!/bin/sh
# Installs the Debian packages that building, running and testing amtone
# need, and only those that are missing.
set -eu

# Build: the compiler, CMake, PortAudio (with ALSA) and the SDL 1.2 API.
# Tests: GoogleTest, Google Benchmark, Python for the end-to-end tests, Xvfb
# and Xlib for the window tests, clang and its runtimes for the fuzz target.
packages="cmake g++ make pkg-config portaudio19-dev libasound2-dev libsdl1.2-compat-dev
libgtest-dev libbenchmark-dev python3 xvfb xfonts-base libx11-dev clang libclang-rt-14-dev"
# Tests: a private PulseAudio server reached through ALSA's pulse plugin,
# recorded with parec. Without their recommends, which would bring a login
# manager and a session bus that a test server does not use.
bare_packages="pulseaudio pulseaudio-utils libasound2-plugins"

missing_of() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || printf ' %s' "$p"
  done
}
# shellcheck disable=SC2086
missing=$(missing_of $packages)
# shellcheck disable=SC2086
missing_bare=$(missing_of $bare_packages)
[ -z "$missing$missing_bare" ] && exit 0

echo "Installing:$missing$missing_bare"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
[ -z "$missing" ] || $sudo apt-get install -y -qq $missing
# shellcheck disable=SC2086
[ -z "$missing_bare" ] || $sudo apt-get install -y -qq --no-install-recommends $missing_bare
