#!/usr/bin/env bash
# The Debian packages as a user gets them: built with the distribution's tools
# (scripts/package), judged by lintian, installed into this machine with apt,
# the installed command line used by an unprivileged user with an empty home,
# then purged, leaving nothing of them behind. Needs root (it installs); where
# that or a tool is missing it says why and skips.
#   package_test.sh [FOLDER]   packages already built there, else it builds them
# KORVATH_APT_LOCK: a file to hold (flock) around every apt and dpkg change.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

skip() { echo "package test skipped: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "it installs into the machine and needs root"
for tool in dpkg-buildpackage dh lintian hardening-check apt-get setpriv xorriso; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap installs it)"
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
packages=(korvath-cli korvath)
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.i'; }
apt_get() {
    local cmd=(apt-get -y -q -o DPkg::Lock::Timeout=900 "$@")
    if [ -n "${KORVATH_APT_LOCK:-}" ]; then
        DEBIAN_FRONTEND=noninteractive flock "$KORVATH_APT_LOCK" "${cmd[@]}"
    else
        DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
    fi
}
for p in "${packages[@]}"; do
    installed "$p" && { echo "FAIL: $p is installed on this machine already; purge it first"; exit 1; }
done

work=$(mktemp -d)
chmod 711 "$work"
newly=()
cleanup() {
    local left=()
    for p in "${packages[@]}" "${newly[@]}"; do installed "$p" && left+=("$p"); done
    [ ${#left[@]} -eq 0 ] || apt_get purge "${left[@]}" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# ---- build
debs=${1:+$(cd "$1" && pwd)}
if [ -z "$debs" ]; then
    echo "building the packages (scripts/package)"
    start=$SECONDS
    DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-nocheck} scripts/package --build-profiles=nocheck \
        >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; echo "FAIL: scripts/package"; exit 1; }
    echo "ok: built in $((SECONDS - start)) s"
    debs=$root/build/package
fi
project_version=$(sed -n 's/^project(Korvath VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
deb_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
declare -A deb
for p in "${packages[@]}" korvath-cli-dbgsym korvath-dbgsym; do
    deb[$p]=$debs/${p}_${deb_version}_$(dpkg --print-architecture).deb
    [ -f "${deb[$p]}" ] || { echo "FAIL: not built: ${deb[$p]}"; exit 1; }
done
[ "${deb_version%-*}" = "$project_version" ] ||
    fail "the packages are at $deb_version, the project at $project_version"
for p in "${packages[@]}"; do
    dpkg-deb -I "${deb[$p]}"
    echo "  files: $(dpkg-deb -c "${deb[$p]}" | wc -l), $(du -k "${deb[$p]}" | cut -f1) KiB"
done

# ---- an unprivileged user with an empty home, for lintian and the installed
# command line
user=nobody
mkdir -p "$work/home" "$work/files/sub" "$work/elsewhere"
echo "hello from the package" >"$work/files/hello.txt"
echo "deeper" >"$work/files/sub/deeper.txt"
chown -R "$user" "$work/home" "$work/elsewhere"
as_user() {
    (cd "$work/elsewhere" && setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 "$@")
}

# ---- lintian: no error and no warning; informational tags are shown and
# those that stay are explained in debian/*.lintian-overrides.
# Run as that user (lintian advises against root), on a copy the user can read
# wherever the packages were built.
mkdir -m 755 "$work/lint"
cp "$debs"/korvath_*.changes "$debs"/*.deb "$debs"/*.buildinfo "$work/lint/"
changes=$(ls "$work"/lint/korvath_*.changes)
echo "lintian --pedantic --display-info --fail-on error,warning $(basename "$changes")"
if as_user lintian --pedantic --display-info --fail-on error,warning "$changes" >"$work/lintian.out" 2>&1; then
    pass "lintian"
else
    fail "lintian"
fi
cat "$work/lintian.out"

# ---- install the command line alone
before=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort)
apt_get install "${deb[korvath-cli]}" >"$work/apt.out" 2>&1 ||
    { cat "$work/apt.out"; echo "FAIL: apt-get install korvath-cli"; exit 1; }
after=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort)
mapfile -t newly < <(comm -13 <(echo "$before") <(echo "$after") | sed 's/:.*//' | grep -vx -e korvath-cli -e korvath)
echo "korvath-cli brought: ${newly[*]:-nothing else}"
# Nothing graphical in what the command line needs, however deep, nor in what
# its programs and its library load.
graphical='^lib(gtk|gdk|wx|curl|x11|xcb|xext|xrender|wayland|cairo|pango|gl1|egl|gl[xu]|atk)'
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances korvath-cli 2>/dev/null | grep -v '^ ' | sort -u)
bad=$(grep -E "$graphical" <<<"$closure")
if ! grep -qx korvath-cli <<<"$closure"; then
    fail "apt-cache depends korvath-cli: $closure"
elif [ -n "$bad" ]; then
    fail "korvath-cli needs graphical libraries: $bad"
else
    pass "korvath-cli needs no graphical library ($(wc -l <<<"$closure") packages in its dependencies)"
fi
cli_files=$(dpkg -L korvath-cli)
for f in $(grep -E '^/usr/(bin|libexec)/|\.so\.[0-9.]*$' <<<"$cli_files"); do
    [ -f "$f" ] || continue
    linked=$(ldd "$f" 2>&1)
    grep -q "not found" <<<"$linked" && fail "$f: $linked"
    grep -qE "=> .*/$(sed 's/\^//' <<<"$graphical")" <<<"$linked" && fail "$f loads a graphical library"
done

# ---- then the window
apt_get install "${deb[korvath]}" >"$work/apt.out" 2>&1 ||
    { cat "$work/apt.out"; echo "FAIL: apt-get install korvath"; exit 1; }
after=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort)
mapfile -t newly < <(comm -13 <(echo "$before") <(echo "$after") | sed 's/:.*//' | grep -vx -e korvath-cli -e korvath)
ldd /usr/bin/korvath | grep "not found" && fail "the window misses a library"

