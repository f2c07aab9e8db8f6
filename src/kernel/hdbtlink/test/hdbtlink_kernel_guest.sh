# Runs inside the booted kernel (busybox sh): hdbtlink against the link chip model behind
# the test-only I2C adapter. Each check prints "PASS name" or "FAIL name"; "SHOW name: text"
# lines (the model's transcript among them) and the kernel log between "MARK" lines are
# checked by the host. The helpers (check, refused, mark, show, hex) are kboot.py's.
M=/sys/devices/platform/hdbt-chip-model
P=/sys/module/hdbt_chip_kmodel/parameters
D=/sys/bus/i2c/drivers/hdbtlink
clear_transcript() { echo > $M/transcript; }
# refused_bind NAME: binding the chip fails; shows the error text and the model's transcript.
refused_bind() {
    clear_transcript
    check "$1-bind-refused" refused sh -c "echo $dev > $D/bind" 2>/tmp/err
    show "$1-bind" /tmp/err
    show "$1-transcript" $M/transcript
    check "$1-not-bound" test ! -e "$C/driver" -a ! -e "$C/version"
}

# ---- probes that must fail ----
mark absent
check model-loads insmod /modules/hdbt_chip_kmodel.ko present=0
check driver-loads insmod /modules/hdbtlink.ko
dev=$(basename $(ls -d /sys/bus/i2c/devices/*-0040))
C=/sys/bus/i2c/devices/$dev
echo "SHOW device: $dev"
refused_bind absent

mark bad-reply
echo 1 > $P/present
echo 0x65 > $P/reply
refused_bind bad-reply

mark identity-fails
echo 0x64 > $P/reply
echo 0xF501 > $P/fail_query
refused_bind identity-fails

mark date-fails
echo 0xF502 > $P/fail_query
refused_bind date-fails

mark fallback
echo 0 > $P/fail_query
echo 0x03 > $P/fallback
refused_bind fallback

mark fallback-fails
echo 0 > $P/fallback
echo 0xF201 > $P/fail_query
refused_bind fallback-fails

mark remote-write-off
echo 0 > $P/fail_query
echo 0 > $P/remote_write
refused_bind remote-write-off

mark remote-write-fails
echo 1 > $P/remote_write
echo 0xF902 > $P/fail_query
refused_bind remote-write-fails

# ---- the bound chip ----
mark bound
echo 0 > $P/fail_query
echo 10,11,12,13,14 > $P/raw
clear_transcript
check bind sh -c "echo $dev > $D/bind"
show bind-transcript $M/transcript
echo "SHOW modes: $(stat -c '%n %a' $C/version $C/rawrd $C/rawwr | sed "s|$C/||g" | tr '\n' '|')"

mark version
clear_transcript
show version-1 $C/version
show version-2 $C/version
show version-transcript $M/transcript
check version-not-writable refused sh -c "echo x > $C/version" 2>/tmp/err
show version-write /tmp/err

mark raw
clear_transcript
check rawrd-store-4 sh -c "printf '\\004' > $C/rawrd"
echo "SHOW rawrd-4: $(cat $C/rawrd | hex)"
check rawrd-store-first-byte sh -c "printf '\\002\\011\\022' > $C/rawrd"
echo "SHOW rawrd-2: $(cat $C/rawrd | hex)"
echo "SHOW rawrd-again: $(cat $C/rawrd | hex)"
check rawrd-store-0 sh -c "printf '\\000' > $C/rawrd"
echo "SHOW rawrd-0: $(cat $C/rawrd | wc -c)"
check rawrd-store-255 sh -c "printf '\\377' > $C/rawrd"
echo "SHOW rawrd-255: $(cat $C/rawrd | wc -c) $(cat $C/rawrd | head -c 6 | hex)"
check rawwr-3 sh -c "echo -ne '\\001\\002\\003' > $C/rawwr"
check rawwr-empty sh -c "printf '' > $C/rawwr"
check rawwr-not-readable refused cat $C/rawwr 2>/tmp/err
show rawwr-read /tmp/err
show raw-transcript $M/transcript

mark raw-absent
echo 0 > $P/present
clear_transcript
check rawwr-absent-refused refused sh -c "echo -ne '\\001\\002\\003' > $C/rawwr" 2>/tmp/err
show rawwr-absent /tmp/err
check rawrd-store-4-absent sh -c "printf '\\004' > $C/rawrd"
check rawrd-absent-refused refused cat $C/rawrd 2>/tmp/err
show rawrd-absent /tmp/err
check version-absent-refused refused cat $C/version 2>/tmp/err
show version-absent /tmp/err
echo 1 > $P/present

# ---- removal ----
mark remove
check driver-unloads rmmod hdbtlink
check attributes-gone test ! -e "$C/version" -a ! -e "$C/rawrd" -a ! -e "$C/rawwr" -a ! -e "$C/driver"
check model-unloads rmmod hdbt_chip_kmodel
check i2c-device-gone test ! -e "$C"
mark end
