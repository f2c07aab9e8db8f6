#!/usr/bin/env bash
# run-wrk.sh [BUILD_DIR] [DURATION] [ROUNDS]
#
# Requests per second and latency percentiles of the echo service behind soap-engine-host
# (3 workers of 8 threads), measured with wrk over loopback at 1 and at 16 connections,
# beside its floor: libmicrohttpd alone with the same workers and threads answering every
# POST with its body (build/bench/soap_bare_echo, port 8081). The two are measured in
# alternate rounds; the medians and their ratio end each block. Run it by hand inside the
# sandbox, which gives it the fixed port to itself:
#   scripts/sandbox platform/soap-engine/bench/run-wrk.sh build 10s 3
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
build=$(cd "${1:-$here/../../../build}" && pwd -P)
duration=${2:-10s}
rounds=${3:-3}
port=8080
bare_port=8081
host="$build/bin/soap-engine-host"
bare="$build/bench/soap_bare_echo"
service="$build/lib/libsoap_engine_echo_service.so"
log=$(mktemp /tmp/soap-engine-bench.XXXXXX)

"$host" --port "$port" --workers 3 --threads 8 --service "$service" 2>"$log" &
pid=$!
"$bare" "$bare_port" 3 8 &
bare_pid=$!
trap 'kill -TERM "$pid" "$bare_pid" 2>/dev/null || true; wait "$pid" "$bare_pid" 2>/dev/null || true; rm -f "$log"' EXIT

for p in "$port" "$bare_port"; do
    for _ in $(seq 50); do
        if curl -s -o /dev/null --data '<x/>' "http://127.0.0.1:$p/"; then break; fi
        sleep 0.1
    done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for connections in 1 16; do
    threads=$(( connections < 4 ? connections : 4 ))
    host_rates=""
    bare_rates=""
    for round in $(seq "$rounds"); do
        for side in host bare; do
            p=$port
            [ "$side" = bare ] && p=$bare_port
            echo "=== $side, $connections connection(s), $threads wrk thread(s), $duration, round $round"
            out=$(wrk --latency -t "$threads" -c "$connections" -d "$duration" -s "$here/echo-request.lua" \
                "http://127.0.0.1:$p/axis2/services/SiteControl")
            echo "$out"
            rate=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
            if [ "$side" = host ]; then host_rates="$host_rates $rate"; else bare_rates="$bare_rates $rate"; fi
        done
    done
    h=$(echo "$host_rates" | tr ' ' '\n' | grep . | median)
    b=$(echo "$bare_rates" | tr ' ' '\n' | grep . | median)
    echo "--- $connections connection(s): host $h req/s, bare libmicrohttpd $b req/s, host/bare" \
        "$(awk -v h="$h" -v b="$b" 'BEGIN { printf "%.2f", h / b }') (medians of $rounds rounds)"
done
