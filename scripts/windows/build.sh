#!/bin/sh
# Cross-builds amtone for Windows on Debian, for one architecture:
#
#   scripts/windows/build.sh x86_64|i686 [--tests LINUX_BUILD] [--zip]
#
# into build-windows/ARCH (programs in its bin/, SDL.dll beside them).
# --tests builds the tests too, with LINUX_BUILD as the Linux build whose
# test tools they use; --zip packs build-windows/amtone-windows-ARCH.zip.
set -eu

arch=$1
shift
tests=OFF
linux_build=
zip=no
while [ $# -gt 0 ]; do
  case $1 in
    --tests) tests=ON; linux_build=$(realpath "$2"); shift 2 ;;
    --zip) zip=yes; shift ;;
    *) echo "build.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

root=$(realpath "$(dirname "$0")/../..")
out=$root/build-windows
build=$out/$arch
deps=$("$root/scripts/windows/build-deps.sh" "$arch" "$out/deps")

# A new build of the libraries lands in a folder of its own, and CMake's
# cache keeps what it found in the last one (pkg-config's answers, SDL.dll),
# which would go on being linked and packed: unless SDL.dll was found in
# this folder, the build is configured afresh.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qxF "AMTONE_SDL_DLL:FILEPATH=$deps/bin/SDL.dll" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
  -DAMTONE_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DAMTONE_TESTS=$tests \
  ${linux_build:+-DAMTONE_LINUX_BUILD="$linux_build"} >/dev/null
cmake --build "$build" -j"$(nproc)"

[ $zip = yes ] || exit 0

# The zip: one folder with the program, SDL's DLL, a README, amtone's own
# licence and the libraries', as a Windows user unpacks and runs it.
name=amtone-windows-$arch
stage=$out/zip/$name
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/licences"
"$arch-w64-mingw32-strip" -o "$stage/amtone.exe" "$build/bin/amtone.exe"
"$arch-w64-mingw32-strip" -o "$stage/SDL.dll" "$build/bin/SDL.dll"
cp "$deps/licences/"* "$stage/licences/"
sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
case $arch in
  i686) build_line="This is the 32-bit build: it runs on 32-bit and 64-bit Windows." ;;
  x86_64) build_line="This is the 64-bit build, for 64-bit Windows." ;;
esac
# The README names the build and the folder it is in.
sed -e "s/@BUILD@/$build_line/" -e "s/@FOLDER@/$name/" "$root/scripts/windows/README.txt" |
  sed 's/$/\r/' >"$stage/README.txt"
(cd "$out/zip" && zip -q -r -X "../$name.zip" "$name")
echo "$out/$name.zip"
