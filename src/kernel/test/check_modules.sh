#!/usr/bin/env bash
# check_modules.sh RELEASE MODULE.ko...: each module exists and carries the version magic of
# the kernel headers it was built against.
set -euo pipefail
release=$1
shift
for ko in "$@"; do
    if [ ! -f "$ko" ]; then
        echo "missing: $ko" >&2
        exit 1
    fi
    vermagic=$(readelf -p .modinfo "$ko" | sed -n 's/.*vermagic=//p')
    case $vermagic in
        "$release "*) echo "$(basename "$ko"): $vermagic" ;;
        *) echo "$ko: version magic '$vermagic' is not for $release" >&2; exit 1 ;;
    esac
done
