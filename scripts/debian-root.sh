#!/bin/sh
# Runs make targets of this commit on a fresh minbase Debian, as a new user
# would on a new machine: a clone of the commit, then the targets, each in
# turn, inside a root made with debootstrap.
#
#   scripts/debian-root.sh SUITE [CACHE] -- TARGET...
#   scripts/debian-root.sh trixie build-trixie -- run test deb test-deb
#
# The minbase root is made once (about 30 s) and kept under CACHE; each run
# starts from it untouched, with its changes in an overlay that is thrown
# away at the end, so every run installs everything again, as a new machine
# does. Only the downloaded packages are kept between runs. `make run` is
# given no input: it must build, show the first menu and end at the end of
# input. What a run leaves worth keeping (the test logs and, from `make
# deb`, the package) is copied to CACHE/last.
#
# It needs root (debootstrap, chroot and mounts); without it, it says so and
# skips. Everything runs in a mount and PID namespace of its own: the mounts
# are undone and every process left inside is ended by its PID on every way
# out, and should this script itself be killed, the kernel ends what is left
# when the namespace's first process goes.
set -eu

usage() { echo "usage: $0 SUITE [CACHE] -- TARGET..." >&2; exit 2; }
[ $# -ge 2 ] || usage
suite=$1; shift
cache=build-$suite
if [ "$1" != "--" ]; then cache=$1; shift; fi
[ $# -ge 2 ] && [ "$1" = "--" ] || usage
shift
repo=$(git rev-parse --show-toplevel)
cache=$(realpath -m "$cache")

if [ "$(id -u)" -ne 0 ]; then
  echo "debian-root.sh: skipped: a Debian $suite root needs root (debootstrap, chroot and mounts)."
  exit 0
fi

# The part below runs again as the first process of new namespaces. unshare
# blocks SIGINT and SIGTERM while it waits, and a command started in the
# background ignores SIGINT, so this shell turns each signal into a SIGTERM
# to that first process, which undoes what it did, and then ends as the
# signal would have ended it. Should unshare itself be killed, --kill-child
# sends that process SIGTERM all the same.
if [ "${AMTONE_DEBIAN_ROOT_INSIDE:-}" != 1 ]; then
  "$repo/scripts/install-deps.sh" debian-root
  AMTONE_DEBIAN_ROOT_INSIDE=1 unshare --mount --propagation private --pid --fork --kill-child \
    "$0" "$suite" "$cache" -- "$@" &
  namespace=$!
  caught=""
  pass_on() { caught=$1; kill -TERM $(pgrep -P "$namespace") 2>/dev/null || true; }
  trap 'pass_on 130' INT
  trap 'pass_on 143' TERM
  trap 'pass_on 129' HUP
  # A signal ends a wait early; the namespace is waited for until it has
  # ended (a process not yet reaped still answers kill -0).
  while :; do
    wait "$namespace" && status=0 || status=$?
    kill -0 "$namespace" 2>/dev/null || exit "${caught:-$status}"
  done
fi

# --- the minbase root, made once -----------------------------------------
# Raise when what goes into the base root changes.
recipe=1
mirror=$("$repo/scripts/debian-mirror.sh")
base=$cache/base
key="$suite $mirror minbase+git,make,ca-certificates r$recipe"
if [ "$(cat "$base/.complete" 2>/dev/null)" != "$key" ]; then
  echo "debian-root.sh: making a minbase Debian $suite root from $mirror"
  rm -rf "$base" "$base.partial"
  mkdir -p "$cache"
  if ! debootstrap --variant=minbase --include=git,make,ca-certificates \
         "$suite" "$base.partial" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    echo "debian-root.sh: debootstrap could not make a Debian $suite root from $mirror;" \
         "see $cache/debootstrap.log" >&2
    exit 1
  fi
  # The suite's updates and security updates, as the installer sets up.
  printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s-security %s-security main\n' \
    "$mirror" "$suite" "$mirror" "$suite" "${mirror%/}" "$suite" >"$base.partial/etc/apt/sources.list"
  echo "$key" >"$base.partial/.complete"
  mv "$base.partial" "$base"
fi

# --- this run: an overlay on the base, and the mounts ---------------------
run=$cache/run
root=$run/root
archives=$cache/archives
last=$cache/last
mounted=""

# Processes whose root is the run's root, by PID: the namespace's /proc
# (mounted in the root) lists only this namespace's processes.
processes_inside() {
  for dir in "$root"/proc/[0-9]*; do
    pid=${dir##*/}
    [ "$(readlink "$dir/root" 2>/dev/null)" = "$root" ] && echo "$pid"
  done
  return 0
}

end_processes() {
  [ -d "$root/proc/self" ] || return 0
  left=$(processes_inside)
  [ -n "$left" ] || return 0
  for pid in $left; do
    echo "debian-root.sh: ending $(cat "$root/proc/$pid/comm" 2>/dev/null) ($pid), left running inside" >&2
    kill -TERM "$pid" 2>/dev/null || true
  done
  # Five seconds to go, in tenths; then no more asking.
  tries=50
  while [ -n "$(processes_inside)" ] && [ $tries -gt 0 ]; do
    sleep 0.1; tries=$((tries - 1))
  done
  for pid in $(processes_inside); do kill -KILL "$pid" 2>/dev/null || true; done
}

undo() {
  status=$?
  # A second signal must not cut the undoing short.
  trap '' INT TERM HUP
  trap - EXIT
  end_processes
  # The newest mount first.
  for point in $mounted; do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  rm -rf "$run"
  exit "$status"
}
trap undo EXIT
trap 'exit 143' TERM

mount_on() {  # mount_on POINT MOUNT-ARGUMENTS...
  point=$1; shift
  mkdir -p "$point"
  mount "$@" "$point"
  mounted="$point $mounted"
}

rm -rf "$run"
mkdir -p "$run/upper" "$run/work" "$root" "$archives/partial" "$last"
mount_on "$root" -t overlay overlay -o "lowerdir=$base,upperdir=$run/upper,workdir=$run/work"
mount_on "$root/proc" -t proc proc
mount_on "$root/sys" -t sysfs sysfs
mount_on "$root/dev" --bind /dev
mount_on "$root/dev/pts" --bind /dev/pts
mount_on "$root/dev/shm" -t tmpfs -o mode=1777 tmpfs
mount_on "$root/tmp" -t tmpfs -o mode=1777 tmpfs
mount_on "$root/run" -t tmpfs -o mode=755 tmpfs
mount_on "$root/var/cache/apt/archives" --bind "$archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"

commit=$(git -C "$repo" rev-parse HEAD)
git clone --quiet --no-hardlinks "$repo" "$root/root/amtone"
git -C "$root/root/amtone" checkout --quiet --detach "$commit"
echo "debian-root.sh: Debian $(cat "$root/etc/debian_version"), commit $(git -C "$repo" rev-parse --short HEAD)"

inside() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# The installed packages, one line each: name_version_arch and the size
# dpkg gives for it on disk, in KiB.
packages_now() {
  inside dpkg-query -W -f='${db:Status-Abbrev}|${Package}_${Version}_${Architecture} ${Installed-Size}\n' |
    sed -n 's/^ii *|//p' | sort
}

# What the last target installed: how many packages, their downloads (the
# .deb files apt kept) and their size on disk, as apt would announce them.
report_installed() {  # report_installed TARGET BEFORE-FILE AFTER-FILE
  comm -13 "$2" "$3" | {
    count=0 bytes=0 kib=0
    while read -r package size; do
      count=$((count + 1)); kib=$((kib + ${size:-0}))
      deb=$archives/$(echo "$package" | sed 's/:/%3a/g').deb
      [ -f "$deb" ] && bytes=$((bytes + $(stat -c %s "$deb")))
    done
    [ $count -eq 0 ] ||
      echo "debian-root.sh: make $1 installed $count packages:" \
           "$((bytes / 1000000)) MB downloaded, $((kib * 1024 / 1000000)) MB on disk"
  }
}

status=0
packages_now >"$run/packages"
for target in "$@"; do
  echo "debian-root.sh: make $target"
  # In the background, and waited for: a shell runs its traps only once the
  # command in the foreground has ended. Its input is /dev/null, which ends
  # `make run` at the first menu.
  inside make -C /root/amtone "$target" </dev/null &
  wait $! || status=$?
  packages_now >"$run/packages.new"
  report_installed "$target" "$run/packages" "$run/packages.new"
  mv "$run/packages.new" "$run/packages"
  if [ $status -ne 0 ]; then
    echo "debian-root.sh: make $target failed on Debian $suite (status $status)" >&2
    break
  fi
done

# What is worth keeping, for the next person to look at.
rm -rf "$last" && mkdir -p "$last"
cp "$root"/root/amtone/build/Testing/Temporary/LastTest.log "$last/" 2>/dev/null || true
cp "$root"/root/amtone/build-deb/amtone_*.deb "$last/" 2>/dev/null || true
exit $status
