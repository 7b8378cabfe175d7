#!/usr/bin/env bash
# Backticks in single quotes are the README's markup, not commands.
# shellcheck disable=SC2016,SC2013
# What the README names that the build can check: the test labels and test names it gives to
# ctest, and the verbs and options of the programs it shows, each in the program's own --help.
# Usage: readme_claims_test.sh README.md BUILD_DIR CTEST VORNFADER VORNFADER_DEMO [VORNFADER_BENCH]
set -euo pipefail
readme=$1 build=$2 ctest=$3 vornfader=$4 demo=$5 bench=${6:-}
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The README's paragraph (or list item) that starts with a line matching $1, up to the next
# blank line or list item.
paragraph() {
  awk -v start="$1" '
    found && (/^$/ || /^- /) { exit }
    $0 ~ start { found = 1 }
    found { print }' "$readme"
}

# Every label the README lists for `ctest -L` is one some test carries.
labels=$("$ctest" --test-dir "$build" --print-labels | sed -n 's/^  //p')
listed=$(paragraph '^- One group of tests, by label' | grep -o '`[a-z_]*`' | tr -d '`')
[ -n "$listed" ] || fail "the README lists no test labels"
for label in $listed; do
  grep -q -x -F "$label" <<<"$labels" || fail "label '$label' is no test's"
done

# Every `-R NAME` in the README names at least one test.
for name in $(grep -o -- '-R [A-Za-z0-9_.]*' "$readme" | cut -c4- | sort -u); do
  "$ctest" --test-dir "$build" -N -R "$name" | grep -q 'Total Tests: [1-9]' ||
    fail "-R $name matches no test"
done

# An option the README gives a program is one its --help names.
options_in_help() {  # options_in_help PROGRAM WHAT OPTION...
  local program=$1 what=$2 help
  shift 2
  help=$("$program" --help)
  for option in "$@"; do
    grep -q -F -- "$option" <<<"$help" || fail "$what: $option is not in its --help"
  done
}
# shellcheck disable=SC2046
options_in_help "$vornfader" vornfader $(grep -o -E '(\./|/)?vornfader(\.exe)? --[a-z-]+' "$readme" |
  grep -o -E -- '--[a-z-]+' | sort -u)
# shellcheck disable=SC2046
options_in_help "$demo" vornfader-demo $(paragraph '^`scripts/demo` runs `vornfader-demo`' |
  grep -o -E -- '`--[a-z-]+' | tr -d '`' | sort -u)
if [ -n "$bench" ]; then
  figures=$(paragraph '^- Figures:')
  # shellcheck disable=SC2046
  options_in_help "$bench" vornfader-bench \
    $(grep -o -E 'vornfader-bench [a-z]+' <<<"$figures" | cut -d' ' -f2 | sort -u) \
    $(grep -o -E -- '--[a-z]+' <<<"$figures" | sort -u)
fi

[ "$failures" = 0 ] && echo "every label, test name, verb and option the README names exists"
exit $((failures > 0))
