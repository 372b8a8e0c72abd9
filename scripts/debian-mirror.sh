#!/bin/sh
# Prints the Debian mirror this machine's own apt sources name (the first
# .../debian address in them), or Debian's own when they name none: where
# the scripts that fetch from Debian outside the system's apt (the Windows
# libraries' sources, the fresh Debian roots) fetch from.
mirror=$(grep -hE '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
           /etc/apt/sources.list.d/*.list 2>/dev/null |
         grep -oE 'https?://[^ ]+/debian/?' | head -n 1)
echo "${mirror:-http://deb.debian.org/debian}"
