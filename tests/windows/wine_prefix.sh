#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Brings up ("up") or takes down ("down") the Wine prefix that the checks under Wine share: WINEPREFIX when
# it is set (scripts/windows_checks makes one), otherwise FOLDER, made and booted here and removed after.
# Up leaves a wine server running for good: one that a program starts ends as soon as the last program
# does, and a program that comes as it ends can fail to start. Usage: wine_prefix.sh up|down FOLDER
set -eu
action=$1
folder=$2
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
own=0
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$folder"
    own=1
fi
case $action in
up)
    if [ "$own" = 1 ]; then
        rm -rf "$folder"
        mkdir -p "$folder"
        wineboot --init >/dev/null 2>&1
    fi
    wineserver -k 2>/dev/null || true
    wineserver -w
    # The server stays after this script: it must hold none of the script's output.
    wineserver -p </dev/null >/dev/null 2>&1
    ;;
down)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [ "$own" = 1 ]; then
        rm -rf "$folder"
    fi
    ;;
*)
    echo "usage: wine_prefix.sh up|down FOLDER" >&2
    exit 2
    ;;
esac
