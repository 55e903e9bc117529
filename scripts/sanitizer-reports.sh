# Sourced by scripts/test (and its test, tests/Scripts): where the sanitizers write, and the check of what they
# wrote.
# The sanitizer runtimes write what they print into files of <build>/sanitizer-reports (named after the
# program and its process), not to standard error: a report fails its phase even when the test passed on
# its second attempt, or came from a child process whose end the test does not check, as races and
# lifetime errors show in some runs only. Every file is shown; one holding a report's heading fails.
reports_in() {
  rm -rf "$1/sanitizer-reports"
  mkdir -p "$1/sanitizer-reports"
  echo "log_path=$1/sanitizer-reports/report:log_exe_name=1"
}
check_reports() {
  local files reports
  files=$(find "$1/sanitizer-reports" -type f | sort)
  [ -z "$files" ] && return 0
  echo "scripts/test: $2: what the sanitizers printed:"
  while read -r f; do echo "==== $f"; head -c 65536 "$f"; done <<<"$files"
  reports=$(grep -rlE '(ERROR|WARNING): [A-Za-z]+Sanitizer|^SUMMARY: [A-Za-z]+Sanitizer|runtime error:' "$1/sanitizer-reports" || true)
  [ -z "$reports" ] && return 0
  echo "scripts/test: $2: $(wc -l <<<"$reports") program(s) reported an error (files above)"
  return 1
}
