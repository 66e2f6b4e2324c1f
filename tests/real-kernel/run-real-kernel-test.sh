#!/usr/bin/env bash
# Runs cases of a whole update through a real Linux kernel: boots a throw-away QEMU guest
# (Debian's kernel, a busybox initramfs) in which mavrek-usb-drive presents the emulator's
# drives as USB mass-storage devices on dummy_hcd, carried by usb-storage, sr and sg, and the
# program updates them through the SG_IO wnaspi32.so. Each case of the suite is one program
# run in that boot; afterwards real_kernel_check judges each against the same scenario run in
# process.
#
# Usage: run-real-kernel-test.sh --suite NAME --cases DIR --workdir DIR --drive PROGRAM
#          --library wnaspi32.so --program PROGRAM [--program-args "ARGS"] --pack mavrek-pack
#          --firmware mavrek-demo-firmware --check real_kernel_check --holder hold-exclusively
#          [--timeout SEC]
#
# A case is a folder of DIR: scenario.json, expect.json and case.conf (BOOT: the suite, VERSION, the
# drives' scenario addresses in DRIVES, FIRMWARE_ARGS for the firmware generator, HOLD_PRODUCT:
# the product of a drive whose /dev/srN another program holds exclusively while the program
# runs; MOUNT_PRODUCT: the product of a drive whose disc is mounted at /mnt/disc meanwhile). The kernel package is fetched once with apt into WORKDIR/../kernel, unpacked there, never installed.
# Exit codes: 0 every check passed, 1 a check failed, 77 the host has no QEMU to run a guest.
set -euo pipefail

SUITE="" CASES="" WORKDIR="" DRIVE="" LIBRARY="" PROGRAM="" PROGRAM_ARGS="" PACK="" FIRMWARE="" CHECK="" HOLDER=""
TIMEOUT=600
say() { echo "real-kernel: $*" >&2; }
fail() { say "$*"; echo "real-kernel $SUITE: FAILED: $*"; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --suite) SUITE=$2; shift 2 ;;
    --cases) CASES=$2; shift 2 ;;
    --workdir) WORKDIR=$2; shift 2 ;;
    --drive) DRIVE=$2; shift 2 ;;
    --library) LIBRARY=$2; shift 2 ;;
    --program) PROGRAM=$2; shift 2 ;;
    --program-args) PROGRAM_ARGS=$2; shift 2 ;;
    --pack) PACK=$2; shift 2 ;;
    --firmware) FIRMWARE=$2; shift 2 ;;
    --check) CHECK=$2; shift 2 ;;
    --holder) HOLDER=$2; shift 2 ;;
    --timeout) TIMEOUT=$2; shift 2 ;;
    *) say "unknown argument $1"; exit 2 ;;
  esac
done
for file in "$DRIVE" "$LIBRARY" "$PROGRAM" "$PACK" "$FIRMWARE" "$CHECK" "$HOLDER"; do
  [ -f "$file" ] || fail "missing $file"
done

# The one reason to skip: no emulator to boot a guest with (scripts/setup-debian.sh installs it).
if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "real-kernel $SUITE: SKIPPED: no qemu-system-x86_64 on this host (install qemu-system-x86)"
  exit 77
fi
for tool in busybox apt-get apt-cache dpkg-deb gzip ldd timeout flock strip tar; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing (scripts/setup-debian.sh installs what the guest needs)"
done
# grep reads the whole list: with -q it could stop early and busybox's SIGPIPE fail the pipe.
busybox --list | grep -x depmod >/dev/null || fail "busybox has no depmod applet (install busybox-static)"

started=$(date +%s.%N)
mkdir -p "$WORKDIR"
WORKDIR=$(realpath "$WORKDIR") CASES=$(realpath "$CASES")
HERE=$(cd "$(dirname "$0")" && pwd)

