#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the installed programs as
# a user would: from another folder, with an empty home, through the PATH.
#   install_test.sh BUILD_DIR
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

# The private library's folder: lib/korvath, or lib/<arch>/korvath where
# the build installs into the system's multiarch folders.
libdir=lib
for d in "$prefix"/lib/*/korvath; do [ -d "$d" ] && libdir=${d#"$prefix"/} && libdir=${libdir%/korvath}; done

# The installed file list.
expect=(
    bin/korvath-cli
    libexec/korvath/korvath-vdisc
    $libdir/korvath/libwnaspi32.so
    share/man/man1/korvath-cli.1
    share/man/man1/korvath-vdisc.1
    share/bash-completion/completions/korvath-cli
    share/bash-completion/completions/korvath-vdisc
)
if [ -e "$build/bin/korvath" ]; then
    expect+=(bin/korvath share/man/man1/korvath.1 share/applications/korvath.desktop
             share/metainfo/korvath.metainfo.xml)
fi
for f in "${expect[@]}"; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# Nothing of the build's own companions went to the public folders.
for f in bin/korvath-vdisc bin/libwnaspi32.so lib/libwnaspi32.so; do
    [ -e "$prefix/$f" ] && fail "installed in a public folder: $f"
done
# The ASPI library exports its two entry points and nothing else, under a
# versioned soname.
lib=$(readlink -f "$prefix/$libdir/korvath/libwnaspi32.so")
exports=$(nm -D --defined-only "$lib" | awk '$2 == "T" { sub("@.*", "", $3); print $3 }' | sort | tr '\n' ' ')
[ "$exports" = "GetASPI32SupportInfo SendASPI32Command " ] || fail "exports: $exports"
objdump -p "$lib" | grep 'SONAME *libwnaspi32\.so\.1$' >/dev/null || fail "soname not versioned"

# The installed programs, run from elsewhere with an empty home.
home=$work/home
mkdir -p "$home" "$work/elsewhere" "$work/files/sub"
echo "hello from the installed program" >"$work/files/hello.txt"
echo "deeper" >"$work/files/sub/deeper.txt"
run() {
    (cd "$work/elsewhere" && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$home" LANG=C.UTF-8 "$@")
}
run korvath-cli --version | grep -q "korvath-cli 1" || fail "korvath-cli --version"
[ "$(run korvath-cli --version | awk '{ print $2 }' | tr -d ,)" = \
  "$(run "$prefix/libexec/korvath/korvath-vdisc" --version | awk '{ print $2 }')" ] ||
    fail "korvath-cli and korvath-vdisc differ in version"
if run korvath-cli -q --drive V burn --label INSTALLED "$work/files" >"$work/burn.out" 2>&1; then
    pass "burn onto V: with the installed program"
else
    cat "$work/burn.out"; fail "burn onto V:"
fi
run korvath-cli --drive V vdisc show >"$work/show.out" 2>&1 || { cat "$work/show.out"; fail "vdisc show"; }
grep -q "1 session" "$work/show.out" || grep -q "written up to block" "$work/show.out" ||
    { cat "$work/show.out"; fail "vdisc show does not show the burned disc"; }
run korvath-cli --aspi-only drives >"$work/aspi.out" 2>&1 && grep -q "V:" "$work/aspi.out" ||
    { cat "$work/aspi.out"; fail "the installed ASPI library is not found"; }
xorriso -indev "$home/.local/share/korvath/v.img" -abort_on FATAL -osirrox on \
    -extract / "$work/readback" >/dev/null 2>&1 || fail "xorriso cannot read the burned disc"
diff -r "$work/files" "$work/readback" >/dev/null 2>&1 || fail "the disc does not hold the files"

# A program copied away from its companions says so instead of failing oddly.
cp "$prefix/bin/korvath-cli" "$work/elsewhere/lonely"
out=$(run ./lonely vdisc show 2>&1)
grep -q "korvath-vdisc, which comes with korvath-cli, is not in" <<<"$out" || fail "lonely: $out"

# Manual pages render without warnings.
for page in "$prefix"/share/man/man1/*.1; do
    warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "$(basename "$page") has no exit statuses"
done

# Bash completion: subcommands, options and drive letters.
complete_words() {
    # $@: the words typed so far, the last one being completed.
    local file=$1; shift
    run bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$0"
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        $(complete -p "${1##*/}" | sed "s/.*-F \([^ ]*\).*/\1/")
        printf "%s\n" "${COMPREPLY[@]}"' "$file" "$@"
}
comp=$prefix/share/bash-completion/completions
[ "$(complete_words "$comp/korvath-cli" korvath-cli bu | sort | tr '\n' ' ')" = "burn burn-image " ] ||
    fail "completion of subcommands"
complete_words "$comp/korvath-cli" korvath-cli burn --imp | grep -qx -- "--import-session" ||
    fail "completion of burn's options"
complete_words "$comp/korvath-cli" korvath-cli --drive "" | grep -qx "V" || fail "completion of drives"
complete_words "$comp/korvath-vdisc" "$prefix/libexec/korvath/korvath-vdisc" create cd- |
    grep -qx "cd-rw" || fail "completion of vdisc kinds"

# The desktop files, where the window is built.
if [ -e "$prefix/share/applications/korvath.desktop" ]; then
    desktop-file-validate "$prefix/share/applications/korvath.desktop" || fail "desktop entry"
fi
if [ -e "$prefix/share/metainfo/korvath.metainfo.xml" ] && command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$prefix/share/metainfo/korvath.metainfo.xml" >"$work/as.out" 2>&1 ||
        { cat "$work/as.out"; fail "metainfo"; }
fi

[ "$failures" -eq 0 ]
