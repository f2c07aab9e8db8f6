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

# A transfer that moves less than asked is a failed one: a short reply to a query, a short
# raw read, a short raw send, each -EIO; a short reply at probe leaves the chip unbound.
mark short
echo 1 > $P/short_recv
clear_transcript
check version-short-refused refused cat $C/version 2>/tmp/err
show version-short /tmp/err
check rawrd-store-4-short sh -c "printf '\\004' > $C/rawrd"
check rawrd-short-refused refused cat $C/rawrd 2>/tmp/err
show rawrd-short /tmp/err
echo 0 > $P/short_recv
echo 1 > $P/short_send
check rawwr-short-refused refused sh -c "echo -ne '\\001\\002\\003' > $C/rawwr" 2>/tmp/err
show rawwr-short /tmp/err
echo 0 > $P/short_send
show short-transcript $M/transcript
check unbind-for-short-probe sh -c "echo $dev > $D/unbind"
echo 1 > $P/short_recv
refused_bind short-probe
echo 0 > $P/short_recv

# Readers of version and rawrd while rawwr is written, from several processes at once on two
# processors: each query's reply reaches its own query. The loops run in the shell itself
# (an open, a read and a close of the attribute each time), so that the operations overlap.
mark concurrent
check rebind-after-short sh -c "echo $dev > $D/bind"
echo 65,66,67,68,69 > $P/raw
check rawrd-store-4-concurrent sh -c "printf '\\004' > $C/rawrd"
version_once() {
    id= date=
    exec 5<$C/version
    read -r id <&5
    read -r date <&5
    exec 5<&-
    [ "$id $date" = "id: 0x50c21 date: 2019/6/14" ] || { echo "got: $id $date"; false; }
}
rawrd_once() {
    got=
    exec 5<$C/rawrd
    read -r got <&5    # no line end after the bytes
    exec 5<&-
    [ "$got" = "ABCD" ] || { echo "got: $got"; false; }
}
rawwr_once() { echo -ne '\001\002\003' > $C/rawwr; }
repeat 150 concurrent-version-1 version_once &
repeat 150 concurrent-version-2 version_once &
repeat 150 concurrent-rawrd rawrd_once &
repeat 150 concurrent-rawwr rawwr_once &
wait
clear_transcript

# ---- removal ----
# The device unbound while its attributes are held open: reads of them fail with ENODEV;
# the device binds again beside the old holders.
mark remove-while-open
exec 3<$C/rawrd 4<$C/version
check unbind-while-open sh -c "echo $dev > $D/unbind"
check attributes-gone-at-unbind test ! -e "$C/version" -a ! -e "$C/rawrd" -a ! -e "$C/rawwr" -a ! -e "$C/driver"
check held-rawrd-refused refused sh -c 'dd bs=64 count=1 <&3 2>/tmp/err >/dev/null'
show held-rawrd /tmp/err
check held-version-refused refused sh -c 'dd bs=64 count=1 <&4 2>/tmp/err >/dev/null'
show held-version /tmp/err
check rebind-while-held sh -c "echo $dev > $D/bind"
show version-after-rebind $C/version
exec 3<&- 4<&-

# Unbound, and the driver unloaded, under readers on the other processor: each read ends
# whole or with an error; a second unbind is refused; an attribute held open across the
# unload reads nothing of the gone module.
mark remove-under-readers
readers() {
    i=0
    while [ $i -lt 40 ]; do
        cat $C/version $C/rawrd >/dev/null 2>&1
        i=$((i + 1))
    done
}
readers &
check unbind-under-readers sh -c "echo $dev > $D/unbind"
check unbind-twice-refused refused sh -c "echo $dev > $D/unbind" 2>/dev/null
check rebind-under-readers sh -c "echo $dev > $D/bind"
exec 3<$C/version
check driver-unloads-while-held rmmod hdbtlink
check held-version-after-unload-refused refused sh -c 'dd bs=64 count=1 <&3 >/dev/null 2>&1'
exec 3<&-
wait
check driver-reloads insmod /modules/hdbtlink.ko
check rebound-at-reload test -e "$C/version"

# The I2C adapter (and its device) removed while version is held open.
mark adapter-gone-while-open
exec 3<$C/version
check model-unloads-while-open rmmod hdbt_chip_kmodel
check i2c-device-gone test ! -e "$C"
check held-version-after-adapter-gone-refused refused sh -c 'dd bs=64 count=1 <&3 >/dev/null 2>&1'
exec 3<&-

mark remove
check driver-unloads rmmod hdbtlink
mark end
