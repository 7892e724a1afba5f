#!/usr/bin/env bash
# Makes, once, a private Wine tree that runs 32-bit Windows programs in
# WoW64 mode: a 64-bit Wine process runs the 32-bit Windows code itself, and
# no 32-bit Linux program is started, so it works where the kernel runs no
# i386 programs. Prints the tree's folder (stdout, last line) and the versions
# it is made of (stderr).
#
#   bash scripts/wine-wow64.sh
#
# Made only from Debian's own packages, fetched by apt (which checks each
# package against the archive's signed indexes) and unpacked with dpkg -x;
# nothing is installed, and the system's Wine and apt configuration stay as
# they are. Debian 13 (trixie) has the Wine whose WoW64 mode is complete
# (10.0; Debian 12's 8.0 has it only in an experimental state, in which a
# WM_COPYDATA message sent from another thread arrives unconverted). So the
# packages come from trixie, through a private apt configuration under the
# cache folder (its own sources list naming the mirror this machine's Debian
# archive comes from, its own lists and state):
#   wine64, libwine         the 64-bit loader, wineserver and DLLs
#   libwine:i386            only its i386-windows folder: the 32-bit Windows DLLs
#   libc6, libunwind8       trixie's, in a private sysroot: that Wine needs
#                           glibc 2.38; wine64, wineserver64 and ntdll.so are
#                           pointed at it with patchelf (interpreter, run path)
#   libz-mingw-w64          zlib1.dll, marked as a Wine builtin as the libwine
#                           package's own install script does
#
# The tree is kept between runs (about 1.4 GB, some 30 s to make) in
# ${CORVANE_CACHE:-$XDG_CACHE_HOME/corvane or ~/.cache/corvane}/wine-wow64,
# outside any checkout, so that fresh clones on the same machine share it.
# It is made in a scratch folder and moved into place only when complete and
# checked (wine64 --version runs; .ready marks it); remove the folder to make
# it anew.
set -euo pipefail

cache=${CORVANE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/corvane}
tree=$cache/wine-wow64
suite=trixie
packages=(wine64 libwine libwine:i386 libc6 libunwind8 libz-mingw-w64)

say() { printf '%s\n' "$*" >&2; }

mkdir -p "$cache"
exec 9>"$cache/wine-wow64.lock"
flock 9

if [ -f "$tree/.ready" ]; then
  say "wow64 Wine tree $tree (kept from an earlier run):"
  sed 's/^/  /' "$tree/VERSIONS" >&2
  printf '%s\n' "$tree"
  exit 0
fi

for tool in apt-get dpkg-deb patchelf flock; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    say "FAIL: $tool is missing (scripts/install-deps.sh installs what this needs)"
    exit 1
  fi
done

# The mirror of this machine's Debian archive, as apt itself names it.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(LABEL) $(RELEASE)' 2>/dev/null |
  awk '$2 == "Debian" && $3 !~ /-/ { print $1; exit }')
if [ -z "$mirror" ]; then
  say "FAIL: apt names no Debian archive among this machine's sources (run apt-get update first)"
  exit 1
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
if [ ! -f "$keyring" ]; then
  say "FAIL: $keyring is missing (package debian-archive-keyring)"
  exit 1
fi

apt_dir=$cache/apt-$suite
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/preferences.d"
printf 'deb [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$suite" >"$apt_dir/sources.list"
: >"$apt_dir/status"
apt_private=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
  -o "Dir::Etc::preferences=$apt_dir/preferences" -o "Dir::Etc::preferencesparts=$apt_dir/preferences.d"
  -o "Dir::State=$apt_dir" -o "Dir::State::lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
  -o "Dir::Cache=$apt_dir" -o "Dir::Cache::archives=$apt_dir/archives"
  -o APT::Architectures::=amd64 -o APT::Architectures::=i386
  # The packages land in a folder of root's; apt's sandbox user could not write there.
  -o APT::Sandbox::User=root
)

say "making the wow64 Wine tree $tree from Debian $suite's packages ($mirror)"
apt-get "${apt_private[@]}" -qq update >&2
work=$(mktemp -d "$cache/wine-wow64.new.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debs" "$work/tree" "$work/i386"
(cd "$work/debs" && apt-get "${apt_private[@]}" -qq download "${packages[@]}" >&2)

deb() { ls "$work/debs/$1"_*"_$2.deb"; }
dpkg-deb -x "$(deb wine64 amd64)" "$work/tree"
dpkg-deb -x "$(deb libwine amd64)" "$work/tree"
dpkg-deb -x "$(deb libc6 amd64)" "$work/tree/sysroot"
dpkg-deb -x "$(deb libunwind8 amd64)" "$work/tree/sysroot"
dpkg-deb -x "$(deb libz-mingw-w64 all)" "$work/zlib"
dpkg-deb -x "$(deb libwine i386)" "$work/i386"

lib=$work/tree/usr/lib/x86_64-linux-gnu/wine
rm -rf "$lib/i386-windows"
mv "$work/i386/usr/lib/i386-linux-gnu/wine/i386-windows" "$lib/i386-windows"
rm -rf "$work/i386" "$work/tree/usr/share/doc" "$work/tree/sysroot/usr/share"

# Wine marks its own DLLs builtin by a text after the DOS header; zlib1.dll
# comes from another package and is marked as libwine's install script marks it.
for arch in i686:i386 x86_64:x86_64; do
  in=$work/zlib/usr/${arch%%:*}-w64-mingw32/lib/zlib1.dll
  out=$lib/${arch##*:}-windows/zlib1.dll
  { head -c 64 "$in"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$in"; } >"$out"
done

# The sysroot's final place, where the binaries look for it.
sysroot_lib=$tree/sysroot/usr/lib/x86_64-linux-gnu
for f in usr/lib/wine/wine64 usr/lib/wine/wineserver64; do
  patchelf --set-interpreter "$sysroot_lib/ld-linux-x86-64.so.2" --set-rpath "$sysroot_lib" "$work/tree/$f"
done
patchelf --set-rpath "$sysroot_lib" "$lib/x86_64-unix/ntdll.so"
# Debian's wineserver is a wrapper naming the system's fixed path: the tree's
# own server instead. The server finds its data through usr/share/wine/wine.
ln -sfn wineserver64 "$work/tree/usr/lib/wine/wineserver"
ln -sfn . "$work/tree/usr/share/wine/wine"

{
  for d in "$work"/debs/*.deb; do
    dpkg-deb --show --showformat='${Package}:${Architecture} ${Version}\n' "$d"
  done
  echo "from: $mirror $suite"
} >"$work/tree/VERSIONS"

rm -rf "$tree"
mv "$work/tree" "$tree"
if ! version=$("$tree/usr/lib/wine/wine64" --version 2>&1); then
  say "FAIL: the wow64 Wine tree's wine64 does not run: $version"
  rm -rf "$tree"
  exit 1
fi
echo "wine64 --version: $version" >>"$tree/VERSIONS"
touch "$tree/.ready"
say "wow64 Wine tree $tree made of:"
sed 's/^/  /' "$tree/VERSIONS" >&2
printf '%s\n' "$tree"
