#!/bin/sh
# Makes the Wine prefix (a Windows installation of Wine's) that the Windows
# tests of either architecture run in, once: scripts/windows/wine-prefix.sh
# FOLDER
set -eu
prefix=$(realpath -m "$1")
wine=${AMTONE_WINE:-/usr/lib/wine/wine64}
[ -f "$prefix/.amtone-ready" ] && exit 0
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Made by the 64-bit loader, the prefix is a 64-bit Windows that runs 32-bit
# programs too, through Wine's 32-bit half (wine32), as 64-bit Windows does.
"$wine" wineboot --init >/dev/null 2>&1
# A crash must end the program, not wait ten minutes for someone to close
# Wine's crash dialog.
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
"${wine%/*}/wineserver64" -w
touch "$prefix/.amtone-ready"
