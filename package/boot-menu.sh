#!/bin/sh
# gp2x-launcher boot wrapper: starts the launcher from the card, or the console's own menu.
# Installed as /usr/gp2x/gp2xmenu. The line above marks this file as ours:
# the installer reads it so that it never saves this wrapper as the console's menu.
# Promise: whatever fails (no card, a locked or full card, a launcher that
# ends), the console reaches a menu, and only one launcher ever runs,
# whatever a program does to its environment, its parent or /proc.

root=${LAUNCHER_ROOT:-}
gp2x=$root/usr/gp2x
dir=$root/mnt/sd/launcher
log=$dir/launcher.log
lock=$dir/boot.lock
log_max=65536
handed=

run_console_menu() {
    # Without its folder the menu may still start: better than no menu.
    cd "$gp2x" || echo "launcher: cannot enter $gp2x"
    if [ -x "$gp2x/gp2xmenu.gph" ]; then
        exec "$gp2x/gp2xmenu.gph" "$@"
    fi
    # The card keeps a second copy of the console's menu.
    if [ -x "$dir/backup/gp2xmenu" ]; then
        exec "$dir/backup/gp2xmenu" "$@"
    fi
    echo "launcher: no console menu at $gp2x/gp2xmenu.gph"
    exit 1
}

# Copies the first log_max bytes a byte at a time, so that the log is never
# behind and memory stays small whatever the output holds, then drains the
# rest: nothing that writes to the log may die of a closed pipe.
keep_log() {
    dd bs=1 count=$log_max 2>/dev/null
    case $(dd bs=1 count=1 2>/dev/null | wc -c) in
    *[1-9]*) printf '\n[log full]\n' ;;
    esac
    cat >/dev/null
}

# The parent of process $1 (Linux 2.4 has /proc/PID/status too).
parent_of() {
    while read -r key value; do
        if [ "$key" = PPid: ]; then
            echo "$value"
            return
        fi
    done <"/proc/$1/status"
}

# Whether a process runs the card's launcher: /proc/PID/exe is its binary
# whatever the program did to its name, its environment or its parent.
launcher_alive() {
    for exe in /proc/[0-9]*/exe; do
        if [ "$exe" -ef "$dir/launcher" ]; then
            return 0
        fi
    done
    return 1
}

# Whether process $1 runs this script (ash reads a command line without its
# NULs). Where /proc tells nothing, that it is alive has to do.
is_wrapper() {
    kill -0 "$1" 2>/dev/null || return 1
    [ -e "/proc/$1/cmdline" ] || return 0
    line=
    { read -r line <"/proc/$1/cmdline"; } 2>/dev/null
    case $line in
    *gp2xmenu*) return 0 ;;
    esac
    return 1
}

# The PID in a lock (default: the boot's), a folder that mkdir makes atomically.
lock_owner() {
    owner=
    { read -r owner <"${1:-$lock}/pid"; } 2>/dev/null
    echo "$owner"
}

# Whether another boot runs a launcher. After a power cut the lock stays
# behind; its PID then runs something else, or nothing, or this script again.
another_boot() {
    owner=$(lock_owner)
    [ -n "$owner" ] && [ "$owner" != $$ ] && is_wrapper "$owner"
}

# Takes the boot's lock: status 1 while another boot holds it, 2 where the
# card takes none.
take_lock() {
    tries=0
    until mkdir "$lock" 2>/dev/null; do
        if [ ! -d "$lock" ]; then
            mkdir "$lock" 2>/dev/null && break
            [ -d "$lock" ] || return 2
        fi
        stale=$(lock_owner)
        if [ -z "$stale" ] && [ $tries -lt 3 ]; then
            # Its owner has just made it, or a power cut came before its PID.
            tries=$((tries + 1))
            sleep 1
            continue
        fi
        another_boot && return 1
        # Moved aside first: of two boots that find it stale, one clears it,
        # and the other puts back the fresh lock it took by mistake.
        rm -rf "$lock.$$"
        if mv "$lock" "$lock.$$" 2>/dev/null; then
            if [ "$(lock_owner "$lock.$$")" != "$stale" ]; then
                mv "$lock.$$" "$lock" 2>/dev/null
                return 1
            fi
            rm -rf "$lock.$$"
        elif [ -d "$lock" ] && [ "$(lock_owner)" = "$stale" ]; then
            return 2 # a locked card keeps its stale lock
        fi
    done
    if ! ( echo $$ >"$lock/pid" ) 2>/dev/null; then
        rm -rf "$lock"
        return 2
    fi
}

release_lock() {
    if [ "$(lock_owner)" = $$ ]; then
        rm -rf "$lock"
    fi
}

# Programs end with "cd /usr/gp2x; exec ./gp2xmenu". Under a launcher waiting
# in system() (its wrapper, LAUNCHER_WRAPPER, is further up), end: it takes over.
if [ -n "${LAUNCHER_WRAPPER:-}" ] && [ "$PPID" != "$LAUNCHER_WRAPPER" ]; then
    pid=$PPID
    while [ "$pid" -gt 1 ] 2>/dev/null; do
        if [ "$pid" = "$LAUNCHER_WRAPPER" ]; then
            exit 0
        fi
        pid=$(parent_of "$pid" 2>/dev/null)
    done
fi

# The card may still be mounting when the firmware starts the boot menu.
waited=0
while [ ! -d "$dir" ] && [ $waited -lt "${LAUNCHER_CARD_WAIT:-5}" ]; do
    sleep 1
    waited=$((waited + 1))
done

# The process the boot waits for and logs: the launcher handed it to the
# console's menu (SELECT), which ran a program. Else, whatever a program did
# to its environment, its parent or /proc: while a launcher runs, end.
if [ "$PPID" = "${LAUNCHER_WRAPPER:-}" ] || { [ "$PPID" = "$(lock_owner)" ] && is_wrapper "$PPID"; }; then
    handed=yes
elif launcher_alive || another_boot; then
    exit 0
fi

if [ -f "$dir/reset-lcd" ]; then
    rm -f "$gp2x/lcd.cfg"
    if [ ! -e "$gp2x/lcd.cfg" ]; then
        rm -f "$dir/reset-lcd"
    fi
    sync
fi

# A disable flag of any kind counts: a folder, a link, whatever a PC made.
if [ ! -f "$dir/launcher" ] || [ -e "$dir/disable" ] || [ -L "$dir/disable" ] || ! cd "$dir"; then
    run_console_menu "$@"
fi

if [ -n "${handed:-}" ]; then
    exec "$dir/launcher"
fi

# Of two boots at once, one runs the launcher and keeps the last boot's log.
# Without a lock, /proc alone tells; without either, a launcher may be
# waiting for this process: the console's menu, not a second launcher.
take_lock
case $? in
1) exit 0 ;;
2) [ -e "/proc/$$/exe" ] || run_console_menu "$@" ;;
esac
if [ -f "$log" ]; then
    mv -f "$log" "$log.old"
fi
# A locked or full card, or a folder in the log's place: run without a log.
if ( : >"$log" ) 2>/dev/null; then
    out=$log
else
    out=/dev/null
fi
# The log is copied in the background: a program that the launcher left
# running may hold its output for ever, and the console's menu must not wait.
{
    LAUNCHER_WRAPPER=$$
    export LAUNCHER_WRAPPER
    exec "$dir/launcher"
} 2>&1 | { keep_log <&3 3<&- >>"$out" & } 3<&0
release_lock
run_console_menu "$@"
