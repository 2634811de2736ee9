#!/bin/sh
# SPDX-License-Identifier: MIT
# Prepares the guest that corvane-sim --kernel boots: Debian's kernel image,
# unpacked (never installed) into a cache folder, and an initramfs of
# busybox-static with the few modules the emulated sticks and the shared
# root need. Writes vmlinuz, initrd.img and image.version there.
#
#   prepare-guest.sh CACHE_DIR INIT_SCRIPT
#
# The kernel's radio drivers are deleted right after unpacking: nothing in
# the guest may drive these sticks but the program under test.
set -eu

cache=$1
init=$2
mkdir -p "$cache"
cd "$cache"
# Runs that start together wait for the one that prepares.
exec 9> .lock
flock 9

# The image package that the metapackage points at, fetched once.
if [ ! -f image.version ]; then
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
  if [ -z "$pkg" ]; then
    echo "prepare-guest: apt-cache does not know linux-image-amd64 (run apt-get update)" >&2
    exit 1
  fi
  rm -rf root ./*.deb
  # A stale package list names an image the archive no longer has.
  if ! apt-get download "$pkg" >&2 && [ "$(id -u)" = 0 ]; then
    apt-get update >&2
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
    apt-get download "$pkg" >&2
  fi
  dpkg-deb -x ./"$pkg"_*.deb root
  rm -f ./*.deb
  rm -rf root/lib/modules/*/kernel/drivers/media/radio
  version=$(ls root/lib/modules | head -n 1)
  depmod -b "$PWD/root" "$version"
  echo "$version" > image.version
fi
version=$(cat image.version)

# An explicit list: the USB device side (configfs gadget with FunctionFS on
# the dummy host controller), the host side's HID layer, overlay for a
# writable view of the host's /tmp, and 9p over virtio for the shared root
# and the run's folder; virtio_console for the streams.
modules="configfs usb-common usbcore udc-core dummy_hcd libcomposite usb_f_fs hid usbhid hid-generic
  overlay netfs fscache 9pnet 9p virtio_ring virtio 9pnet_virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
  virtio_console"
stamp="$version $(cksum < "$init") $modules"
if [ -f initrd.img ] && [ "$(cat initrd.stamp 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

rm -rf initrd
mkdir -p initrd/bin initrd/modules initrd/proc initrd/sys initrd/dev initrd/host initrd/overlay
cp /bin/busybox initrd/bin/busybox
for tool in sh mount mkdir insmod cat ln switch_root; do
  ln -s busybox "initrd/bin/$tool"
done
: > initrd/modules/order
for m in $modules; do
  for path in $(modprobe -d "$PWD/root" -S "$version" --show-depends "$m" | sed -n 's/^insmod \([^ ]*\).*/\1/p'); do
    name=$(basename "$path")
    case "$path" in */drivers/media/radio/*) echo "prepare-guest: refusing $path" >&2; exit 1 ;; esac
    grep -qx "$name" initrd/modules/order && continue
    cp "$path" initrd/modules/
    echo "$name" >> initrd/modules/order
  done
done
cp "$init" initrd/init
chmod 755 initrd/init
cp "root/boot/vmlinuz-$version" vmlinuz
(cd initrd && find . | cpio -o -H newc --quiet) | gzip -1 > initrd.img.new
mv initrd.img.new initrd.img
echo "$stamp" > initrd.stamp