# The programs of both packages are built hardened.
aspi=$(grep '/libwnaspi32\.so\.[0-9.]*$' <<<"$cli_files" | head -1)
[ -n "$aspi" ] && [ "$(dirname "$aspi")" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/korvath" ] ||
    fail "the ASPI library is not in the private folder: $aspi"
# Control flow protection is compiled in (-fcf-protection), but Debian 12's C
# start files (Scrt1.o, crti.o, crtn.o) carry no IBT/SHSTK mark, so the linker
# marks no program of this release as protected (xorriso and cmake neither):
# that one line is not required here.
cfi=()
[ -e /usr/lib/x86_64-linux-gnu/Scrt1.o ] && ! readelf -n /usr/lib/x86_64-linux-gnu/Scrt1.o | grep -q IBT &&
    cfi=(--nocfprotection)
echo "hardening-check ${cfi[*]} (the installed programs and library)"
if hardening-check "${cfi[@]}" /usr/bin/korvath-cli /usr/bin/korvath /usr/libexec/korvath/korvath-vdisc "$aspi" \
    >"$work/hardening.out" 2>&1; then
    pass "hardening-check"
else
    fail "hardening-check"
fi
cat "$work/hardening.out"
# Stripped, with the debugging symbols in the -dbgsym packages.
dbgsym=$(dpkg-deb -c "${deb[korvath-cli-dbgsym]}"; dpkg-deb -c "${deb[korvath-dbgsym]}")
for f in /usr/bin/korvath-cli /usr/bin/korvath /usr/libexec/korvath/korvath-vdisc "$aspi"; do
    file -L "$f" | grep -q ", stripped" || fail "not stripped: $f"
    id=$(readelf -n "$f" | awk '/Build ID:/ { print $3 }')
    dbg="usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    grep -q "$dbg" <<<"$dbgsym" ||
        fail "no debugging symbols for $f ($dbg)"
done
# Compressed manual pages that man finds.
for page in korvath-cli korvath-vdisc korvath; do
    [ "$(man -w "$page" 2>/dev/null)" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page"
done

# ---- the installed programs, as that user
for program in korvath-cli korvath; do
    v=$(as_user "$program" --version | awk '{ print $2 }')
    [ "$v" = "$project_version" ] || fail "$program --version says $v, the project is at $project_version"
done
as_user korvath-cli -q --drive V burn --label PACKAGED "$work/files" >"$work/burn.out" 2>&1 &&
    pass "burned a folder onto V: with the installed korvath-cli" || { cat "$work/burn.out"; fail "burn"; }
as_user korvath-cli --drive V vdisc show >"$work/show.out" 2>&1 && grep -q "written up to block" "$work/show.out" ||
    { cat "$work/show.out"; fail "vdisc show (the media tool in /usr/libexec/korvath)"; }
as_user korvath-cli --aspi-only drives >"$work/aspi.out" 2>&1 && grep -q "V:" "$work/aspi.out" ||
    { cat "$work/aspi.out"; fail "the ASPI library in its private folder is not found"; }
as_user xorriso -indev "$work/home/.local/share/korvath/v.img" -abort_on FATAL -osirrox on \
    -extract / "$work/elsewhere/readback" >"$work/xorriso.out" 2>&1 || { cat "$work/xorriso.out"; fail "read back"; }
diff -r "$work/files" "$work/elsewhere/readback" && pass "read the folder back from the disc" ||
    fail "the disc does not hold the folder"

# ---- purge, and nothing of the packages is left
owned=$(dpkg -L "${packages[@]}" | sort -u)
apt_get purge "${packages[@]}" "${newly[@]}" >"$work/apt.out" 2>&1 || { cat "$work/apt.out"; fail "apt-get purge"; }
for p in "${packages[@]}"; do
    dpkg-query -W "$p" >/dev/null 2>&1 && fail "dpkg still knows $p after the purge"
done
while read -r path; do
    [ "$path" = "/." ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder that other packages still use stays.
    [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
    fail "left after the purge: $path"
done <<<"$owned"
left=$(find /usr /etc /var /opt -path '*korvath*' 2>/dev/null)
[ -z "$left" ] && pass "nothing of the packages is left" || fail "left after the purge: $left"

echo "package test: $failures failures"
[ "$failures" -eq 0 ]
