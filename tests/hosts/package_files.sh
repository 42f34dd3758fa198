#!/usr/bin/env bash
# The files the package carries beside the programs, as written in docs/package: the menu entry
# passes desktop-file-validate and runs the installed command; the manual pages render with man
# without a warning, and korvend-render's page documents exactly the options the program accepts;
# the copyright file is in Debian's machine-readable format, with a licence text for every licence
# it names; the icons are the sizes their folders say.
#
#   package_files.sh KORVEND_RENDER REPO_ROOT WORKDIR
set -uo pipefail
render=$1 root=$2 work=$3
files="$root/docs/package"
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# --- the menu entry
entry="$files/korvend-drums.desktop"
desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/desktop.log")"
[ -s "$work/desktop.log" ] && fail "desktop-file-validate has hints: $(cat "$work/desktop.log")"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = korvend-drums ] || fail "the entry runs '$(key Exec)', not the installed command korvend-drums"
[ "$(key Icon)" = korvend-drums ] || fail "the entry's icon is '$(key Icon)'"
[ "$(key Type)" = Application ] || fail "the entry is no application"
# Window managers match the Standalone's window to its entry by the class JUCE gives the window.
[ "$(key StartupWMClass)" = "Korvend Drums" ] || fail "StartupWMClass is '$(key StartupWMClass)', not the window's class"

# --- the manual pages: rendered at 80 columns, every groff warning on
for page in korvend-drums.1 korvend-render.1; do
  if ! MANWIDTH=80 man -l --warnings=w "$files/$page" >"$work/$page.txt" 2>"$work/$page.warnings"; then
    fail "man cannot render $page: $(cat "$work/$page.warnings")"
  fi
  [ -s "$work/$page.warnings" ] && fail "man warns about $page: $(cat "$work/$page.warnings")"
  grep -q "^NAME" "$work/$page.txt" && grep -q "^SYNOPSIS" "$work/$page.txt" || fail "$page has no NAME and SYNOPSIS"
  # No line wider than the page.
  long=$(awk 'length($0) > 80' "$work/$page.txt")
  [ -z "$long" ] || fail "$page has lines wider than 80 columns: $long"
done
# korvend-render's options: every one its usage names is documented on its page, and every one the
# page documents is one the program takes (it answers an unknown option with "unknown option").
"$render" --help >"$work/usage.txt" 2>&1 || fail "korvend-render --help failed"
options() { grep -o -- '--[a-z][a-z-]*\|\B-h\b' "$1" | sort -u; }
options "$work/usage.txt" >"$work/usage.options"
sed -n '/^OPTIONS/,/^EXIT STATUS/p' "$work/korvend-render.1.txt" | grep -- '^       -' >"$work/page.items"
options "$work/page.items" >"$work/page.options"
[ -s "$work/usage.options" ] || fail "no options in korvend-render's usage"
missing=$(comm -23 "$work/usage.options" "$work/page.options")
[ -z "$missing" ] || fail "korvend-render's manual page does not document $missing"
# (With a bad rate after it, so that nothing renders: the arguments are all read first.)
while read -r option; do
  (cd "$work" && "$render" "$option" X --rate 0 >/dev/null 2>"$work/option.err")
  grep -qF -- "unknown option $option" "$work/option.err" &&
    fail "korvend-render does not take $option, which its page documents"
done <"$work/page.options"
ls "$work" | grep -q '\.wav$' && fail "checking the options rendered a file"
grep -q "korvend-render(1)" "$work/korvend-drums.1.txt" || fail "korvend-drums(1) does not point to korvend-render(1)"

# --- the copyright file (DEP-5): a header with the format, then Files paragraphs with Copyright and
# License, and a paragraph with the text of every licence a Files paragraph names by its short name.
awk '
  function flush() {
    if (!n) return
    paragraphs++
    if (paragraphs == 1) {
      if (field["Format"] != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/") print "the header has no Format: line of the format 1.0"
      if (field["Upstream-Name"] == "") print "the header names no Upstream-Name"
    } else if ("Files" in field) {
      if (field["Copyright"] == "") print "Files: " field["Files"] " has no Copyright"
      if (field["License"] == "") print "Files: " field["Files"] " has no License"
      else if (!text["License"]) used[field["License"]] = field["Files"]
      if (field["Files"] == "*") star = field["License"]
    } else if ("License" in field) {
      if (!text["License"]) print "the licence paragraph " field["License"] " has no text"
      defined[field["License"]] = 1
    } else print "paragraph " paragraphs " is neither Files nor License"
    delete field; delete text; n = 0
  }
  /^[ \t]*$/ { flush(); next }
  /^[ \t]/ { if (last == "") print "line " NR " continues nothing"; else text[last] = 1; next }
  /^[A-Za-z-]+:/ {
    name = $0; sub(/:.*/, "", name); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
    if (name !~ /^(Format|Upstream-Name|Upstream-Contact|Source|Disclaimer|Comment|License|Copyright|Files|Files-Excluded)$/)
      print "line " NR ": unknown field " name
    if (name in field) print "line " NR ": " name " twice in one paragraph"
    field[name] = value; last = name; n++; next
  }
  { print "line " NR " is no field: " $0 }
  END {
    flush()
    for (l in used) if (!(l in defined)) print "no text for the licence " l " (of Files: " used[l] ")"
    if (star != "GPL-3+") print "Files: * is under \"" star "\", not GPL-3+"
  }' "$files/copyright" >"$work/copyright.problems"
[ -s "$work/copyright.problems" ] && fail "the copyright file: $(cat "$work/copyright.problems")"

# --- the icons: a PNG's width and height sit in its header, bytes 16 to 23
for size in 48 256; do
  png="$files/korvend-drums-$size.png"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }')
  [ "$dims" = "${size}x${size}" ] || fail "$(basename "$png") is $dims"
done
grep -q '<svg[^>]*viewBox="0 0 256 256"' "$files/korvend-drums.svg" || fail "the scalable icon is not a square SVG"

[ $failures -eq 0 ] || exit 1
echo "package files: the menu entry validates, both manual pages render cleanly, korvend-render's page documents its options, the copyright file is machine-readable"
