#!/usr/bin/env bash
# Makes the .deb and checks it: lintian without errors or warnings, the files in
# their places, manual pages that man sets without warnings, dependencies found
# from the shared libraries, a valid desktop entry, and packaged programs that
# run from a scratch unpack.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR [hardened|sanitizer]
# The package is made from a hardened build; in a sanitizer build (not hardened on
# purpose) the checks do not apply and the test reports itself skipped (exit 77).
set -uo pipefail
build=$1 src=$2 hardening=${3:-hardened}
if [ "$hardening" != hardened ]; then
  echo "SKIP: the package is made and checked from a hardened build, not from this sanitizer build"
  exit 77
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in lintian desktop-file-validate dpkg-deb man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

rm -f "$build"/tovrin_*.deb
cmake --build "$build" --target package >"$build/package.log" 2>&1 || { cat "$build/package.log"; echo "FAIL: package build"; exit 1; }
debs=("$build"/tovrin_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one tovrin_*.deb in $build"; exit 1; }
deb=${debs[0]}
echo "package: $deb"

start=$(date +%s%N)
lint=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1)
lint_rc=$?
grep -v "running with root privileges" <<<"$lint"
[ "$lint_rc" -eq 0 ] || fail "lintian reports errors or warnings"
echo "lintian took $((($(date +%s%N) - start) / 1000000)) ms"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6serialport6 libsodium23 libc6; do
  [[ "$depends" == *"$lib "* || "$depends" == *"$lib," || "$depends" == *"$lib" ]] || fail "Depends lacks $lib"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
for f in usr/bin/tovrin-config usr/bin/tovrin-ctl usr/bin/tovrin-update usr/bin/tovrin-decode usr/bin/tovrin-sim \
         usr/share/man/man1/tovrin-config.1.gz usr/share/man/man1/tovrin-ctl.1.gz \
         usr/share/man/man1/tovrin-update.1.gz \
         usr/share/man/man1/tovrin-decode.1.gz usr/share/man/man1/tovrin-sim.1.gz \
         usr/share/applications/tovrin-config.desktop \
         usr/share/icons/hicolor/scalable/apps/tovrin-config.svg \
         usr/lib/udev/rules.d/99-tovrin-usb-serial.rules \
         etc/tovrin/tovrin-config.ini usr/share/doc/tovrin/copyright usr/share/doc/tovrin/changelog.gz; do
  [ -f "$scratch/$f" ] || fail "missing /$f"
done
for p in tovrin-config tovrin-ctl tovrin-update tovrin-decode tovrin-sim; do
  [ -x "$scratch/usr/bin/$p" ] || fail "/usr/bin/$p is not executable"
  page=$(zcat "$scratch/usr/share/man/man1/$p.1.gz" 2>/dev/null)
  grep -q "^\.SH NAME" <<<"$page" && grep -q "^$p " <<<"$(sed -n '/^\.SH NAME/{n;p}' <<<"$page" | sed 's/\\-/-/g')" ||
    fail "manual page of $p has no NAME line for $p"
  grep -q "/work\|$build" <<<"$page" && fail "manual page of $p names the build folder"
  # Set as man sets it: no warnings, a SYNOPSIS from the usage, and the exit
  # codes as a table (a heading, then one tagged paragraph a code, 0 first).
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l - <<<"$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "manual page of $p: $warnings"
  grep -q "^\.SH SYNOPSIS" <<<"$page" || fail "manual page of $p has no SYNOPSIS"
  first=$(awk '/^\.SS "Exit status:"/ { h = 1; next } h && /^\.TP/ { getline; print; exit }' <<<"$page")
  [ "$first" = 0 ] || fail "manual page of $p has no table of exit codes"
  # Dated by the changelog's latest entry, whenever it is built.
  month=$(LC_ALL=C date -u -d "@$(dpkg-parsechangelog -l "$src/packaging/changelog" -STimestamp)" "+%B %Y")
  grep -q "^\.TH .* \"$month\" " <<<"$page" || fail "manual page of $p is not dated $month"
done

# Hardened: immediate binding under full RELRO, stack canaries, fortified calls.
for p in tovrin-config tovrin-ctl tovrin-update tovrin-decode tovrin-sim; do
  bin=$scratch/usr/bin/$p
  readelf -d "$bin" | grep -q "FLAGS.*BIND_NOW\|FLAGS_1.*NOW" || fail "$p is not linked with -z now"
  syms=$(readelf --dyn-syms -W "$bin")
  grep -q "__stack_chk_fail" <<<"$syms" || fail "$p has no stack protector"
  grep -q "_chk@" <<<"$syms" || fail "$p calls no fortified functions"
done

desktop=$scratch/usr/share/applications/tovrin-config.desktop
desktop-file-validate "$desktop" || fail "desktop entry is not valid"
grep -qx "Exec=tovrin-config" "$desktop" || fail "desktop entry does not start tovrin-config"
grep -qx "Icon=tovrin-config" "$desktop" || fail "desktop entry does not name the icon"

rule=$scratch/usr/lib/udev/rules.d/99-tovrin-usb-serial.rules
grep -q 'SYMLINK+="tovrin", GROUP="dialout", MODE="0660"' "$rule" || fail "udev rule lacks the link and group"
grep -q "@GROUP@" "$rule" && fail "udev rule still holds its placeholder"
cmp -s "$scratch/etc/tovrin/tovrin-config.ini" "$src/config_tool/assets/tovrin-config.ini" || fail "settings differ from the tool's"
version=$(dpkg-deb -f "$deb" Version)
zcat "$scratch/usr/share/doc/tovrin/changelog.gz" | head -1 | grep -q "^tovrin ($version) " || fail "changelog does not start with $version"
[ "$(dpkg-deb -I "$deb" conffiles 2>/dev/null)" = "/etc/tovrin/tovrin-config.ini" ] || fail "settings are not a conffile"

# The packaged decoder, run from the unpack, decodes the fixture log as the built one does.
out=$("$scratch/usr/bin/tovrin-decode" "$src/tests/data/codec/codec_decode_fixture.log" 2>/dev/null)
[ "$out" = "$(cat "$src/tests/data/codec/codec_decode_fixture.expected.jsonl")" ] || fail "packaged tovrin-decode output differs"
"$scratch/usr/bin/tovrin-sim" --help | grep -q -- "--fault" || fail "packaged tovrin-sim --help"
QT_QPA_PLATFORM=offscreen "$scratch/usr/bin/tovrin-config" --help 2>/dev/null | grep -q -- "--ports" || fail "packaged tovrin-config --help"

if [ "$failures" -eq 0 ]; then echo "package checks passed"; else echo "$failures package check(s) failed"; exit 1; fi
