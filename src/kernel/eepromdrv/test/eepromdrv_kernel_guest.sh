# Runs inside the booted kernel (busybox sh): eepromdrv against the 25LC1024 model behind
# the test-only SPI controller. /data holds the data and the model's expected memory after
# each step, made by the host. Each check prints "PASS name" or "FAIL name"; "SHOW name: text"
# lines and the kernel log between "MARK" lines are checked by the host. The helpers
# (check, refused, mark, show, hex) are kboot.py's.
M=/sys/devices/platform/spi-eeprom-model
P=/sys/module/spi_eeprom_kmodel/parameters
D=/sys/bus/spi/drivers/eepromdrv
memory_is() { cmp -s "$M/memory" "/data/$1"; }
# gone_within PATH...: each PATH is gone within 5 seconds.
gone_within() {
    for path in "$@"; do
        i=0
        while [ -e "$path" ]; do
            [ $i -lt 100 ] || return 1
            sleep 0.05
            i=$((i + 1))
        done
    done
}
# sent NAME: the first byte of every SPI message since the last call, as the model saw them.
sent() { show "$1" $M/instructions; echo > $M/instructions; }

# ---- probes that must fail ----
# A bus without the chip: nobody drives the line, the signature reads 0xff.
mark wrong-signature
check model-loads insmod /modules/spi_eeprom_kmodel.ko signature=0xff sr=0x80
check driver-loads insmod /modules/eepromdrv.ko
dev=$(ls /sys/bus/spi/devices)
check one-spi-device test -n "$dev" -a -e "/sys/bus/spi/devices/$dev"
check wrong-signature-not-bound test ! -e "/sys/bus/spi/devices/$dev/driver" -a ! -e /dev/mtd0 -a ! -e /sys/class/mtd/mtd0
check wrong-signature-bind-refused refused sh -c "echo $dev > $D/bind" 2>/tmp/err
show wrong-signature-bind /tmp/err

mark failed-transfer
echo 0x29 > $P/signature
echo 1 > $P/fail
check failed-transfer-bind-refused refused sh -c "echo $dev > $D/bind" 2>/tmp/err
show failed-transfer-bind /tmp/err
check failed-transfer-not-bound test ! -e /dev/mtd0

# ---- the bound chip ----
mark bound
echo 0 > $P/fail
check bind sh -c "echo $dev > $D/bind"
check mtd0-exists test -c /dev/mtd0
mtdinfo /dev/mtd0 > /tmp/info 2>&1
show mtdinfo /tmp/info
for f in name type size erasesize writesize flags; do show "sysfs-$f" /sys/class/mtd/mtd0/$f; done
check mtdinfo-names-mtd0 grep -q "^Name: *EEPROMDRV1024$" /tmp/info

mark data
check starts-erased memory_is erased.bin
# 300 bytes at 100: across the 128-byte blocks and the first 256-byte page.
check write-across-blocks mtd_debug write /dev/mtd0 100 300 /data/a.bin
check memory-after-write memory_is after-a.bin
# The last 200 bytes of the chip.
check write-at-end mtd_debug write /dev/mtd0 130872 200 /data/b.bin
check memory-after-write-at-end memory_is after-b.bin
check read-across-blocks mtd_debug read /dev/mtd0 100 300 /tmp/r
check read-across-blocks-data cmp /tmp/r /data/a.bin
check read-at-end mtd_debug read /dev/mtd0 130872 200 /tmp/r
check read-at-end-data cmp /tmp/r /data/b.bin
# What the chip holds, read whole through the driver.
cat /data/pattern.bin > $M/memory
check planted-pattern memory_is pattern.bin
check read-whole mtd_debug read /dev/mtd0 0 131072 /tmp/r
check read-whole-data cmp /tmp/r /data/pattern.bin
check cat-whole sh -c "cat /dev/mtd0 > /tmp/r"
check cat-whole-data cmp /tmp/r /data/pattern.bin

mark erase
check erase-two-units mtd_debug erase /dev/mtd0 256 512
check memory-after-erase memory_is after-erase.bin
check misaligned-erase-refused refused mtd_debug erase /dev/mtd0 1000 256 2>/tmp/err
show misaligned-erase /tmp/err
check misaligned-erase-leaves-memory memory_is after-erase.bin
check short-erase-refused refused mtd_debug erase /dev/mtd0 1024 100 2>/tmp/err
show short-erase /tmp/err
check short-erase-leaves-memory memory_is after-erase.bin
check flash-erase-last-units flash_erase -q /dev/mtd0 0x1FE00 2
check memory-after-flash-erase memory_is after-flash-erase.bin
check erase-whole-chip mtd_debug erase /dev/mtd0 0 131072
check memory-after-chip-erase memory_is erased.bin

