#!/usr/bin/env bash
# Requests per second and p50/p99 latency of GET /api/state from the remote-control server (a snapshot of 200,
# then 1000 clips pushed encoded once, its running playheads written for each moment), open and with the
# control password given as "k", beside a one-worker nginx serving the same JSON as a static file in the same
# run; then both again for a client that sends "Accept-Encoding: gzip" (nginx with "gzip on", compressing
# each reply). wrk at 1 and 32 connections. Loopback only.
# usage: bench/control_server_wrk.sh [build folder] [seconds per run]
set -euo pipefail
source "$(dirname "$0")/wrk_common.sh"
build=${1:-$root/build}
seconds=${2:-5}
gzip="Accept-Encoding: gzip"

for clips in 200 1000; do
  mkdir -p "$work/open-$clips" "$work/locked-$clips"
  open=$(free_port)
  start_held "open-$clips" "$build/bench/bench_control_server" --serve "$open" "$work/open-$clips" "$clips"
  locked=$(free_port)
  start_held "locked-$clips" "$build/bench/bench_control_server" --serve "$locked" "$work/locked-$clips" "$clips" secret
  theirs=$(free_port)
  start_nginx "$work/open-$clips" "$theirs"
  zipping=$(free_port)
  start_nginx "$work/open-$clips" "$zipping" "gzip on; gzip_types application/json;"
  wait_ready "http://127.0.0.1:$open/api/state" "http://127.0.0.1:$locked/api/state?k=secret" \
    "http://127.0.0.1:$theirs/state.json" "http://127.0.0.1:$zipping/state.json"
  # The playheads run: the time fields (a few digits) differ from one moment to the next.
  size=$(curl -sf "http://127.0.0.1:$open/api/state" | wc -c)
  [ $(( size - $(stat -c %s "$work/open-$clips/state.json") )) -lt 64 ] || echo "warning: bodies differ" >&2
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$locked/api/state")" = 401 ] || echo "warning: no password" >&2
  ours_gz=$(curl -sf -H "$gzip" "http://127.0.0.1:$open/api/state" | wc -c)
  theirs_gz=$(curl -sf -H "$gzip" "http://127.0.0.1:$zipping/state.json" | wc -c)
  [ "$(curl -sf --compressed "http://127.0.0.1:$open/api/state" | wc -c)" = "$size" ] || echo "warning: gzip body differs" >&2
  echo "$clips clips: body $(stat -c %s "$work/open-$clips/state.json") bytes; gzip: ours $ours_gz, nginx $theirs_gz"

  printf '%-22s %5s %12s %10s %10s\n' server conns requests/s p50 p99
  for conns in 1 32; do
    wrk_row ombry "$conns" "$seconds" "http://127.0.0.1:$open/api/state"
    wrk_row "ombry password k" "$conns" "$seconds" "http://127.0.0.1:$locked/api/state?k=secret"
    wrk_row nginx "$conns" "$seconds" "http://127.0.0.1:$theirs/state.json"
    wrk_row "ombry gzip" "$conns" "$seconds" "http://127.0.0.1:$open/api/state" "$gzip"
    wrk_row "nginx gzip" "$conns" "$seconds" "http://127.0.0.1:$zipping/state.json" "$gzip"
  done
  echo
done
