#!/usr/bin/env bash
# check_reports on a build tree holding a sanitizer's report and a note that is none, then the note alone,
# then nothing: only the report fails the phase, and everything printed is shown.
set -uo pipefail
. "$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

log=$(reports_in "$tree")
[ "$log" = "log_path=$tree/sanitizer-reports/report:log_exe_name=1" ] || fail "reports_in printed: $log"
[ -d "$tree/sanitizer-reports" ] || fail "reports_in made no folder"
folder=$tree/sanitizer-reports
cat >"$folder/report.media_tests.4242" <<'REPORT'
=================================================================
==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
    #0 0x55d1 in ombry::Intake::resumeIngest Intake.cpp:412
SUMMARY: AddressSanitizer: heap-use-after-free Intake.cpp:412 in ombry::Intake::resumeIngest
REPORT
printf '==4243==Sanitizer note: leak check skipped for a child that exec()ed\n' >"$folder/report.unit_tests.4243"

out=$(check_reports "$tree" "AddressSanitizer")
status=$?
[ $status -eq 1 ] || fail "a report did not fail the phase (status $status)"
grep -q "heap-use-after-free" <<<"$out" || fail "the report was not shown"
grep -q "leak check skipped" <<<"$out" || fail "the note was not shown"
grep -q "AddressSanitizer: 1 program(s) reported an error" <<<"$out" || fail "the note was counted as a report: $out"

rm "$folder/report.media_tests.4242"
out=$(check_reports "$tree" "ThreadSanitizer")
status=$?
[ $status -eq 0 ] || fail "a note alone failed the phase"
grep -q "leak check skipped" <<<"$out" || fail "the note alone was not shown"

reports_in "$tree" >/dev/null
[ -z "$(ls -A "$folder")" ] || fail "reports_in left an earlier run's files"
out=$(check_reports "$tree" "ThreadSanitizer")
status=$?
[ $status -eq 0 ] && [ -z "$out" ] || fail "an empty folder: status $status, printed: $out"

[ $failures -eq 0 ] && echo "check_reports: all cases pass"
exit $((failures > 0))
