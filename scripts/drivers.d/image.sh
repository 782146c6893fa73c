# The guest for the driver test: a Debian 12 of its own, built once into the cache and rebuilt
# when this recipe or the files it puts into the guest change; sourced by scripts/drivers.
# Nothing in it needs a loop device or a mount: debootstrap into a folder, an ext4 image made
# from that folder by mke2fs -d, the kernel and its initrd beside it for qemu to boot directly.

# What goes into the guest: the kernel's FTDI and 16550 drivers, udev for the by-id links, and
# the libraries labeller-cli and the tester's window run on (MQTT's too), with a font for the
# window's texts (the programs themselves come from the build tree over 9p).
guest_packages=(systemd systemd-sysv udev kmod mount linux-image-amd64 initramfs-tools
                libqt6core6 libqt6serialport6 libqt6gui6 libqt6widgets6 libqt6svg6 libqt6test6
                libmosquitto1 fonts-dejavu-core)

# Module folders of hardware that the guest never has: a smaller image and a faster depmod.
pruned_modules=(sound drivers/gpu drivers/media drivers/net/wireless drivers/net/ethernet
                drivers/infiniband drivers/staging drivers/scsi drivers/md drivers/iio
                drivers/bluetooth drivers/hid drivers/input drivers/isdn drivers/mtd
                drivers/nfc drivers/platform drivers/hwmon drivers/edac drivers/thunderbolt
                net/wireless net/mac80211 net/bluetooth fs/btrfs fs/xfs fs/ocfs2 fs/gfs2
                fs/nfs fs/nfsd fs/ceph fs/smb fs/f2fs fs/jfs fs/ubifs)

image_recipe_hash() {
    cat "$root/scripts/drivers.d/image.sh" "$root"/scripts/drivers.d/guest/* | sha256sum | cut -c1-12
}

# The release's own archive, as this machine's apt knows it: the first deb entry naming the
# release's suite with "main".
debian_mirror() {
    local codename=$1 uri
    uri=$(awk -v codename="$codename" '
        /^[[:space:]]*$/ { if (deb && suite && main && uri) { print uri; exit } deb = suite = main = 0; uri = "" }
        /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
        /^URIs:/ { uri = $2 }
        /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == codename) suite = 1 }
        /^Components:/ { for (i = 2; i <= NF; i++) if ($i == "main") main = 1 }
        END { if (deb && suite && main && uri) print uri }
    ' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    [ -n "$uri" ] || uri=$(awk -v codename="$codename" '$1 == "deb" && $0 ~ (" " codename " ") && / main/ {
        for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
    echo "${uri:-http://deb.debian.org/debian}"
}

image_current() {
    [ -f "$cache/guest-$(image_recipe_hash)/root.ext4" ]
}

# Sets guest_dir to the current guest, building it first when there is none.
built_guest() {
    guest_dir=$cache/guest-$(image_recipe_hash)
    image_current && return 0
    local start=$SECONDS work=$cache/building-$$ codename mirror
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mirror=$(debian_mirror "$codename")
    echo "Building the guest image in $guest_dir from $mirror (once; a few minutes)"
    # What a build that failed halfway left behind.
    local stale
    for stale in "$cache"/building-*; do
        [ -e "$stale" ] && ! kill -0 "${stale##*-}" 2>/dev/null && rm -rf "$stale"
    done
    mkdir -p "$work"
    local log=$work/build.log
    limited 1800 debootstrap "$log" nice debootstrap --variant=minbase \
        --include="$(IFS=,; echo "${guest_packages[*]}")" "$codename" "$work/root" "$mirror" ||
        { echo "debootstrap failed; its log: $log" >&2; exit 1; }
    local r=$work/root
    install -m 755 "$root/scripts/drivers.d/guest/labeller-agent" "$r/usr/local/sbin/labeller-agent"
    install -m 644 "$root/scripts/drivers.d/guest/labeller-agent.service" \
        "$r/etc/systemd/system/labeller-agent.service"
    ln -sf /etc/systemd/system/labeller-agent.service \
        "$r/etc/systemd/system/multi-user.target.wants/labeller-agent.service"
    # No logins: the agent is the guest's only door, and a getty on the console would only
    # add its prompt to the kernel's messages.
    ln -sf /dev/null "$r/etc/systemd/system/getty@.service"
    ln -sf /dev/null "$r/etc/systemd/system/serial-getty@.service"
    echo labeller-guest >"$r/etc/hostname"
    : >"$r/etc/machine-id"
    local kernel
    kernel=$(basename "$(ls -d "$r"/lib/modules/*)")
    local dir
    for dir in "${pruned_modules[@]}"; do rm -rf "$r/lib/modules/$kernel/kernel/$dir"; done
    chroot "$r" depmod "$kernel"
    # An initrd that knows only the disk it boots from.
    printf '%s\n' virtio_pci virtio_blk ext4 >"$r/etc/initramfs-tools/modules"
    sed -i 's/^MODULES=.*/MODULES=list/' "$r/etc/initramfs-tools/initramfs.conf"
    limited 600 mkinitramfs "$log.initrd" chroot "$r" mkinitramfs -o "/boot/initrd.img-$kernel" "$kernel" ||
        { cat "$log.initrd" "$log.initrd.err" >&2; exit 1; }
    cp "$r/boot/vmlinuz-$kernel" "$work/vmlinuz"
    cp "$r/boot/initrd.img-$kernel" "$work/initrd.img"
    rm -rf "$r"/var/cache/apt/archives/*.deb "$r"/var/lib/apt/lists/* "$r"/usr/share/doc \
        "$r"/usr/share/man "$r"/usr/share/locale "$r"/boot/initrd.img-*
    limited 600 mke2fs "$log.mke2fs" mke2fs -q -t ext4 -L guest -d "$r" "$work/root.ext4" 1200M ||
        { cat "$log.mke2fs" "$log.mke2fs.err" >&2; exit 1; }
    rm -rf "$r" "$log" "$log".*
    mv "$work" "$guest_dir"
    # Guests of earlier recipes: nothing uses them any more.
    for stale in "$cache"/guest-*; do
        [ "$stale" = "$guest_dir" ] || rm -rf "$stale"
    done
    echo "Built the guest image in $((SECONDS - start))s: $(du -sh "$guest_dir" | cut -f1)"
}
