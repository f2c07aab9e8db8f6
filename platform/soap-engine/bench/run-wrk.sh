#!/usr/bin/env bash
# run-wrk.sh [BUILD_DIR] [DURATION]
#
# Requests per second and latency percentiles of the echo service behind soap-engine-host
# (3 workers), measured with wrk over loopback at 1 and at 16 connections. Run it by hand
# inside the sandbox, which gives it the fixed port to itself:
#   scripts/sandbox platform/soap-engine/bench/run-wrk.sh build 10s
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
build=$(cd "${1:-$here/../../../build}" && pwd -P)
duration=${2:-10s}
port=8080
host="$build/bin/soap-engine-host"
service="$build/lib/libsoap_engine_echo_service.so"
log=$(mktemp /tmp/soap-engine-bench.XXXXXX)

"$host" --port "$port" --workers 3 --threads 8 --service "$service" 2>"$log" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$log"' EXIT

for _ in $(seq 50); do
    if curl -s -o /dev/null --data '<x/>' "http://127.0.0.1:$port/"; then break; fi
    sleep 0.1
done

for connections in 1 16; do
    threads=$(( connections < 4 ? connections : 4 ))
    echo "=== $connections connection(s), $threads wrk thread(s), $duration"
    wrk --latency -t "$threads" -c "$connections" -d "$duration" -s "$here/echo-request.lua" \
        "http://127.0.0.1:$port/axis2/services/SiteControl"
done