# A locked array refuses writes and erases with EROFS after the status read and sends
# nothing more; reads go on.
mark lock
check lock flash_lock /dev/mtd0
show sr-locked $M/sr
echo > $M/instructions
check write-while-locked-refused refused mtd_debug write /dev/mtd0 0 300 /data/a.bin 2>/tmp/err
show write-while-locked /tmp/err
sent write-while-locked-sent
check erase-while-locked-refused refused mtd_debug erase /dev/mtd0 256 256 2>/tmp/err
show erase-while-locked /tmp/err
sent erase-while-locked-sent
check chip-erase-while-locked-refused refused mtd_debug erase /dev/mtd0 0 131072 2>/tmp/err
show chip-erase-while-locked /tmp/err
sent chip-erase-while-locked-sent
check locked-memory-unchanged memory_is erased.bin
check read-while-locked mtd_debug read /dev/mtd0 0 300 /tmp/r
check read-while-locked-data cmp -s /tmp/r /data/erased-300.bin
check unlock flash_unlock /dev/mtd0
show sr-unlocked $M/sr
check write-after-unlock mtd_debug write /dev/mtd0 100 300 /data/a.bin
check memory-after-unlock memory_is after-a-only.bin

# A chip that stays busy for a few status reads after each program cycle is waited for.
mark busy
echo 5 > $P/busy_polls
check write-busy-chip mtd_debug write /dev/mtd0 130872 200 /data/b.bin
check memory-after-write-busy-chip memory_is after-b.bin
check read-busy-chip mtd_debug read /dev/mtd0 130872 200 /tmp/r
check read-busy-chip-data cmp /tmp/r /data/b.bin
echo 0 > $P/busy_polls

# A status register that cannot be read: each operation ends with -EIO, the chip untouched.
mark status-fails
echo 1 > $P/fail
check read-status-fails refused mtd_debug read /dev/mtd0 0 16 /tmp/r 2>/tmp/err
show read-status-fails /tmp/err
check erase-status-fails refused mtd_debug erase /dev/mtd0 0 256 2>/tmp/err
show erase-status-fails /tmp/err
echo 0 > $P/fail
check status-fails-memory-unchanged memory_is after-b.bin

# One block-protect bit alone protects part of the array: the driver leaves a write or a
# unit erase to the chip, and one outside the protected part goes through; a chip erase,
# which the chip ignores whole with either bit set, is refused with EROFS, nothing sent.
mark one-protect-bit
echo 0x84 > $M/sr
check write-with-bp0 mtd_debug write /dev/mtd0 1000 200 /data/b.bin
check memory-after-write-with-bp0 memory_is after-bp0.bin
echo 0x88 > $M/sr
check erase-with-bp1 mtd_debug erase /dev/mtd0 1024 256
check memory-after-erase-with-bp1 memory_is after-bp1.bin
for bit in 0x84 0x88; do
    echo $bit > $M/sr
    echo > $M/instructions
    check chip-erase-with-$bit-refused refused mtd_debug erase /dev/mtd0 0 131072 2>/tmp/err
    show chip-erase-with-$bit /tmp/err
    sent chip-erase-with-$bit-sent
done
check memory-after-chip-erase-with-one-bit memory_is after-bp1.bin
echo 0x80 > $M/sr

# Several processes at once, on two processors: writers of their own ranges (sizes and
# starts off the 128-byte blocks) and readers of ranges nobody writes and of the writers'
# ranges, each read whole as one version of its range.
mark concurrent
cat /data/pattern.bin > $M/memory
# A chip busy for a few status reads after each program cycle: the waits give the processor
# away in the middle of operations.
echo 6 > $P/busy_polls
# write_versions NAME OFFSET LENGTH: the two versions of the range, the second one last.
write_versions() {
    for v in x y; do
        dd if=/data/c-$1-$v.bin of=/dev/mtd0 bs=$3 count=1 oflag=seek_bytes seek=$2 conv=notrunc 2>/dev/null ||
            return 1
    done
}
# read_one_of NAME OFFSET LENGTH VERSION...: the range read whole is one of the versions.
read_one_of() {
    name=$1 off=$2 len=$3
    shift 3
    dd if=/dev/mtd0 bs=$len count=1 iflag=skip_bytes skip=$off 2>/dev/null > /tmp/c-$name
    for v in "$@"; do cmp -s /tmp/c-$name /data/c-$name-$v.bin && return 0; done
    return 1
}
. /data/concurrent.sh
wait
echo 0 > $P/busy_polls
check concurrent-memory memory_is after-concurrent.bin

