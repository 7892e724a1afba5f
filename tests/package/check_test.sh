#!/usr/bin/env bash
# Proves that tests/package/check.sh catches a broken package: each case
# unpacks a good package, breaks one thing (re-summing SHA256SUMS unless the
# checksums are what is broken), zips it again and expects check.sh to fail
# on the case that guards it; the untouched package must pass.
#
#   bash tests/package/check_test.sh <dist/corvane-VERSION.zip>
#
# Ends with "N passed, M failed"; exits non-zero on any failure.
set -u
cd "$(dirname "$0")/../.." || exit 2

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <dist/corvane-VERSION.zip>" >&2
  exit 2
fi
good=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=build/package/check-test
passed=0
failed=0

# Each case: name | what check.sh must report failing | how the package is broken.
first_guide()      { find docs -type f -name '*.md' | LC_ALL=C sort | head -n 1; }
extra_build_file() { echo 'set(CMAKE_BUILD_TYPE Release)' >CMakeCache.txt; }
guide_missing()    { rm -f "$(first_guide)"; }
guide_changed()    { echo 'an older text' >>"$(first_guide)"; }
module_changed()   { printf 'X' | dd of=Corvane64.dll bs=1 seek=4096 conv=notrunc status=none; }
sum_line_missing() { sed -i '/  Corvane\.dll$/d' SHA256SUMS; }
readme_lf()        { sed -i 's/\r$//' README.txt; }
readme_stale()     { sed -i '1s/^Corvane [0-9.]* /Corvane 0.0 /' README.txt; }
example_missing()  { rm -f Corvane-example.ini; }
cases=(
  "extra_build_file|contents|resum"
  "guide_missing|contents|resum"
  "guide_changed|files|resum"
  "module_changed|checksums|keep"
  "sum_line_missing|checksums|keep"
  "readme_lf|readme|resum"
  "readme_stale|readme|resum"
  "example_missing|contents|resum"
)

resum() {
  find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum -- >../SHA256SUMS.new &&
    mv ../SHA256SUMS.new SHA256SUMS
}

rm -rf "$work"
mkdir -p "$work"
if bash tests/package/check.sh "$good" "$work/unpacked" >"$work/good.out" 2>&1; then
  echo "PASS good package passes"
  passed=$((passed + 1))
else
  echo "FAIL good package passes (see $work/good.out)"
  failed=$((failed + 1))
fi

for row in "${cases[@]}"; do
  IFS='|' read -r name guard sums <<<"$row"
  src=$work/$name
  mkdir -p "$src/dist"
  unzip -q "$good" -d "$src/tree"
  (cd "$src/tree" && $name && { [ "$sums" = keep ] || resum; } &&
    zip -0 -X -D -q -r "$PWD/../dist/$(basename "$good")" .)
  out=$(bash tests/package/check.sh "$src/dist/$(basename "$good")" "$src/unpacked" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] && printf '%s\n' "$out" | grep -qx "FAIL $guard"; then
    echo "PASS $name: check.sh fails on $guard"
    passed=$((passed + 1))
  else
    printf '%s\n' "$out" | sed 's/^/  /'
    echo "FAIL $name: check.sh did not fail on $guard (exit $rc)"
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
