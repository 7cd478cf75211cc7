#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian package made by scripts/package: what it holds (the program, its icons, menu entry,
# manual page, metadata, copyright and changelog), each file valid for the tool that reads it, lintian,
# the hardening of the program, that the program runs from the installed path (--version, and
# --run-scheduled making a real snapshot), and, as root, a real install with apt and its removal.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls build-deb/vornbackup_*.deb 2>/dev/null | head -n 1)
[[ -n "$deb" ]] || { echo "no package: run scripts/package first" >&2; exit 1; }

work=$(mktemp -d)
installed_here=0
cleanup() {
    if [[ $installed_here -eq 1 ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vornbackup >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends
contents=$(dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}')
echo "$contents"
sizes=(16 22 24 32 48 64 128 256)
for path in ./usr/lib/vornbackup/vornbackup ./usr/lib/vornbackup/icon.ico ./usr/bin/vornbackup \
            ./usr/share/applications/vornbackup.desktop ./usr/share/metainfo/io.github.vornbackup.metainfo.xml \
            ./usr/share/man/man1/vornbackup.1.gz ./usr/share/doc/vornbackup/copyright \
            ./usr/share/doc/vornbackup/changelog.gz \
            "${sizes[@]/*/./usr/share/icons/hicolor/&x&/apps/vornbackup.png}"; do
    grep -q "^$path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb --field "$deb" Depends)
for package in libqt6widgets6 fonts-dejavu-core fonts-liberation fonts-noto-color-emoji qt6-translations-l10n; do
    [[ "$depends" == *"$package"* ]] || fail "no dependency on $package"
done
synopsis=$(dpkg-deb --field "$deb" Description | head -n 1)
(( ${#synopsis} <= 80 )) || fail "the description's first line is over 80 columns: $synopsis"

echo "== lintian"
# Only the maintainer's address may be left: whoever publishes the package puts a real one in.
lintian --fail-on error,warning --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog "$deb" ||
    fail "lintian"

echo "== the files, each checked by the tool that reads it"
dpkg-deb -x "$deb" "$work/root"
share="$work/root/usr/share"
desktop-file-validate "$share/applications/vornbackup.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/io.github.vornbackup.metainfo.xml" || fail "appstreamcli validate"
head -n 1 "$share/doc/vornbackup/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
version=$(dpkg-deb --field "$deb" Version)
zcat "$share/doc/vornbackup/changelog.gz" | head -n 1 | grep -q "^vornbackup ($version) " ||
    fail "the changelog's last entry is not version $version"
[[ "$("$work/root/usr/lib/vornbackup/vornbackup" --version)" == "vornbackup $version" ]] ||
    fail "the program's version is not the package's $version"
grep -q "<release version=\"$version\"" "$share/metainfo/io.github.vornbackup.metainfo.xml" ||
    fail "the metadata's newest release is not $version"
zcat "$share/man/man1/vornbackup.1.gz" | grep -q "^\.TH VORNBACKUP 1 .* \"vornbackup $version\"" ||
    fail "the manual page is not the one of version $version"
# The icons are the drawings of packaging/make_icon.py, at each size the theme uses.
python3 packaging/make_icon.py "$work/drawn" >/dev/null
for size in "${sizes[@]}"; do
    icon="$share/icons/hicolor/${size}x${size}/apps/vornbackup.png"
    file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon is not a $size x $size PNG"
    cmp -s "$icon" "$work/drawn/icons/${size}x${size}/vornbackup.png" ||
        fail "$icon is not what packaging/make_icon.py draws"
done
# The manual page covers every option of the usage text, the exit statuses and the files.
manual=$(zcat "$share/man/man1/vornbackup.1.gz" | sed 's/\\-/-/g')
for option in $("$work/root/usr/lib/vornbackup/vornbackup" --help | grep -oE '(^|[ [|])--?[a-z][a-z-]*' |
                tr -d ' [|' | sort -u); do
    grep -q -- "$option" <<<"$manual" || fail "the manual page does not tell $option"
done
for heading in OPCIONES '"ESTADO DE SALIDA"' ARCHIVOS; do
    grep -qx "\.SH $heading" <<<"$manual" || fail "the manual page has no section $heading"
done
for status in 0 1 2; do
    grep -qx "\.B $status" <<<"$manual" || fail "the manual page does not tell exit status $status"
done

echo "== hardening of the program"
program="$work/root/usr/lib/vornbackup/vornbackup"
readelf -h "$program" | grep -q 'Type: *DYN' || fail "the program is not position-independent"
readelf -lW "$program" | grep -q GNU_RELRO || fail "the program has no read-only relocations"
readelf -dW "$program" | grep -qE 'FLAGS.*(BIND_NOW|NOW)' || fail "the program does not bind now"
symbols=$(readelf --dyn-syms -W "$program")
grep -q __stack_chk_fail <<<"$symbols" || fail "the program has no stack protector"
grep -qE '__[a-z]+_chk\b' <<<"$symbols" || fail "the program has no fortified calls"

# The program runs as installed, at its installed path, with a plan of its own.
check_program() {
    local program=$1
    "$program" --version | grep -qx 'vornbackup [0-9.]*' || fail "$program --version"
    local home="$work/home"
    rm -rf "$home" && mkdir -p "$home/Documentos/sub" "$home/Copias"
    printf 'hola\n' >"$home/Documentos/carta.txt"
    printf 'adiós\n' >"$home/Documentos/sub/nota.txt"
    printf '{"folders_to_backup": ["%s"], "backup_destination": "%s", "schedule_type": "daily", "schedule_time": "03:00", "weekday": "0"}' \
        "$home/Documentos" "$home/Copias" >"$home/.vornbackup_config.json"
    local output
    output=$(env -i HOME="$home" PATH=/usr/bin:/bin "$program" --run-scheduled) || fail "$program --run-scheduled failed"
    echo "$output"
    [[ "$output" == "Copia de seguridad completada: 2 archivos en $home/Copias/backup_"* ]] || fail "unexpected: $output"
    cmp "$home/Documentos/sub/nota.txt" "$home"/Copias/backup_*/Documentos/sub/nota.txt || fail "the snapshot differs"
}

echo "== unpacked into a fresh root"
grep -qx 'Exec=vornbackup' "$work/root/usr/share/applications/vornbackup.desktop" || fail "menu entry command"
check_program "$work/root/usr/lib/vornbackup/vornbackup"

if [[ $(id -u) -ne 0 ]]; then
    echo "== skipped the install with apt: it needs root"
    exit 0
fi
if dpkg-query -W -f='${Status}' vornbackup 2>/dev/null | grep -q 'install ok installed'; then
    echo "== skipped the install with apt: vornbackup is already installed on this machine"
    exit 0
fi
echo "== installed with apt"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
installed_here=1
[[ "$(command -v vornbackup)" == /usr/bin/vornbackup ]] || fail "vornbackup is not on PATH"
check_program /usr/bin/vornbackup
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vornbackup >/dev/null
installed_here=0
[[ ! -e /usr/bin/vornbackup && ! -e /usr/lib/vornbackup ]] || fail "files left after removal"
echo "== removed"
echo "package check passed"