# ---- removal ----
# The device unbound while /dev/mtd0 is held open: the holder's reads and writes fail with
# ENODEV, the chip is not reached, and the close after a new bind leaves the new device be.
mark remove-while-open
exec 3<>/dev/mtd0
check unload-refused-while-open refused rmmod eepromdrv 2>/dev/null
echo > $M/instructions
check unbind-while-open sh -c "echo $dev > $D/unbind"
check mtd0-gone-at-unbind test ! -e /dev/mtd0 -a ! -e /sys/class/mtd/mtd0
check held-read-refused refused sh -c 'dd bs=16 count=1 <&3 2>/tmp/err >/dev/null'
show held-read /tmp/err
check held-write-refused refused sh -c 'dd if=/data/a.bin bs=16 count=1 2>/tmp/err >&3'
show held-write /tmp/err
sent held-sent
check rebind-while-held sh -c "echo $dev > $D/bind"
check rebound-read mtd_debug read /dev/mtd0 0 131072 /tmp/r
check rebound-read-data cmp -s /tmp/r /data/after-concurrent.bin
check held-read-after-rebind-refused refused sh -c 'dd bs=16 count=1 <&3 >/dev/null 2>&1'
exec 3>&-
check rebound-read-after-close mtd_debug read /dev/mtd0 100 300 /tmp/r
check rebound-read-after-close-data cmp -s /tmp/r /data/c-a-y.bin
# Unbound with nobody holding it: the record goes at once.
check unbind-unheld sh -c "echo $dev > $D/unbind"
check rebind-unheld sh -c "echo $dev > $D/bind"
# Partitions added through descriptors held across the unbind (the partition ioctl wants no
# writing mode) point at the removed device: their opens are refused, and they go after the
# holders' closes, before the record.
exec 3</dev/mtd0 5<>/dev/mtd0
check unbind-held-for-partition sh -c "echo $dev > $D/unbind"
mtd-partition-fd 5 add p0 4096 8192 2>/dev/null
exec 5>&-
mtd-partition-fd 3 add p1 0 4096 2>/dev/null
check held-partition-open-refused refused sh -c 'dd if=/dev/mtd0 bs=16 count=1 2>/dev/null >/dev/null'
check held-partition-open-refused-2 refused sh -c 'dd if=/dev/mtd1 bs=16 count=1 2>/dev/null >/dev/null'
exec 3<&-
check open-after-holders-refused refused sh -c 'dd if=/dev/mtd0 bs=16 count=1 2>/dev/null >/dev/null'
check open-after-holders-refused-2 refused sh -c 'dd if=/dev/mtd1 bs=16 count=1 2>/dev/null >/dev/null'
check held-partitions-gone-after-close gone_within /sys/class/mtd/mtd0 /sys/class/mtd/mtd1
check rebind-after-held-partition sh -c "echo $dev > $D/bind"
check read-after-held-partition mtd_debug read /dev/mtd0 100 300 /tmp/r
check read-after-held-partition-data cmp -s /tmp/r /data/c-a-y.bin

# Unbound under operations in flight and holders that go in several ways: a whole-chip read
# on the other processor (it ends whole or with an error, never on freed memory), a second
# unbind (refused), a descriptor shared by two forked processes that close it at once,
# a held partition of the device, opens and closes racing with unbind and bind, and at last
# the controller's removal.
mark remove-under-users
mtd_debug read /dev/mtd0 0 131072 /tmp/r >/dev/null 2>&1 &
check unbind-during-read sh -c "echo $dev > $D/unbind"
wait
check unbind-twice-refused refused sh -c "echo $dev > $D/unbind" 2>/dev/null
check rebind-after-read sh -c "echo $dev > $D/bind"
check add-partition mtdpart add /dev/mtd0 part 4096 8192
exec 3<>/dev/mtd0 4</dev/mtd1
( sleep 0.1; exec 3>&- 4<&- ) &
( sleep 0.1; exec 3>&- 4<&- ) &
check unbind-forked-holders sh -c "echo $dev > $D/unbind"
check held-partition-read-refused refused sh -c 'dd bs=16 count=1 <&4 >/dev/null 2>&1'
exec 3>&- 4<&-
wait
check rebind-after-forked-holders sh -c "echo $dev > $D/bind"
repeat 30 racing-open sh -c 'dd if=/dev/mtd0 bs=16 count=1 >/dev/null 2>&1 || true' &
repeat 5 racing-unbind sh -c "echo $dev > $D/unbind && echo $dev > $D/bind"
wait
check bound-after-race test -c /dev/mtd0
check read-after-race mtd_debug read /dev/mtd0 100 300 /tmp/r
check read-after-race-data cmp -s /tmp/r /data/c-a-y.bin
# The controller, with the device, removed under whole-chip reads: the removal waits for the
# one in flight, and the chip's controller is not reached after it.
repeat 10 reads-under-model-unload sh -c 'cat /dev/mtd0 >/dev/null 2>&1 || true' &
check model-unloads-during-read rmmod spi_eeprom_kmodel
wait
check model-reloads insmod /modules/spi_eeprom_kmodel.ko
dev=$(ls /sys/bus/spi/devices)
check bound-at-reload test -c /dev/mtd0

# The SPI controller (and its device) removed while /dev/mtd0 is held open.
mark controller-gone-while-open
exec 3</dev/mtd0
check model-unloads-while-open rmmod spi_eeprom_kmodel
check spi-device-gone test -z "$(ls /sys/bus/spi/devices)"
check mtd0-gone test ! -e /dev/mtd0 -a ! -e /sys/class/mtd/mtd0
check held-read-after-controller-gone-refused refused sh -c 'dd bs=16 count=1 <&3 >/dev/null 2>&1'
exec 3<&-

mark remove
check driver-unloads rmmod eepromdrv
check mtd-unloads rmmod mtd
mark end