# ---- the guest kernel, fetched once and shared by the suites (one fetch at a time).
MODULES="scsi_mod sg cdrom sr_mod usb_storage dummy_hcd libcomposite usb_f_fs configfs virtio_pci virtio_blk isofs"
KCACHE=$(dirname "$WORKDIR")/kernel
mkdir -p "$KCACHE"
module_files() {
  local root=$1; shift
  awk -F': *' -v want=" $* " '
    { name = $1; sub(/.*\//, "", name); sub(/\.ko.*/, "", name); gsub(/-/, "_", name)
      if (index(want, " " name " ")) { print $1; n = split($2, deps, " "); for (i = 1; i <= n; i++) print deps[i] } }
  ' "$root"/lib/modules/*/modules.dep | sort -u
}
(
  flock 9
  KPKG=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  [ -n "$KPKG" ] || { say "apt does not know linux-image-amd64 (run apt-get update)"; exit 1; }
  if [ "$(cat "$KCACHE/.cached" 2>/dev/null)" != "$KPKG $MODULES" ]; then
    say "fetching $KPKG into $KCACHE (once)"
    rm -rf "$KCACHE/root" "$KCACHE/unpack" && mkdir -p "$KCACHE/root" "$KCACHE/unpack"
    (cd "$KCACHE" && rm -f ./*.deb && apt-get download -qq "$KPKG" 2>/dev/null) || { say "cannot download $KPKG"; exit 1; }
    dpkg-deb -x "$KCACHE/${KPKG}"_*.deb "$KCACHE/unpack"
    rm -f "$KCACHE/${KPKG}"_*.deb
    kver=$(ls "$KCACHE/unpack/lib/modules")
    # The package's postinst would run depmod; it is not installed, so busybox does it here.
    busybox depmod -b "$KCACHE/unpack" "$kver"
    mkdir -p "$KCACHE/root/boot" "$KCACHE/root/lib/modules/$kver"
    cp "$KCACHE/unpack/boot/vmlinuz-$kver" "$KCACHE/root/boot/"
    for f in $(module_files "$KCACHE/unpack" $MODULES); do
      mkdir -p "$KCACHE/root/lib/modules/$kver/$(dirname "$f")"
      cp "$KCACHE/unpack/lib/modules/$kver/$f" "$KCACHE/root/lib/modules/$kver/$f"
    done
    rm -rf "$KCACHE/unpack"
    echo "$KPKG $MODULES" > "$KCACHE/.cached"
  fi
) 9> "$KCACHE/.lock" || fail "no guest kernel"
KROOT=$KCACHE/root
KVER=$(ls "$KROOT/lib/modules")

# ---- the initramfs: busybox, the modules, the drive, the program beside the SG_IO layer, the cases
STAGE=$WORKDIR/stage
rm -rf "$STAGE" "$WORKDIR/out"
mkdir -p "$STAGE"/{bin,proc,sys,dev,tmp,lib,cases,out,ffs,home} "$WORKDIR/out"
cp /bin/busybox "$STAGE/bin/"
cp -r "$KROOT/lib/modules" "$STAGE/lib/"
busybox depmod -b "$STAGE" "$KVER"

copy_libraries() {
  for lib in $(ldd "$1" | grep -oE '/[^ ]+' || true); do
    [ -e "$STAGE/$lib" ] && continue
    mkdir -p "$STAGE/$(dirname "$lib")"
    cp -L "$lib" "$STAGE/$lib"
  done
}
strip -o "$STAGE/bin/mavrek-usb-drive" "$DRIVE"
copy_libraries "$DRIVE"
strip -o "$STAGE/bin/hold-exclusively" "$HOLDER"
copy_libraries "$HOLDER"
mkdir -p "$STAGE/sg"
strip -o "$STAGE/sg/wnaspi32.so" "$LIBRARY"
copy_libraries "$LIBRARY"
copy_libraries "$PROGRAM"
PROGRAM_NAME=$(basename "$PROGRAM")
STRIPPED=$WORKDIR/$PROGRAM_NAME.stripped
strip -o "$STRIPPED" "$PROGRAM"

count=0 udcs=1 kernel_args=""
for dir in "$CASES"/*/; do
  name=$(basename "$dir")
  unset BOOT VERSION DRIVES FIRMWARE_ARGS EDITION KERNEL_ARGS SETTLE ALSO_AS HOLD_PRODUCT MOUNT_PRODUCT
  . "$dir/case.conf"
  [ "$BOOT" = "$SUITE" ] || continue
  # KERNEL_ARGS: what the suite's kernel is booted with; SETTLE: seconds the guest waits before
  # and after the program; ALSO_AS: a user who runs the program too, at the same time.
  kernel_args="$kernel_args ${KERNEL_ARGS:-}"
  target=$STAGE/cases/$name
  mkdir -p "$target/program"
  cp "$dir/scenario.json" "$target/"
  printf 'DRIVES="%s"\nSETTLE="%s"\nALSO_AS="%s"\nHOLD_PRODUCT="%s"\nMOUNT_PRODUCT="%s"\n' "$DRIVES" "${SETTLE:-}" \
    "${ALSO_AS:-}" "${HOLD_PRODUCT:-}" "${MOUNT_PRODUCT:-}" > "$target/case.conf"
  set -- $DRIVES
  [ $# -gt "$udcs" ] && udcs=$#
  # The case's firmware release, packed into its own copy of the program.
  "$FIRMWARE" "$WORKDIR/firmware-$name" --revision "$VERSION" ${FIRMWARE_ARGS:-} >/dev/null
  cp "$STRIPPED" "$target/program/$PROGRAM_NAME"
  "$PACK" write "$target/program/$PROGRAM_NAME" --raw "$WORKDIR/firmware-$name/raw.bin" \
    --framed "$WORKDIR/firmware-$name/framed.bin" --version "$VERSION" ${EDITION:+--edition "$EDITION"} >/dev/null \
    || fail "cannot pack the release of case $name"
  ln -s /sg/wnaspi32.so "$target/program/wnaspi32.so"
  count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "no case of suite $SUITE in $CASES"
cat > "$STAGE/suite.conf" <<CONF
UDCS=$udcs
PROGRAM="/cases/CASE/program/$PROGRAM_NAME $PROGRAM_ARGS"
CONF
cp "$HERE/guest-init.sh" "$STAGE/init"
chmod +x "$STAGE/init"
INITRD=$WORKDIR/initramfs.cpio.gz
(cd "$STAGE" && find . | busybox cpio -o -H newc -R 0:0 2>/dev/null | gzip -1 > "$INITRD")
OUTDISK=$WORKDIR/out.img
rm -f "$OUTDISK" && truncate -s 256M "$OUTDISK"

# ---- boot
LOG=$WORKDIR/console.log
booted=$(date +%s.%N)
set +e
timeout -k 5 "$TIMEOUT" qemu-system-x86_64 -nodefaults -no-user-config -nographic -serial stdio -monitor none \
  -no-reboot -machine pc -m 1024 -smp 1 -accel tcg -cpu max \
  -kernel "$KROOT/boot/vmlinuz-$KVER" -initrd "$INITRD" \
  -drive "file=$OUTDISK,format=raw,if=virtio" \
  -append "console=ttyS0 panic=-1 quiet rdinit=/init$kernel_args" </dev/null > "$LOG" 2>&1
qemu_rc=$?
set -e
ended=$(date +%s.%N)
tr -d '\r' < "$LOG" | grep -E '^RK' || true
[ "$qemu_rc" = 124 ] && fail "the guest ran past ${TIMEOUT} s (console in $LOG)"
grep -q '^RK-END' "$LOG" || fail "the guest did not finish (console in $LOG)"
tar -xf "$OUTDISK" -C "$WORKDIR/out" 2>/dev/null || fail "the guest left no results (console in $LOG)"

# ---- judge each case
failed=0
for dir in "$STAGE"/cases/*/; do
  name=$(basename "$dir")
  echo "== case $name ($(cat "$WORKDIR/out/$name/program.seconds" 2>/dev/null || echo '?') s in the guest)"
  sed 's/^/   program: /' "$WORKDIR/out/$name/program.err" 2>/dev/null || true
  "$CHECK" "$CASES/$name" "$dir/program/$PROGRAM_NAME" "$WORKDIR/out/$name" || failed=$((failed + 1))
done
say "guest $(awk "BEGIN {printf \"%.1f\", $ended - $booted}") s, whole run $(awk "BEGIN {printf \"%.1f\", $ended - $started}") s; console in $LOG"
if [ "$failed" -gt 0 ]; then
  echo "real-kernel $SUITE: FAILED: $failed of $count cases"
  exit 1
fi
echo "real-kernel $SUITE: all $count cases passed"
