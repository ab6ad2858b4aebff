#!/usr/bin/env bash
# package_test.sh BUILD_DIR: makes the .deb of BUILD_DIR and checks it as a user meets it.
# Exit 77 (skipped) when a tool it needs is not installed (scripts/setup installs them).
set -euo pipefail
build=$1
for tool in cpack dpkg-deb dpkg lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "package_test: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/scrivo_*.deb)

# Dependencies from the libraries it links, and the copyright file.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libtiff6 libsqlite3-0 libffi8 libqt6svg6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -c "$deb" >"$work/contents"
grep -q ' ./usr/share/doc/scrivo/copyright$' "$work/contents" || fail "no copyright file"

lintian --no-cfg --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors"; }

# Installed into a root of its own, with a package database of its own.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
desktop-file-validate "$root/usr/share/applications/org.scrivo.Scrivo.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.scrivo.Scrivo.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli validate"; }

# Register, list and capture from /, with a registry and temporary folder of the test's own.
export COMRT_REGISTRY=$work/registry.db TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
scrivo=$root/usr/bin/scrivo
cd /
"$scrivo" register >"$work/register.log" 2>&1 || { cat "$work/register.log"; fail "register"; }
grep -q "registered $root/usr/lib/scrivo/lib/libTavenor.so" "$work/register.log" ||
  fail "register: $(cat "$work/register.log")"
[ "$("$scrivo" list)" = $'Tavenor.IScrivo\t7612A/13B\t7612A 7613B\t1.0' ] ||
  fail "list: $("$scrivo" list 2>&1)"

coproc SIM { exec "$root/usr/lib/scrivo/bin/analyzer-sim" --port 0 --bind 127.0.0.1; }
sim_pid=$SIM_PID
read -r -t 10 word port <&"${SIM[0]}"
[ "$word" = port ] || fail "analyzer-sim did not start"
"$root/usr/lib/scrivo/bin/reg" set 'HKCU\Software\Quorell\Orvana\Scrivo\7612A/13B' \
  'I/O address' "TCPIP::127.0.0.1::$port::SOCKET"
"$scrivo" capture --batch --out "$work/screen.png" >"$work/capture.log" 2>&1 ||
  { cat "$work/capture.log"; fail "capture"; }
[ "$(head -c 8 "$work/screen.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
  fail "capture wrote no PNG"
"$scrivo" unregister >/dev/null || fail "unregister"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=

# Removed, nothing of it stays.
dpkg --root="$root" -r scrivo >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; fail "dpkg -r"; }
left=$(find "$root/usr" -mindepth 1 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "package_test: $(basename "$deb") made, checked, installed, used and removed"
