#!/bin/sh
# Installs the Debian packages that one or more layers of the work need, and
# only those that are missing:
#
#   scripts/install-deps.sh run        build and run amtone
#   scripts/install-deps.sh test       and run every test, the sanitizer
#                                      runs and the soak
#   scripts/install-deps.sh fuzz       and fuzz the key path
#   scripts/install-deps.sh bench      and run the benchmarks, the
#                                      latency and the dropout measurements
#   scripts/install-deps.sh deb        and build the Debian package
#   scripts/install-deps.sh test-deb   and check the package and try it out
#   scripts/install-deps.sh windows    cross-build amtone for Windows
#   scripts/install-deps.sh test-windows   and test both builds under Wine
#
# A layer brings the layers it builds on. Packages come without their
# recommends: each layer names all it needs, so that a machine gets that and
# no more. A new layer is a new entry in layer_packages and, if it builds on
# others, in layer_base.
#
# Debian 12 and 13 name a few packages differently. Such a package is
# written as alternatives, A|B: the first that apt can install and that is
# not an empty transitional package is taken (Debian 13 keeps some old names
# as transitional packages that only pull in the new one). The choice is
# made from what apt offers, never from the release's number.
set -eu

layer_base() {
  case "$1" in
    run) ;;
    test) echo run ;;
    fuzz) echo test ;;
    bench) echo test ;;
    deb) echo run ;;
    test-deb) echo deb ;;
    windows) echo run ;;
    test-windows) echo test windows ;;
  esac
}

layer_packages() {
  case "$1" in
    # The compiler, CMake, and the development files of PortAudio (with
    # ALSA), libpulse (to ask a PulseAudio server its name), the SDL 1.2
    # API and the X client library, whose headers the watch on the display
    # connection uses.
    # The SDL 1.2 API is sdl12-compat's: libsdl1.2-compat-dev on Debian 12,
    # where libsdl1.2-dev is still the classic SDL 1.2; libsdl1.2-dev on 13,
    # where the old name is transitional.
    run) echo "g++ make cmake pkg-config portaudio19-dev libasound2-dev libpulse-dev
               libsdl1.2-compat-dev|libsdl1.2-dev libx11-dev" ;;
    # GoogleTest; Python for the end-to-end tests and the soak; Xvfb and
    # its fonts for the window tests; a private PulseAudio server reached
    # through ALSA's pulse plugin and recorded with parec; a private,
    # headless PipeWire (the server and its tools, WirePlumber, and
    # pipewire-pulse, on a session bus of its own), whose ALSA plugin
    # scripts/pipewire-alsa.sh unpacks into the build tree; weston, a
    # Wayland compositor, for the window tests on Wayland; man to check the
    # manual page.
    test) echo "libgtest-dev python3 xvfb xfonts-base pulseaudio pulseaudio-utils libasound2-plugins
                pipewire pipewire-bin wireplumber pipewire-pulse dbus-daemon weston man-db" ;;
    # clang and its runtimes for libFuzzer, each the release's default
    # version.
    fuzz) echo "clang libclang-rt-dev" ;;
    # Google Benchmark; aplay, the platform's own player that the dropout
    # measurement compares the program with.
    bench) echo "libbenchmark-dev alsa-utils" ;;
    # dpkg-shlibdeps computes the package's dependencies; CPack looks at the
    # binary with file first.
    deb) echo "dpkg-dev file" ;;
    # lintian checks the package; the harness runs the installed program;
    # man finds its page.
    test-deb) echo "lintian python3 man-db" ;;
    # mingw-w64's compilers with the posix thread model (std::thread needs
    # it), dpkg-source to unpack Debian's source packages of PortAudio and
    # SDL, and zip for the packs.
    windows) echo "g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix dpkg-dev zip" ;;
    # Wine, both halves: wine64 runs the x86_64 build, wine32 (from the
    # i386 architecture, which is added for it) the i686 one.
    test-windows) echo "wine64 wine32:i386" ;;
    # debootstrap makes the Debian roots that scripts/debian-root.sh runs
    # the targets in.
    debian-root) echo "debootstrap" ;;
    *) echo "install-deps.sh: no layer named $1 (run, test, fuzz, bench, deb, test-deb, windows," \
            "test-windows, debian-root)" >&2; exit 2 ;;
  esac
}

# The packages of a layer and of every layer under it.
packages_of() {
  for base in $(layer_base "$1"); do packages_of "$base"; done
  layer_packages "$1"
}

[ $# -gt 0 ] || set -- run
wanted=""
for layer in "$@"; do
  # Checked here, in this shell: an unknown layer stops the script.
  layer_packages "$layer" >/dev/null
  wanted="$wanted $(packages_of "$layer")"
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Whether apt's lists offer PACKAGE as a real package, not a transitional one.
offered() {
  record=$(apt-cache show --no-all-versions "$1" 2>/dev/null) || return 1
  [ -n "$record" ] || return 1
  ! printf '%s\n' "$record" | grep -q '^Description[-a-zA-Z_]*:.*transitional'
}

# An entry with alternatives is met by the first one installed that is not
# transitional; else it is missing, and is chosen once apt's lists are fresh.
met() {
  case $1 in
    *"|"*) for alternative in $(echo "$1" | tr '|' ' '); do
             installed "$alternative" && offered "$alternative" && return 0
           done
           return 1 ;;
    *) installed "$1" ;;
  esac
}

choose() {
  case $1 in
    *"|"*) for alternative in $(echo "$1" | tr '|' ' '); do
             offered "$alternative" && { echo "$alternative"; return 0; }
           done
           echo "install-deps.sh: none of $(echo "$1" | sed 's/|/, /g') can be installed from" \
                "this machine's apt sources (needed for make $layers)" >&2
           return 1 ;;
    *) echo "$1" ;;
  esac
}

layers="$*"
missing=""
for p in $wanted; do
  case " $missing " in *" $p "*) continue ;; esac
  met "$p" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# A package named PACKAGE:ARCH comes from another architecture, which dpkg
# takes packages of only once it has been added; the update below then
# fetches its lists.
for p in $missing; do
  case $p in
    *:*) arch=${p#*:}
         [ "$arch" = "$(dpkg --print-architecture)" ] && continue
         dpkg --print-foreign-architectures | grep -qx "$arch" && continue
         echo "Adding the $arch architecture"
         $sudo dpkg --add-architecture "$arch" ||
           { echo "install-deps.sh: could not add the $arch architecture that $p comes from" \
                  "(needed for make $layers)" >&2; exit 1; } ;;
  esac
done
$sudo apt-get update -qq || {
  status=$?
  echo "install-deps.sh: could not fetch apt's package lists (apt-get update, status $status)," \
       "needed to install$missing for make $layers" >&2
  exit 1
}
chosen=""
for p in $missing; do chosen="$chosen $(choose "$p")" || exit 1; done
echo "Installing:$chosen"
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $chosen || {
  status=$?
  echo "install-deps.sh: could not install$chosen for make $layers" \
       "(apt-get install, status $status; apt says why above)" >&2
  exit 1
}
