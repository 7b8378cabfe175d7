#!/usr/bin/env bash
# The manual pages' sections taken from the README: what a reader of the page sees is word for
# word what the README says, with no text lost to roff (a line starting with a dot or an
# apostrophe is a request there, a backslash an escape), and groff has nothing to warn about.
# Usage: readme_sections_test.sh READMESECTIONS README.md
set -euo pipefail
convert=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What a reader sees of a text, one line of words separated by single spaces.
words() { tr -s ' \t\n' '  ' | sed -e 's/^ //' -e 's/ $//'; }

# The marked parts of a markdown file without their markup.
markdown_text() {
  awk '/^<!-- man: .* -->$/ { on = 1; next } /^<!-- man end -->$/ { on = 0 } on' "$1" |
    sed -e 's/\*\*//g' -e 's/`//g' -e 's/\[\([^]]*\)\]([^)]*)/\1/g' -e 's/^- //' | words
}

# The include file as a page, rendered without hyphenation, with typographic dashes and quotes
# back in ASCII; the bullets and section headings dropped.
rendered_text() {
  local page=$work/page.1
  { printf '.TH T 1\n.nh\n'; sed 's/^\[\(.*\)\]$/.SH "\1"/' "$1"; } >"$page"
  groff -k -man -Tutf8 -ww -P-c -P-b -P-u "$page" 2>"$work/warnings" |
    sed -e 's/\xe2\x88\x92/-/g' -e 's/\xe2\x80\x90/-/g' -e "s/\xe2\x80\x99/'/g" \
      -e 's/\xe2\x80\x98/`/g' -e 's/^ *\xe2\x80\xa2 / /' |
    grep -v -E -e '(^| )T\(1\)( |$)' -e '^ *$' | grep -v -x -F -f <(sed -n 's/^\[\(.*\)\]$/\1/p' "$1") | words
}

check() {
  local name=$1 markdown=$2
  if ! "$convert" "$markdown" "$work/include.h2m" 2>"$work/error"; then
    fail "$name: the conversion failed: $(cat "$work/error")"
    return
  fi
  local want got
  want=$(markdown_text "$markdown")
  got=$(rendered_text "$work/include.h2m")
  [ -s "$work/warnings" ] && fail "$name: groff warns: $(head -3 "$work/warnings")"
  [ "$got" = "$want" ] || fail "$name: the page reads
  $got
where the README reads
  $want"
}

# Each case: a name, then the markdown, up to a line "--".
cases() {
  cat <<'CASES'
a line of a paragraph starting with a dot or an apostrophe
<!-- man: KEYS -->
The panel reads
.eds files and
'[' activates every idle drive.
<!-- man end -->
--
backslashes, dashes and code spans
<!-- man: FILES -->
It installs into `C:\Program Files\vornfader`; run `vornctl --bus socketcan:can0 scan` or
--simulate, from -180° to 180°, a well-known self-test.
<!-- man end -->
--
bold, links, bullets and two parts of one section; unmarked text left out
Not for the page.
<!-- man: THE WINDOW -->
- **fader**: moves in degrees
  of the output shaft;
- **logo**: opens [the support page](https://example.com/support).
<!-- man end -->
Not for the page either.
<!-- man: THE WINDOW -->
Closing a window ends the panel.
<!-- man end -->
--
CASES
}

n=0
name=
: >"$work/case.md"
while IFS= read -r line; do
  if [ "$line" = "--" ]; then
    check "$name" "$work/case.md"
    n=$((n + 1))
    name=
    : >"$work/case.md"
  elif [ -z "$name" ]; then
    name=$line
  else
    printf '%s\n' "$line" >>"$work/case.md"
  fi
done < <(cases)

# Two parts of one section stand under one heading.
headings=$(grep -c '^\[THE WINDOW\]$' "$work/include.h2m" || true)
[ "$headings" = 1 ] || fail "two parts of one section make $headings headings"

check "the README" "$readme"
for section in "THE WINDOW" "KEYS" "CLOSING THE PANEL"; do
  grep -q -x -F "[$section]" "$work/include.h2m" || fail "the README marks no section $section"
done

printf 'No marks here.\n' >"$work/plain.md"
if "$convert" "$work/plain.md" "$work/none.h2m" 2>"$work/error"; then
  fail "a README without marks is accepted"
elif ! grep -q 'marks no section' "$work/error"; then
  fail "a README without marks is refused without saying so: $(cat "$work/error")"
fi

[ "$failures" = 0 ] && echo "all $n fixtures, the README and the refusal read as they should"
exit $((failures > 0))
