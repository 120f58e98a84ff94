#!/usr/bin/env bash
# Writes a help2man include file with a section of each subcommand's options,
# taken from the program's own help:  subcommands.sh PROGRAM OUT
set -euo pipefail
program=$1
out=$2
{
    echo "[COMMANDS]"
    "$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }' |
        while read -r cmd; do
            echo ".SS $cmd"
            # The usage line and the options, without the footer every command repeats.
            "$program" "$cmd" --help | sed -n '1,/^$/p;/^Positionals:/,/^$/p;/^Options:/,/^$/p' |
                grep -v -e '^$' -e '-h,--help' -e '^Options:' -e '^Positionals:' |
                sed -e 's/^  *//' -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/' |
                awk 'NR == 1 { print ".PP\n" $0 "\n.br"; next }
                     { n = index($0, "  "); if (n) { print ".TP\n.B " substr($0, 1, n - 1);
                       s = substr($0, n); sub(/^ +/, "", s); print s } else print }'
        done
} >"$out"
