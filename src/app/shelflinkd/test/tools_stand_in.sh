#!/bin/bash
# Stand-in for the NAS maintenance script: appends its arguments to /tmp/tools.log and ends
# with the status that /tmp/tools.status gives for its command and NAS ("CMD NAS STATUS",
# or "CMD NAS CALL STATUS" for one call, counted from 1); later lines win; 0 otherwise.
# A line "sleep CMD NAS SECONDS" makes that command wait first.
echo "$*" >> /tmp/tools.log
cmd=${1#--}
nas=${2:-none}
mkdir -p /tmp/tools.calls
count=/tmp/tools.calls/${cmd}_${nas}
call=$(( $(cat "$count" 2>/dev/null || echo 0) + 1 ))
echo "$call" > "$count"
status=0
if [ -f /tmp/tools.status ]; then
    while read -r a b c d; do
        if [ "$a" = sleep ] && [ "$b" = "$cmd" ] && [ "$c" = "$nas" ]; then
            sleep "$d"
        elif [ "$a" = "$cmd" ] && [ "$b" = "$nas" ]; then
            if [ -n "$d" ]; then
                [ "$c" = "$call" ] && status=$d
            else
                status=$c
            fi
        fi
    done < /tmp/tools.status
fi
exit "$status"
