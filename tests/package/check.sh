#!/usr/bin/env bash
# Checks a release package and unpacks it for the end-to-end tests:
#
#   bash tests/package/check.sh <dist/corvane-VERSION.zip> <unpack dir>
#
# The zip must hold exactly the files a user is promised (both modules, their
# example settings, README.txt, SHA256SUMS and one copy of every guide in
# docs/ of this source tree), SHA256SUMS must cover every other file and
# match it, README.txt must have CR LF line ends and name the version, and the
# guides must be those of this tree. The unpack dir is emptied first; the
# modules in it are what tests/wine/run.sh then tests. Ends with
# "N passed, M failed"; exits non-zero on any failure.
set -u
cd "$(dirname "$0")/../.." || exit 2

if [ $# -ne 2 ]; then
  echo "usage: $0 <dist/corvane-VERSION.zip> <unpack dir>" >&2
  exit 2
fi
zip=$1
out=$2
passed=0
failed=0

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] && exit 0
  exit 1
}
words() { printf '%s\n' "$1" | tr '\n' ' ' | sed 's/ *$//'; }
result() {  # $1: case, $2: 1 when it held
  if [ "$2" = 1 ]; then echo "PASS $1"; passed=$((passed + 1)); else echo "FAIL $1"; failed=$((failed + 1)); fi
}

version=$(basename "$zip" | sed -n 's/^corvane-\([0-9][0-9.]*\)\.zip$/\1/p')
if [ ! -f "$zip" ] || [ -z "$version" ]; then
  echo "FAIL setup: $zip is not a corvane-VERSION.zip file"
  failed=$((failed + 1))
  finish
fi

# ---- case: exactly the promised files ----
docs=()
if [ -d docs ]; then
  mapfile -t docs < <(find docs -maxdepth 1 -type f -name '*.md' -printf '%f\n' | LC_ALL=C sort)
fi
ok=1
if [ ${#docs[@]} -eq 0 ]; then
  echo "FAIL contents: docs/ of the source tree holds no guide (*.md)"
  ok=0
fi
expected=$({
  printf '%s\n' Corvane64.dll Corvane.dll Corvane64-example.ini Corvane-example.ini README.txt SHA256SUMS
  for f in "${docs[@]}"; do printf 'docs/%s\n' "$f"; done
} | LC_ALL=C sort)
if ! listed=$(unzip -Z1 "$zip" 2>/dev/null | LC_ALL=C sort); then
  echo "FAIL contents: unzip cannot list $zip"
  ok=0
fi
missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$listed"))
extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$listed"))
[ -n "$missing" ] && { echo "FAIL contents: missing: $(words "$missing")"; ok=0; }
[ -n "$extra" ] && { echo "FAIL contents: not expected: $(words "$extra")"; ok=0; }
[ $ok = 1 ] && echo "ok contents: exactly $(printf '%s\n' "$expected" | wc -l) files: $(words "$expected")"
result contents $ok

rm -rf "$out"
mkdir -p "$out"
if ! unzip -q "$zip" -d "$out"; then
  echo "FAIL setup: cannot unpack $zip into $out"
  failed=$((failed + 1))
  finish
fi

# ---- case: SHA256SUMS covers every other file and matches ----
ok=1
if [ -f "$out/SHA256SUMS" ]; then
  summed=$(sed -n 's/^[0-9a-f]\{64\}  //p' "$out/SHA256SUMS" | LC_ALL=C sort)
  others=$(cd "$out" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$summed" != "$others" ] || [ "$(wc -l <"$out/SHA256SUMS")" != "$(printf '%s\n' "$summed" | wc -l)" ]; then
    echo "FAIL checksums: SHA256SUMS lists '$(words "$summed")', the package holds '$(words "$others")'"
    ok=0
  fi
  if ! (cd "$out" && sha256sum --check --strict --quiet SHA256SUMS); then
    echo "FAIL checksums: a file does not match SHA256SUMS"
    ok=0
  fi
else
  echo "FAIL checksums: no SHA256SUMS"
  ok=0
fi
[ $ok = 1 ] && echo "ok checksums: every file matches SHA256SUMS"
result checksums $ok

# ---- case: README.txt for Notepad ----
ok=1
readme=$out/README.txt
if [ -f "$readme" ]; then
  lines=$(tr -cd '\n' <"$readme" | wc -c)
  crlf=$(grep -c $'\r$' "$readme")
  if [ "$lines" -eq 0 ] || [ "$crlf" != "$lines" ] || [ "$(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ')" != 0d0a ]; then
    echo "FAIL readme: not every line ends in CR LF ($crlf of $lines)"
    ok=0
  fi
  if [ "$(tr -d '\r\n\t -~' <"$readme" | wc -c)" != 0 ]; then
    echo "FAIL readme: holds characters other than printable ASCII"
    ok=0
  fi
  if grep -q '@[A-Z0-9]*@' "$readme"; then
    echo "FAIL readme: a placeholder was left: $(grep -o '@[A-Z0-9]*@' "$readme" | head -n 1)"
    ok=0
  fi
  if ! head -n 1 "$readme" | grep -q "^Corvane $version "; then
    echo "FAIL readme: the first line does not name version $version"
    ok=0
  fi
  for f in "${docs[@]}"; do
    grep -qF "docs\\$f" "$readme" || { echo "FAIL readme: does not list docs\\$f"; ok=0; }
  done
else
  echo "FAIL readme: no README.txt"
  ok=0
fi
[ $ok = 1 ] && echo "ok readme: CR LF, version $version, every guide listed"
result readme $ok

# ---- case: the guides are this tree's, the example settings the driver's ----
ok=1
for f in "${docs[@]}"; do
  cmp -s "docs/$f" "$out/docs/$f" || { echo "FAIL files: docs/$f differs from the source tree's"; ok=0; }
done
for ini in Corvane64-example.ini Corvane-example.ini; do
  if [ ! -f "$out/$ini" ] || ! head -n 1 "$out/$ini" | grep -q $'^\\[Options\\]\r$'; then
    echo "FAIL files: $ini does not begin with the [Options] section"
    ok=0
  fi
done
[ $ok = 1 ] && echo "ok files: guides as in docs/, example settings present"
result files $ok

finish
