#!/usr/bin/env bash
# The Debian package as a user gets it: CPack builds the .deb from the install rules, dpkg unpacks
# it into a scratch root (never the real system), and the installed plug-ins load from there:
# lilv finds the LV2 and lv2info reads it, the VST3 plays in Ardour through the project's host
# test, the Standalone's command is a relative link into the package's own tree, its menu entry,
# icon and manual pages are where desktops and man look, the copyright file is where Debian
# wants it, and the package depends on run-time libraries only.
#
#   deb_test.sh BUILD_DIR WAVCHECK HOSTS_DIR WORKDIR
set -uo pipefail
build=$1 wavcheck=$2 hosts=$3 work=$4
uri=https://halvane.example/plugins/korvend-drums
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { echo "FAIL: cpack: $(tail -30 "$work/cpack.log")" >&2; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name 'korvend-drums_*.deb' | head -n1)
[ -n "$deb" ] || { echo "FAIL: cpack made no korvend-drums .deb: $(ls "$work/out")" >&2; exit 1; }
echo "deb: $(basename "$deb") ($(du -h "$deb" | cut -f1))"

# Dependencies: shared libraries the binaries link, as dpkg-shlibdeps found them; never a
# development package, a compiler or a test tool.
depends=$(dpkg-deb -f "$deb" Depends)
echo "deb: Depends: $depends"
[ -n "$depends" ] || fail "the package declares no dependencies"
for lib in libc6 libfftw3-single3 libwebkit2gtk-4.1-0; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
done
if grep -Eq -- '-dev\b|\bcmake\b|\bg\+\+|\bclang|\bjuce|\bchromium|\bjackd2\b' <<<"$depends"; then
  fail "Depends names build or test packages: $depends"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x" >&2; exit 1; }
vst3="$root/usr/lib/vst3/Korvend Drums.vst3/Contents/x86_64-linux/Korvend Drums.so"
lv2="$root/usr/lib/lv2/Korvend Drums.lv2"
for f in "$vst3" "$(dirname "$vst3")/korvend-webview" "$lv2/manifest.ttl" "$lv2/korvend-webview" \
         "$root/usr/bin/korvend-render" "$root/usr/share/doc/korvend-drums/README.md"; do
  [ -e "$f" ] || fail "the package has no $(realpath -m --relative-to="$root" "$f")"
done

# Beside the programs: the Standalone's menu entry and icon, both manual pages (compressed, as
# Debian keeps them), and the copyright file where Debian policy wants it; docs/package itself is
# not copied into the documentation.
share="$root/usr/share"
entry="$share/applications/korvend-drums.desktop"
for f in "$entry" "$share/icons/hicolor/scalable/apps/korvend-drums.svg" \
         "$share/icons/hicolor/48x48/apps/korvend-drums.png" "$share/icons/hicolor/256x256/apps/korvend-drums.png" \
         "$share/man/man1/korvend-drums.1.gz" "$share/man/man1/korvend-render.1.gz" \
         "$share/doc/korvend-drums/copyright"; do
  [ -s "$f" ] || fail "the package has no $(realpath -m --relative-to="$root" "$f")"
done
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 || fail "the packaged menu entry: $(cat "$work/desktop.log")"
  exec=$(sed -n 's/^Exec=//p' "$entry")
  [ -x "$root/usr/bin/$exec" ] || fail "the menu entry runs '$exec', which is not in the package's usr/bin"
fi
for page in "$share"/man/man1/korvend-*.1.gz; do
  [ -f "$page" ] || continue
  MANWIDTH=80 man -l --warnings=w "$page" >/dev/null 2>"$work/man.warnings" || fail "man cannot render $(basename "$page")"
  [ -s "$work/man.warnings" ] && fail "man warns about $(basename "$page"): $(cat "$work/man.warnings")"
done
cmp -s "$share/doc/korvend-drums/copyright" "$hosts/../../docs/package/copyright" ||
  fail "the packaged copyright file is not docs/package/copyright"
[ ! -e "$share/doc/korvend-drums/package" ] || fail "docs/package was copied into the documentation"

link="$root/usr/bin/korvend-drums"
if [ -L "$link" ]; then
  target=$(readlink "$link")
  case $target in
    /*) fail "the Standalone's link is absolute: $target" ;;
  esac
  [ -x "$(dirname "$link")/$target" ] || fail "the Standalone's link points nowhere: $target"
  [ -x "$(dirname "$(realpath "$link")")/korvend-webview" ] || fail "no web view helper beside the Standalone"
else
  fail "no link usr/bin/korvend-drums"
fi

# The installed LV2 as lilv sees it.
info=$(LV2_PATH="$root/usr/lib/lv2" lv2info "$uri" 2>&1) || fail "lv2info on the installed LV2: $info"
grep -q "Name: *Korvend Drums" <<<"$info" || fail "lv2info does not name the installed plug-in"
grep -qF "Bundle:            file://$(sed 's/ /%20/g' <<<"$lv2")/" <<<"$info" ||
  fail "lilv loaded the LV2 from elsewhere: $(grep Bundle <<<"$info")"

# The installed VST3 in Ardour, judged like the built one.
if [ -f "$vst3" ]; then
  bash "$hosts/ardour.sh" VST3 "$vst3" "$wavcheck" "$work/ardour-vst3" >"$work/ardour.log" 2>&1 ||
    fail "the installed VST3 in Ardour: $(tail -20 "$work/ardour.log")"
  tail -n 3 "$work/ardour.log"
fi

[ $failures -eq 0 ] || exit 1
echo "deb: the package installs into a scratch root and its plug-ins load from there"
