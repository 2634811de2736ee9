#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest's first process: loads the listed modules, mounts the host's
# root read-only over 9p with a writable /run and /tmp, the run's folder
# writable at its own path, and makes the guest program the first process
# there (a chroot would not do: udevd refuses to work in one).
# The kernel command line names them: corvane.guest=PROGRAM corvane.run=DIR
# corvane.sticks=N (paths without spaces).
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
guest= run= sticks=1
for word in $(cat /proc/cmdline); do
  case "$word" in
    corvane.guest=*) guest=${word#corvane.guest=} ;;
    corvane.run=*) run=${word#corvane.run=} ;;
    corvane.sticks=*) sticks=${word#corvane.sticks=} ;;
  esac
done
for m in $(cat /modules/order); do
  case "$m" in
    dummy_hcd.ko) insmod /modules/$m num=$sticks ;;
    *) insmod /modules/$m ;;
  esac
done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose host /host
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t configfs configfs /host/sys/kernel/config
mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/pts /host/dev/shm
ln -s /proc/self/fd /host/dev/fd
ln -s fd/0 /host/dev/stdin
ln -s fd/1 /host/dev/stdout
ln -s fd/2 /host/dev/stderr
mount -t devpts devpts /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
mount -t tmpfs tmpfs /host/run
# The host's /tmp shows through, so that a working folder or file there
# holds; what the guest writes stays in the guest.
mount -t tmpfs tmpfs /overlay
mkdir -p /overlay/upper /overlay/work
mount -t overlay overlay -o lowerdir=/host/tmp,upperdir=/overlay/upper,workdir=/overlay/work /host/tmp
mkdir -p "/host$run"
mount -t 9p -o trans=virtio,version=9p2000.L run "/host$run"
exec switch_root /host "$guest" "$run"
