#!/usr/bin/env bash
# check_harnesses.sh EEPROM_HARNESS HDBT_HARNESS: both harnesses print their line formats.
set -euo pipefail
eeprom=$1 hdbt=$2

expect() {
    local what=$1 got=$2 want=$3
    if [ "$got" != "$want" ]; then
        printf '%s:\n--- got\n%s\n--- want\n%s\n' "$what" "$got" "$want" >&2
        exit 1
    fi
}

expect "eeprom probe, write, read, dump, sr" \
    "$("$eeprom" --sr 0x80 probe write 126 3 read 127 2 dump 125 5 sr lock sr)" \
"spi tx b9
spi tx ab 00 00 00 rx 1
probe 0
spi tx 05 rx 1
spi tx 06
spi tx 02 00 00 7e 7e 7f
spi tx 05 rx 1
spi tx 06
spi tx 02 00 00 80 80
write 0 3
spi tx 05 rx 1
spi tx 03 00 00 7f rx 1
spi tx 05 rx 1
spi tx 03 00 00 80 rx 1
read 0 2
dump ff 7e 7f 80 ff
spi tx 05 rx 1
sr 0x80
spi tx 05 rx 1
spi tx 05 rx 1
spi tx 06
spi tx 01 8c
lock 0
spi tx 05 rx 1
sr 0x8c"

expect "eeprom absent chip and bad length" \
    "$("$eeprom" --signature 0xff probe erase 0 100)" \
"spi tx b9
spi tx ab 00 00 00 rx 1
probe -19
erase -22"

expect "hdbt probe, version, raw channel" \
    "$("$hdbt" --raw 0a0b0c probe version rawrd-store 02 rawrd-show rawwr 0102 rawwr)" \
"i2c send f5 01
i2c recv 5 64 00 05 0c 21
i2c send f5 02
i2c recv 5 64 07 e3 06 0e
log detected valens firmware version 0x50c21 (2019/6/14).
i2c send f2 01
i2c recv 2 64 00
i2c send f9 02
i2c recv 2 64 01
probe 0
i2c send f5 01
i2c recv 5 64 00 05 0c 21
i2c send f5 02
i2c recv 5 64 07 e3 06 0e
version 0
id: 0x50c21
date: 2019/6/14
date_n: 0x7e3060e
rawrd-store 1
i2c recv 2 0a 0b
log hdbtlink: received 2 of 2 bytes
rawrd-show 2 0a 0b
i2c send 01 02
log hdbtlink: sent 2 of 2 bytes
rawwr 2
rawwr -5"

expect "hdbt fallback refused" \
    "$("$hdbt" --fallback 0x01 probe | grep -v '^i2c')" \
"log detected valens firmware version 0x50c21 (2019/6/14).
log warning: fallback mode is enabled
log error: the firmware is not a valid Quorin firmware.
probe -22"
echo "harness formats as documented"
