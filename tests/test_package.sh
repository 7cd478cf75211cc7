#!/usr/bin/env bash
# Checks the Debian package made by scripts/package: what it holds, that the program runs from the
# installed path (--version, and --run-scheduled making a real snapshot), and, as root, a real install
# with apt and its removal.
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
for path in ./usr/lib/vornbackup/vornbackup ./usr/lib/vornbackup/icon.ico ./usr/bin/vornbackup \
            ./usr/share/applications/vornbackup.desktop ./usr/share/icons/hicolor/256x256/apps/vornbackup.png; do
    grep -q "^$path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb --field "$deb" Depends)
for package in libqt6widgets6 fonts-dejavu-core fonts-liberation fonts-noto-color-emoji qt6-translations-l10n; do
    [[ "$depends" == *"$package"* ]] || fail "no dependency on $package"
done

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
dpkg-deb -x "$deb" "$work/root"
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
