#!/bin/busybox sh
# The guest's /init: loads the USB gadget and SCSI stack, then runs each case in /cases: sets
# up one configfs gadget with a FunctionFS function per drive, starts mavrek-usb-drive on them,
# waits for the kernel to present the drives as sg devices, runs the program, takes the
# gadgets down again. Everything a case leaves goes to /out/CASE, which ends up as a tar
# stream on the virtio disk for the host to read.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc; mount -t sysfs sysfs /sys; mount -t devtmpfs devtmpfs /dev; mount -t tmpfs tmpfs /tmp
. /suite.conf

uptime() { cut -d' ' -f1 /proc/uptime; }
sg_count() { ls /sys/class/scsi_generic 2>/dev/null | wc -l; }
# The /dev/srN of the drive whose product is $1, once the sr driver has it (up to 10 s).
block_of_product() {
  found="" n=0
  while [ -z "$found" ] && [ $n -lt 100 ]; do
    for sg in /sys/class/scsi_generic/*; do
      block=$(ls $sg/device/block 2>/dev/null)
      [ "$(echo $(cat $sg/device/model))" = "$1" ] && [ -n "$block" ] && [ -e "/dev/$block" ] && found=/dev/$block
    done
    [ -z "$found" ] && sleep 0.1; n=$((n + 1))
  done
  echo "$found"
}
# Waits up to $2 tenths of a second for $1 sg devices.
wait_for_sg() {
  n=0
  while [ "$(sg_count)" != "$1" ] && [ $n -lt $2 ]; do sleep 0.1; n=$((n + 1)); done
  [ "$(sg_count)" = "$1" ]
}

modprobe configfs && mount -t configfs configfs /sys/kernel/config
modprobe scsi_mod && modprobe sg && modprobe sr_mod && modprobe usb-storage delay_use=0 &&
  modprobe dummy_hcd num=$UDCS && modprobe libcomposite && modprobe usb_f_fs && modprobe virtio_pci &&
  modprobe virtio_blk && modprobe isofs || echo "RK: a module did not load"
echo "RK: modules loaded at $(uptime) s"
dmesg -c > /out/dmesg-boot.txt

GADGETS=/sys/kernel/config/usb_gadget
for dir in /cases/*/; do
  name=$(basename "$dir")
  out=/out/$name
  mkdir -p "$out/state"
  SETTLE="" ALSO_AS="" HOLD_PRODUCT="" MOUNT_PRODUCT=""
  . "$dir/case.conf"
  args="" i=0
  for drive in $DRIVES; do
    g=$GADGETS/$name$i
    mkdir "$g" && cd "$g"
    echo 0x1d6b > idVendor; echo 0x0104 > idProduct
    mkdir strings/0x409
    echo Mavrek > strings/0x409/manufacturer; echo "Emulated drive $drive" > strings/0x409/product
    echo "MAVREK$i" > strings/0x409/serialnumber
    mkdir configs/c.1 functions/ffs.$name$i
    ln -s functions/ffs.$name$i configs/c.1/
    cd /
    mkdir -p /ffs/$name$i && mount -t functionfs $name$i /ffs/$name$i
    args="$args --drive $drive=/ffs/$name$i,$g,dummy_udc.$i"
    i=$((i + 1))
  done
  /bin/mavrek-usb-drive --scenario "$dir/scenario.json" --state "$out/state" --log "$out/received.jsonl" $args \
    2> "$out/drive.err" &
  drive_pid=$!
  if wait_for_sg $i 200; then
    for sg in /sys/class/scsi_generic/*; do
      echo "$(basename $sg) $(basename $(readlink $sg/device)) $(cat $sg/device/vendor) $(cat $sg/device/model) $(cat $sg/device/rev)"
    done > "$out/sg-before.txt"
    [ -n "$SETTLE" ] && sleep "$SETTLE"
    # ALSO_AS: a second run of the program, started together with root's by that user, a
    # member of the cdrom group that owns the drives' device nodes.
    if [ -n "$ALSO_AS" ]; then
      mkdir -p /etc "/tmp/$ALSO_AS" "$out/record-$ALSO_AS"
      printf 'root:x:0:0::/root:/bin/sh\n%s:x:1000:1000::/tmp/%s:/bin/sh\n' "$ALSO_AS" "$ALSO_AS" > /etc/passwd
      printf 'root:x:0:\ncdrom:x:24:%s\n%s:x:1000:\n' "$ALSO_AS" "$ALSO_AS" > /etc/group
      chown 1000:1000 "/tmp/$ALSO_AS" "$out/record-$ALSO_AS"
      chgrp 24 /dev/sg* /dev/sr* && chmod 660 /dev/sg* /dev/sr*
      (cd "$dir/program" && su -s /bin/sh "$ALSO_AS" \
          -c "HOME=/tmp/$ALSO_AS XDG_STATE_HOME=$out/record-$ALSO_AS ${PROGRAM//CASE/$name}" \
          > "$out/program-$ALSO_AS.out" 2> "$out/program-$ALSO_AS.err"; echo $? > "$out/program-$ALSO_AS.rc") &
      second=$!
    fi
    # Another program holds one drive's /dev/srN exclusively for the whole run.
    holder_pid=""
    if [ -n "$HOLD_PRODUCT" ]; then
      held=$(block_of_product "$HOLD_PRODUCT")
      /bin/hold-exclusively "$held" > "$out/holder.out" 2>&1 &
      holder_pid=$!
      n=0
      while ! grep -q holding "$out/holder.out" && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
      echo "RK: case $name: $(cat $out/holder.out)"
    fi
    # The disc in one drive is mounted for the whole run, as a desktop mounts a user's disc.
    mounted=""
    if [ -n "$MOUNT_PRODUCT" ]; then
      disc=$(block_of_product "$MOUNT_PRODUCT")
      mkdir -p /mnt/disc
      if mount -t iso9660 -o ro "$disc" /mnt/disc 2> "$out/mount.err"; then
        mounted=/mnt/disc
        echo "RK: case $name: $disc mounted at /mnt/disc"
      else
        echo "RK: case $name: $disc could not be mounted: $(cat $out/mount.err)"
      fi
    fi
    start=$(uptime)
    cd "$dir/program"
    HOME=/home XDG_STATE_HOME=$out/record ${PROGRAM//CASE/$name} > "$out/program.out" 2> "$out/program.err"
    echo $? > "$out/program.rc"
    cd /
    [ -n "$ALSO_AS" ] && wait $second
    awk -v a="$start" -v b="$(uptime)" 'BEGIN { printf "%.1f\n", b - a }' > "$out/program.seconds"
    [ -n "$SETTLE" ] && sleep "$SETTLE"
    ls /sys/class/scsi_generic > "$out/sg-after.txt" 2>/dev/null
    echo "RK: case $name: exit $(cat $out/program.rc) after $(cat $out/program.seconds) s"
    [ -n "$holder_pid" ] && kill $holder_pid && wait $holder_pid
    [ -n "$mounted" ] && umount "$mounted"
  else
    echo "RK: case $name: the drives did not appear as sg devices"
    echo 125 > "$out/program.rc"
  fi
  kill $drive_pid; wait $drive_pid
  i=0
  for drive in $DRIVES; do
    g=$GADGETS/$name$i
    echo "" > $g/UDC 2>/dev/null
    umount /ffs/$name$i
    rm $g/configs/c.1/ffs.$name$i
    rmdir $g/configs/c.1 $g/functions/ffs.$name$i $g/strings/0x409 $g
    i=$((i + 1))
  done
  wait_for_sg 0 100 || echo "RK: case $name: sg devices left behind"
  dmesg -c > "$out/dmesg.txt"
done
tar -cf /dev/vda -C /out .
sync
echo "RK-END"
poweroff -f
