#!/bin/sh
# Builds the Windows libraries amtone links, PortAudio and SDL 1.2, for one
# architecture, from Debian's own source packages, and prints the folder
# they are installed in.
#
#   scripts/windows/build-deps.sh x86_64|i686 [cache folder]
#
# The sources come through an apt configuration of our own (a deb-src list,
# lists and cache under the cache folder), so the system's apt sources are
# never touched. The build is kept, keyed by the source versions, the
# compiler's version and this recipe's: a second run takes a second or two.
set -eu

arch=$1
cache=$(realpath -m "${2:-build-windows/deps}")
host=$arch-w64-mingw32
# Raise when the configure options below change.
recipe=2

case $arch in
  x86_64 | i686) ;;
  *) echo "build-deps.sh: no such architecture: $arch" >&2; exit 2 ;;
esac

# --- the private apt configuration -----------------------------------------
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d" \
  "$apt_dir/preferences.d"
# The system's Debian mirror and suite.
mirror=$("$(dirname "$0")/../debian-mirror.sh")
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
  "$mirror" "$suite" >"$apt_dir/sources.list"
apt_options="-o Dir::Etc::SourceList=$apt_dir/sources.list
  -o Dir::Etc::SourceParts=$apt_dir/sources.list.d
  -o Dir::Etc::Preferences=$apt_dir/preferences
  -o Dir::Etc::PreferencesParts=$apt_dir/preferences.d
  -o Dir::State=$apt_dir -o Dir::State::status=/var/lib/dpkg/status
  -o Dir::Cache=$apt_dir -o Debug::NoLocking=1 -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
private_apt() { "$@" $apt_options; }

# The source index, fetched again at most once a day.
if [ -z "$(find "$apt_dir/lists" -name '*Sources' -mtime -1 2>/dev/null)" ]; then
  private_apt apt-get -qq update || {
    echo "build-deps.sh: could not fetch the source index of $mirror $suite (apt-get update)," \
         "needed for the sources of PortAudio and SDL 1.2" >&2
    exit 1
  }
fi
source_version() {
  private_apt apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | head -n 1
}
portaudio_version=$(source_version portaudio19)
sdl_version=$(source_version libsdl1.2)
for found in "portaudio19 $portaudio_version" "libsdl1.2 $sdl_version"; do
  set -- $found
  [ -n "${2:-}" ] || {
    echo "build-deps.sh: Debian $suite has no source package $1 to build the Windows libraries from" \
         "(Debian 13 dropped libsdl1.2, the classic SDL 1.2: build the Windows zips on Debian 12)" >&2
    exit 1
  }
done
compiler_version=$(dpkg-query -W -f='${Version}' "gcc-mingw-w64-$(echo "$arch" | tr _ -)-posix")
key="portaudio19_${portaudio_version}+libsdl1.2_${sdl_version}+gcc_${compiler_version}+r${recipe}"
prefix=$cache/$arch/$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# --- the build, in a scratch folder ----------------------------------------
work=$cache/$arch/work
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"
log=$work/build.log
{
  private_apt apt-get -qq source --download-only "portaudio19=$portaudio_version" "libsdl1.2=$sdl_version"
  # Unpacked with Debian's patches applied, as Debian builds them.
  dpkg-source -x portaudio19_*.dsc portaudio
  dpkg-source -x libsdl1.2_*.dsc sdl
} >"$log" 2>&1 || {
  cat "$log" >&2
  echo "build-deps.sh: could not fetch or unpack the sources of portaudio19 $portaudio_version and" \
       "libsdl1.2 $sdl_version (above: what apt or dpkg-source said)" >&2
  exit 1
}

jobs=$(nproc)
# GCC's own runtime is linked into every DLL, as into the program: 32-bit
# mingw-w64 code otherwise imports libgcc_s_dw2-1.dll (and through it
# libwinpthread-1.dll), which Windows does not have and the zip does not
# carry. Given as part of CC, so that every link, libtool's too, has it.
build() {
  (cd "$1" && shift &&
     ./configure --host="$host" --prefix="$prefix" CC="$host-gcc-posix -static-libgcc" \
       CXX="$host-g++-posix -static-libgcc" "$@" &&
     make -j"$jobs" && make install) >>"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; exit 1; }
}
# PortAudio's MIT licence lets it be linked in. Its MME and DirectSound
# hosts are the two output types a Windows user chooses from.
build portaudio --with-winapi=wmme,directx --enable-static --disable-shared
# SDL is LGPL: it ships as SDL.dll beside the program, so that a user can
# put another build of it in its place. Its standard output and error stay
# ours, not files in the program's folder.
build sdl --enable-shared --disable-static --disable-stdio-redirect

mkdir -p "$prefix/licences"
cp portaudio/LICENSE.txt "$prefix/licences/PortAudio-LICENSE.txt"
cp sdl/COPYING "$prefix/licences/SDL-COPYING.txt"
touch "$prefix/.complete"
cd "$cache" && rm -rf "$work"
echo "$prefix"
