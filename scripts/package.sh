#!/usr/bin/env bash
# Builds the release package dist/corvane-<version>.zip: both Windows modules
# in their release configuration (build/win64, build/win32, the same builds
# the test command makes), README.txt for the user (CR LF, from
# package/README.txt), the guides docs/*.md, the settings file each module
# writes on its first start (the driver itself, on the simulation, in an
# empty folder) as Corvane64-example.ini and Corvane-example.ini, and
# SHA256SUMS over every other file.
#
#   bash scripts/package.sh             build the package
#   bash scripts/package.sh --version   print the package version only
#
# The version is the one in the 64-bit module's banner (src/base/variant.h);
# the 32-bit module's banner carries its own.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

die() { echo "package: $*" >&2; exit 1; }

# The version in a module's banner line: "********* NAME, Version X.Y".
banner_version() {
  sed -n "s/^.*kBannerHead = \"\**[[:space:]]*$1, Version \([0-9][0-9.]*\)\";.*$/\1/p" src/base/variant.h
}

version=$(banner_version Corvane64)
version32=$(banner_version Corvane)
for v in "$version" "$version32"; do
  if [ -z "$v" ] || [ "$(printf '%s\n' "$v" | wc -l)" != 1 ]; then
    die "src/base/variant.h: no single banner version for each module"
  fi
done

if [ "${1:-}" = --version ]; then
  echo "$version"
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--version]" >&2
  exit 2
fi

docs=()
if [ -d docs ]; then
  mapfile -t docs < <(find docs -maxdepth 1 -type f -name '*.md' -printf '%f\n' | LC_ALL=C sort)
fi
[ ${#docs[@]} -gt 0 ] || die "docs/ holds no guide (*.md); the package needs the user guide"

bash scripts/install-deps.sh

echo "# release builds: build/win64/Corvane64.dll, build/win32/Corvane.dll"
cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCORVANE_VARIANT=64 >/dev/null
ninja -C build/win64 -j "$jobs" corvane
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCORVANE_VARIANT=32 >/dev/null
ninja -C build/win32 -j "$jobs" corvane

echo "# the driver on the simulation, for its first-start settings"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C build/linux -j "$jobs" corvane-sim corvane-sim32

work=build/package
stage=$work/stage
rm -rf "$stage"
mkdir -p "$stage/docs" dist

cp build/win64/Corvane64.dll build/win32/Corvane.dll "$stage/"

# A first start in an empty folder writes every default the module knows.
for v in 64 32; do
  if [ $v = 64 ]; then module=Corvane64; else module=Corvane; fi
  first=$work/first-start-$v
  rm -rf "$first"
  build/linux/corvane-sim --variant $v --no-device --frames 1 --dir "$first" >"$work/first-start-$v.out" ||
    die "corvane-sim --variant $v failed, see $work/first-start-$v.out"
  [ -s "$first/$module.ini" ] || die "the $v-bit driver wrote no $module.ini on its first start"
  cp "$first/$module.ini" "$stage/$module-example.ini"
done

for f in "${docs[@]}"; do
  cp "docs/$f" "$stage/docs/$f"
done

# README.txt: the versions, one line per guide, and CR LF line ends for Notepad.
docs_lines=""
for f in "${docs[@]}"; do
  # Plain ASCII, so that every Notepad shows it the same.
  title=$(sed -n '/^#[[:space:]]/{s/^#[[:space:]]*//p;q}' "docs/$f" |
    { iconv -f UTF-8 -t ASCII//TRANSLIT 2>/dev/null || true; } | tr -cd ' -~')
  docs_lines+=$(printf '  %-24s%s' "docs\\$f" "${title:-user guide}")$'\n'
done
# Through the environment: awk -v would read the backslashes of docs\NAME.
V="$version" V32="$version32" DOCS="${docs_lines%$'\n'}" awk '
  $0 == "@DOCS@" { print ENVIRON["DOCS"]; next }
  { gsub(/@VERSION32@/, ENVIRON["V32"]); gsub(/@VERSION@/, ENVIRON["V"]); print }
' package/README.txt | sed 's/\r$//; s/$/\r/' >"$stage/README.txt"

files=(Corvane64.dll Corvane.dll Corvane64-example.ini Corvane-example.ini README.txt)
for f in "${docs[@]}"; do files+=("docs/$f"); done
(cd "$stage" && sha256sum -- "${files[@]}" >SHA256SUMS)
files+=(SHA256SUMS)

zip_path="$PWD/dist/corvane-$version.zip"
rm -f "$zip_path"
(cd "$stage" && zip -X -D -q "$zip_path" -- "${files[@]}")
echo "dist/corvane-$version.zip: ${#files[@]} files"
