#!/usr/bin/env bash
# Runs the real wnaspi32.so against a real Linux SCSI stack: boots a throw-away QEMU guest
# (Debian's kernel, a busybox initramfs) in which scsi_debug emulates a CD/DVD drive, and runs
# sg_guest_probe there, first without the sg module, then with it.
#
# Usage: run-sg-qemu-test.sh --library wnaspi32.so --probe sg_guest_probe [options]
#   --workdir DIR   kernel cache and build folder [${TMPDIR:-/tmp}/mavrek-sg-qemu]
#   --timeout SEC   wall-clock limit for the guest [240]
#   --kvm           use KVM instead of TCG (only where /dev/kvm really works)
#
# Host needs: qemu-system-x86 and busybox-static (Debian packages), and apt access to fetch
# the kernel package once; it is unpacked into the work folder, never installed.
# Exit codes: 0 all checks passed, 1 a check failed, 77 the host cannot run the guest.
set -euo pipefail

LIBRARY="" PROBE="" WORKDIR="${TMPDIR:-/tmp}/mavrek-sg-qemu" TIMEOUT=240 ACCEL=(-accel tcg -cpu max)
SKIP=77

say() { echo "sg-qemu: $*" >&2; }
skip() { say "cannot run the guest: $*"; exit "$SKIP"; }

while [ $# -gt 0 ]; do
  case "$1" in
    --library) LIBRARY=$2; shift 2 ;;
    --probe)   PROBE=$2; shift 2 ;;
    --workdir) WORKDIR=$2; shift 2 ;;
    --timeout) TIMEOUT=$2; shift 2 ;;
    --kvm)     ACCEL=(-accel kvm -cpu host); shift ;;
    *) say "unknown argument $1"; exit 2 ;;
  esac
done
[ -f "$LIBRARY" ] || { say "no library given (--library)"; exit 2; }
[ -x "$PROBE" ] || { say "no probe given (--probe)"; exit 2; }
for tool in qemu-system-x86_64 busybox apt-get apt-cache dpkg-deb gzip ldd timeout; do
  command -v "$tool" >/dev/null || skip "'$tool' is missing (apt-get install --no-install-recommends qemu-system-x86 busybox-static)"
done
busybox --list | grep -x depmod >/dev/null || skip "busybox has no depmod applet (install busybox-static)"

started=$(date +%s.%N)
mkdir -p "$WORKDIR"

# ---- the guest kernel: the package that linux-image-amd64 points to, fetched once; the cache
# keeps only the kernel and the modules the guest loads, with what they depend on.
MODULES="scsi_mod sg cdrom sr_mod scsi_debug"
KPKG=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$KPKG" ] || skip "apt does not know linux-image-amd64 (run apt-get update)"
KROOT=$WORKDIR/$KPKG

