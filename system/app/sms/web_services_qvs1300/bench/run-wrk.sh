#!/usr/bin/env bash
# run-wrk.sh [BUILD_DIR] [DURATION]
#
# Requests per second of libsitecontrol behind soap-engine-host (3 workers, beside
# statekeeper and engine-sim) with wrk at 16 connections over loopback: getGain, setGain,
# getDeviceInfo, getMeterIndicatorValue while meter_flood sends 10,000 meter records per
# second, and the host's own echo service in the same run as the yardstick; then getWayFilters
# (engine-sim answering at once) beside getGain at 1 and at 8 connections per worker. Run it by hand inside
# the sandbox, which gives it the fixed port and the bus to itself:
#   scripts/sandbox system/app/sms/web_services_qvs1300/bench/run-wrk.sh build 10s
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
build=$(cd "${1:-$here/../../../../../build}" && pwd -P)
duration=${2:-10s}
port=8080
url="http://127.0.0.1:$port/axis2/services/SiteControl"
logs=$(mktemp -d /tmp/sitecontrol-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$logs"
}
trap cleanup EXIT

"$build/bin/engine-sim" --filter-layout crossover,empty,shelf,crossover >"$logs/engine-sim.log" 2>&1 &
pids+=($!)
"$build/bin/statekeeper" >"$logs/statekeeper.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q "Persistence is ready" "$logs/statekeeper.log" && break; sleep 0.1; done

# Requests per second of wrk at CONNECTIONS (16) against the host serving LIBRARY with SCRIPT.
measure() {
    local library=$1 script=$2 connections=${3:-16} host_pid rate
    "$build/bin/soap-engine-host" --port "$port" --workers 3 --threads 8 --service "$library" \
        >"$logs/host.log" 2>&1 &
    host_pid=$!
    for _ in $(seq 50); do curl -s -o /dev/null --data '<x/>' "$url" && break; sleep 0.1; done
    sleep 0.5
    rate=$(wrk -t "$(( connections < 4 ? connections : 4 ))" -c "$connections" -d "$duration" -s "$script" "$url" |
           awk '/^Requests\/sec:/ {print $2}')
    kill -TERM "$host_pid"
    wait "$host_pid" 2>/dev/null || true
    echo "$rate"
}

echo_rate=$(measure "$build/lib/libsoap_engine_echo_service.so" "$here/../../../../../platform/soap-engine/bench/echo-request.lua")
get_rate=$(measure "$build/lib/libsitecontrol.so" "$here/getGain.lua")
set_rate=$(measure "$build/lib/libsitecontrol.so" "$here/setGain.lua")
device_rate=$(measure "$build/lib/libsitecontrol.so" "$here/getDeviceInfo.lua")
flood_seconds=$(( ${duration%s} + 10 ))
"$build/bench/meter_flood" "$flood_seconds" >"$logs/meter_flood.log" 2>&1 &
flood_pid=$!
pids+=($flood_pid)
meter_rate=$(measure "$build/lib/libsitecontrol.so" "$here/getMeterIndicatorValue.lua")
kill -TERM "$flood_pid" 2>/dev/null || true

printf '%-36s %12s %10s\n' "3 workers, 16 connections, $duration" "requests/s" "vs echo"
printf '%-36s %12.0f %10s\n' "echo service (soap-engine-host)" "$echo_rate" "1.00"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-36s %12.0f %10s\n' "libsitecontrol getGain" "$get_rate" "$(ratio "$get_rate" "$echo_rate")"
printf '%-36s %12.0f %10s\n' "libsitecontrol setGain" "$set_rate" "$(ratio "$set_rate" "$echo_rate")"
printf '%-36s %12.0f %10s\n' "libsitecontrol getDeviceInfo" "$device_rate" "$(ratio "$device_rate" "$echo_rate")"
printf '%-36s %12.0f %10s\n' "getMeterIndicatorValue, 10k meter/s" "$meter_rate" "$(ratio "$meter_rate" "$echo_rate")"

# The way and filter operations wait for the engine through one request cell per operation and
# worker: one exchange at a time, however many connections a worker serves.
for per_worker in 1 8; do
    gain=$(measure "$build/lib/libsitecontrol.so" "$here/getGain.lua" $((3 * per_worker)))
    filters=$(measure "$build/lib/libsitecontrol.so" "$here/getWayFilters.lua" $((3 * per_worker)))
    printf '%-36s %12.0f %10s\n' "getGain, $per_worker connection(s)/worker" "$gain" "$(ratio "$gain" "$echo_rate")"
    printf '%-36s %12.0f %10s  (%s of getGain)\n' "getWayFilters, $per_worker connection(s)/worker" "$filters" \
        "$(ratio "$filters" "$echo_rate")" "$(ratio "$filters" "$gain")"
done
