#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the .deb with cpack into a temporary directory and checks it: the exact file list, the
# declared dependencies, the desktop entry, the AppStream data, the man page, and that the binaries
# it holds start. Exit 77 (skipped) where dpkg is absent.
set -euo pipefail
config=$1
read -r -a expected <<<"$2"

if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb is not installed: skipped"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt640-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

if ! cpack --config "$config" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  exit 1
fi
debs=("$tmp"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Files: exactly the expected ones, nothing more (no libraries, headers or test programs).
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort >"$tmp/files"
printf '%s\n' "${expected[@]}" | sort >"$tmp/expected"
if ! diff -u "$tmp/expected" "$tmp/files"; then bad "file list differs (- expected, + in the package)"; fi

# Dependencies: the Qt 6 run-time packages and the fonts, every one known to dpkg here.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
needed=(libqt6core6 libqt6serialport6 qt6-qpa-plugins fonts-arphic-uming fonts-arphic-ukai fonts-comic-neue)
if grep -qx usr/bin/vt640-tool "$tmp/expected"; then needed+=(libqt6gui6 libqt6widgets6); fi
names=$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//; s/ //g' | sort -u)
for p in "${needed[@]}"; do
  grep -qx "$p" <<<"$names" || bad "Depends lacks $p"
done
for p in $names; do
  dpkg-query -W "$p" >/dev/null 2>&1 || bad "Depends names $p, which dpkg does not know"
done
[[ $(dpkg-deb -f "$deb" Package) == vt640-tool ]] || bad "package name"

# apt would install it here (a simulation: nothing is changed).
if command -v apt-get >/dev/null; then
  apt-get install -s -q "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; bad "apt-get cannot install it"; }
fi

dpkg-deb -x "$deb" "$tmp/root"
root=$tmp/root

# Desktop entry: valid, in the menu under Utility and Development, starting a binary of the package.
desktop=$root/usr/share/applications/vt640-tool.desktop
if desktop-file-validate "$desktop" >"$tmp/validate.log" 2>&1; then
  grep -v ': hint: ' "$tmp/validate.log" || true
else
  cat "$tmp/validate.log"
  bad "desktop-file-validate"
fi
grep -qx 'Categories=Utility;Development;' "$desktop" || bad "Categories"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
if grep -qx "usr/bin/$exec_name" "$tmp/expected"; then
  [[ -x $root/usr/bin/$exec_name ]] || bad "Exec=$exec_name is not in the package"
fi
icon=$(sed -n 's/^Icon=//p' "$desktop")
for f in "$root"/usr/share/icons/hicolor/*/apps/*; do
  [[ -e $f ]] || continue
  [[ $(basename "${f%.*}") == "$icon" ]] || bad "icon $f is not named after Icon=$icon"
done

# AppStream data.
if ! appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.vt640tool.vt640tool.metainfo.xml" \
    >"$tmp/appstream.log" 2>&1; then
  cat "$tmp/appstream.log"
  bad "appstreamcli validate"
fi

# The man page is vt640ctl's own help.
zcat "$root/usr/share/man/man1/vt640ctl.1.gz" >"$tmp/vt640ctl.1"
grep -q '^\.TH VT640CTL "1"' "$tmp/vt640ctl.1" || bad "man page header"
grep -q 'vt640ctl read \[OPTIONS\]' "$tmp/vt640ctl.1" || bad "man page lacks the read subcommand"

# The packaged command-line programs start and answer --help.
for b in vt640ctl vt640-sim; do
  [[ -x $root/usr/bin/$b ]] || continue
  "$root/usr/bin/$b" --help >"$tmp/help" 2>&1 || { cat "$tmp/help"; bad "$b --help"; }
  grep -q "Usage: " "$tmp/help" || bad "$b --help prints no usage"
done

if [[ $fail -ne 0 ]]; then exit 1; fi
echo "package checks passed"
