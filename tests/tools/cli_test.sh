#!/usr/bin/env bash
# Every command-line tool answers -h and --help with its usage on stdout and exit status 0, and
# an option it does not have with the usage on stderr and exit status 2; neither writes a file.
#
#   cli_test.sh WORKDIR TOOL...
set -uo pipefail
work=$1
shift
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for tool in "$@"; do
  name=$(basename "$tool")
  for args in "-h" "--help" "--no-such-option" "--help-me"; do
    dir="$work/$name$args"
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && timeout 60 "$tool" $args >out.txt 2>err.txt)
    rc=$?
    case $args in
      -h | --help)
        [ $rc -eq 0 ] || fail "$name $args: exit status $rc, expected 0 ($(head -3 "$dir/err.txt"))"
        grep -qi "usage" "$dir/out.txt" || fail "$name $args: no usage on stdout"
        ;;
      *)
        [ $rc -eq 2 ] || fail "$name $args: exit status $rc, expected 2"
        grep -qi "usage" "$dir/err.txt" || fail "$name $args: no usage on stderr"
        ;;
    esac
    written=$(cd "$dir" && ls -A | grep -vxE 'out.txt|err.txt')
    [ -z "$written" ] || fail "$name $args wrote $written"
  done
done

[ $failures -eq 0 ] || exit 1
echo "cli: $# tools answer --help and refuse unknown options"
