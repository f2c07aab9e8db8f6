# Runs inside the booted kernel (busybox sh): eepromdrv against the 25LC1024 model behind
# the test-only SPI controller. /data holds the data and the model's expected memory after
# each step, made by the host. Each check prints "PASS name" or "FAIL name"; "SHOW name: text"
# lines and the kernel log between "MARK" lines are checked by the host. The helpers
# (check, refused, mark, show, hex) are kboot.py's.
M=/sys/devices/platform/spi-eeprom-model
P=/sys/module/spi_eeprom_kmodel/parameters
D=/sys/bus/spi/drivers/eepromdrv
memory_is() { cmp -s "$M/memory" "/data/$1"; }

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

mark lock
check lock flash_lock /dev/mtd0
show sr-locked $M/sr
check write-while-locked mtd_debug write /dev/mtd0 0 300 /data/a.bin
check locked-memory-unchanged memory_is erased.bin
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

# ---- removal ----
mark remove
check driver-unloads rmmod eepromdrv
check mtd0-gone test ! -e /dev/mtd0 -a ! -e /sys/class/mtd/mtd0
check model-unloads rmmod spi_eeprom_kmodel
check spi-device-gone test -z "$(ls /sys/bus/spi/devices)"
check mtd-unloads rmmod mtd
mark end
