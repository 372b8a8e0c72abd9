#!/bin/sh
# Puts PipeWire's ALSA plugin (the `pipewire` device) into a folder of the
# build tree, for the tests and the measurements, and writes an ALSA
# configuration there that loads it:
#
#   scripts/pipewire-alsa.sh FOLDER
#
# Debian 12's pipewire-alsa package cannot be installed: it conflicts with
# pulseaudio, which the other sound tests need. So the package is only
# downloaded (`apt-get download`) and unpacked (`dpkg-deb -x`), never
# installed, and the tests point ALSA at FOLDER/asound.conf through
# ALSA_CONFIG_PATH. It is taken at the version of the installed PipeWire
# (pipewire-alsa requires exactly that version of the pipewire package,
# whose name every release keeps, where its library's was renamed in
# Debian 13), and kept: while that version stays, a second run does
# nothing and needs no network.
set -eu

dest=$(realpath -m "$1")
# dpkg-query also answers, with an empty version, for a package that is
# only known by name (one that was removed, or a renamed one another
# package still provides): only an installed one counts.
status=$(dpkg-query -W -f='${Status} ${Version}' pipewire 2>/dev/null || true)
case $status in
  "install ok installed "?*) version=${status#install ok installed } ;;
  *) echo "pipewire-alsa.sh: the pipewire package is not installed, whose version of pipewire-alsa" \
          "the tests unpack (scripts/install-deps.sh test installs it)" >&2
     exit 1 ;;
esac

if [ -f "$dest/version" ] && [ "$(cat "$dest/version")" = "$version" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
  # apt downloads as its own unprivileged user where it can write.
  chown _apt "$work" 2>/dev/null || true
else
  sudo="sudo"
fi
# Without package lists (a machine whose lists were cleaned) the download
# cannot find the package: fetch the lists once and try again.
(cd "$work" && apt-get download -qq "pipewire-alsa=$version") || {
  $sudo apt-get update -qq
  (cd "$work" && apt-get download -qq "pipewire-alsa=$version") || {
    echo "pipewire-alsa.sh: could not download pipewire-alsa $version, PipeWire's ALSA plugin for the tests," \
         "from the machine's package sources" >&2
    exit 1
  }
}
dpkg-deb -x "$work"/pipewire-alsa_*.deb "$work/root"

rm -rf "$dest"
mkdir -p "$dest"
for file in libasound_module_pcm_pipewire.so libasound_module_ctl_pipewire.so 50-pipewire.conf; do
  found=$(find "$work/root/usr" -name "$file" -type f | head -n 1)
  [ -n "$found" ] || { echo "pipewire-alsa.sh: $file is not in pipewire-alsa $version" >&2; exit 1; }
  cp "$found" "$dest/"
done
# ALSA's own configuration first, since ALSA_CONFIG_PATH replaces it, then
# the plugin's types by their full path and the package's `pipewire`
# device. The package's 99-pipewire-default.conf is left out: `default`
# stays what the machine makes it.
cat >"$dest/asound.conf" <<EOF
</usr/share/alsa/alsa.conf>
pcm_type.pipewire { lib "$dest/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$dest/libasound_module_ctl_pipewire.so" }
<$dest/50-pipewire.conf>
EOF
# Written last: its presence says the folder is complete.
echo "$version" >"$dest/version"