# The module files, as modules.dep under $1 lists them, with everything they depend on.
module_files() {
  local root=$1; shift
  awk -F': *' -v want=" $* " '
    { name = $1; sub(/.*\//, "", name); sub(/\.ko.*/, "", name); gsub(/-/, "_", name)
      if (index(want, " " name " ")) { print $1; n = split($2, deps, " "); for (i = 1; i <= n; i++) print deps[i] } }
  ' "$root"/lib/modules/*/modules.dep | sort -u
}

if [ "$(cat "$KROOT/.cached" 2>/dev/null)" != "$MODULES" ]; then
  say "fetching $KPKG into $KROOT (once)"
  rm -rf "$KROOT" "$WORKDIR/unpack" && mkdir -p "$KROOT" "$WORKDIR/unpack"
  (cd "$WORKDIR" && apt-get download -qq "$KPKG" 2>/dev/null) || skip "cannot download $KPKG"
  dpkg-deb -x "$WORKDIR/${KPKG}"_*.deb "$WORKDIR/unpack"
  rm -f "$WORKDIR/${KPKG}"_*.deb
  kver=$(ls "$WORKDIR/unpack/lib/modules")
  # The package's postinst would run depmod; it is not installed, so busybox does it here.
  busybox depmod -b "$WORKDIR/unpack" "$kver"
  mkdir -p "$KROOT/boot" "$KROOT/lib/modules/$kver"
  cp "$WORKDIR/unpack/boot/vmlinuz-$kver" "$KROOT/boot/"
  for f in $(module_files "$WORKDIR/unpack" $MODULES); do
    mkdir -p "$KROOT/lib/modules/$kver/$(dirname "$f")"
    cp "$WORKDIR/unpack/lib/modules/$kver/$f" "$KROOT/lib/modules/$kver/$f"
  done
  rm -rf "$WORKDIR/unpack"
  echo "$MODULES" > "$KROOT/.cached"
fi
KVER=$(ls "$KROOT/lib/modules")
MODDIR=lib/modules/$KVER

# ---- the initramfs
STAGE=$WORKDIR/stage
rm -rf "$STAGE"
mkdir -p "$STAGE"/{bin,proc,sys,dev,tmp,probe,lib}
cp /bin/busybox "$STAGE/bin/"
cp -r "$KROOT/lib/modules" "$STAGE/lib/"
busybox depmod -b "$STAGE" "$KVER"
for m in $MODULES; do
  [ -n "$(find "$STAGE/$MODDIR" -name "$m.ko*")" ] || skip "module $m is not in $KVER"
done

# The probe and the library, with the shared libraries they load (the loader included).
copy_with_libraries() {
  cp -L "$1" "$STAGE/probe/"
  for lib in $(ldd "$1" | grep -oE '/[^ ]+' || true); do
    mkdir -p "$STAGE/$(dirname "$lib")"
    [ -e "$STAGE/$lib" ] || cp -L "$lib" "$STAGE/$lib"
  done
}
copy_with_libraries "$PROBE"
copy_with_libraries "$LIBRARY"
PROBE_IN_GUEST=/probe/$(basename "$PROBE")
LIBRARY_IN_GUEST=/probe/$(basename "$LIBRARY")

cat > "$STAGE/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc; mount -t sysfs sysfs /sys; mount -t devtmpfs devtmpfs /dev; mount -t tmpfs tmpfs /tmp
rc=0
# scan=sync: the drive exists when modprobe returns.
modprobe scsi_mod scan=sync && modprobe sr_mod && modprobe scsi_debug ptype=5 removable=1 dev_size_mb=8 || rc=1
echo "SGQ: phase no-sg-module"
$PROBE_IN_GUEST $LIBRARY_IN_GUEST no-sg-module || rc=1
modprobe sg || rc=1
echo "SGQ: phase drive"
$PROBE_IN_GUEST $LIBRARY_IN_GUEST drive || rc=1
echo "SGQ-END rc=\$rc"
poweroff -f
INIT
chmod +x "$STAGE/init"
INITRD=$WORKDIR/initramfs.cpio.gz
(cd "$STAGE" && find . | busybox cpio -o -H newc -R 0:0 2>/dev/null | gzip -1 > "$INITRD")

# ---- boot
LOG=$WORKDIR/console.log
booted=$(date +%s.%N)
set +e
timeout -k 5 "$TIMEOUT" qemu-system-x86_64 -nodefaults -no-user-config -nographic -serial stdio -monitor none \
  -no-reboot -machine pc -m 512 -smp 1 "${ACCEL[@]}" \
  -kernel "$KROOT/boot/vmlinuz-$KVER" -initrd "$INITRD" \
  -append "console=ttyS0 panic=-1 quiet rdinit=/init" </dev/null > "$LOG" 2>&1
qemu_rc=$?
set -e
ended=$(date +%s.%N)

grep -E '^(PASS|FAIL|SGQ|unprivileged|library stderr|wnaspi32:)' "$LOG" | tr -d '\r' || true
passed=$(grep -c '^PASS' "$LOG" || true)
failed=$(grep -c '^FAIL' "$LOG" || true)
say "guest $(awk "BEGIN {printf \"%.1f\", $ended - $booted}") s, whole run $(awk "BEGIN {printf \"%.1f\", $ended - $started}") s; console in $LOG"
[ "$qemu_rc" = 124 ] && { say "the guest ran past ${TIMEOUT} s"; failed=$((failed + 1)); }
grep -q 'SGQ-END rc=0' "$LOG" || { [ "$failed" -gt 0 ] || failed=1; say "the guest did not finish cleanly"; }
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
