#!/bin/sh
# gp2x-launcher boot wrapper: starts the launcher from the card, or the console's own menu.
# Installed as /usr/gp2x/gp2xmenu. The line above marks this file as ours:
# the installer reads it so that it never saves this wrapper as the console's menu.
# Promise: whatever fails (no card, a locked or full card, a launcher that
# ends, a lock or a process number left by a power cut, links on the card),
# the console reaches a menu, and only one launcher ever runs, whatever a
# program does to its environment, its parent or /proc.

root=${LAUNCHER_ROOT:-}
gp2x=$root/usr/gp2x
dir=$root/mnt/sd/launcher
log=$dir/launcher.log
lock=$dir/boot.lock
log_max=65536
handed=
proc=
if [ -d "/proc/$$" ]; then
    proc=yes
fi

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

# Whether $1 is a plain file or nothing at all: never a link, a folder or a
# FIFO, whose writing would leave the card or never end.
plain_or_none() {
    [ ! -L "$1" ] && { [ -f "$1" ] || [ ! -e "$1" ]; }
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

# Whether process $1 is another boot past its card checks: this shell, in the
# card's launcher folder, running gp2xmenu. The console's menu (gp2xmenu.gph)
# runs in /usr/gp2x, and a program the launcher started runs no gp2xmenu.
is_boot() {
    [ "$1" != $$ ] && [ "/proc/$1/exe" -ef "/proc/$$/exe" ] && [ "/proc/$1/cwd" -ef "$dir" ] ||
        return 1
    line=
    { read -r line <"/proc/$1/cmdline"; } 2>/dev/null
    case $line in
    *gp2xmenu.gph*) return 1 ;;
    *gp2xmenu*) return 0 ;;
    esac
    return 1
}

# Of boots at once, the one with the lowest process number runs the launcher.
# A boot stays in the launcher's folder from here until its launcher has
# ended, so a later one sees it; one that sees a boot above its own number
# waits until that one has ended or started its launcher, for it may not have
# seen this one. Status 1: another runs the launcher; 2: waited in vain.
elect() {
    waited=0
    while ! launcher_alive; do
        above=
        for entry in /proc/[0-9]*; do
            if is_boot "${entry#/proc/}"; then
                [ "${entry#/proc/}" -gt $$ ] || return 1
                above=yes
            fi
        done
        [ -n "$above" ] || return 0
        [ $waited -lt 5 ] || return 2
        sleep 1
        waited=$((waited + 1))
    done
    return 1
}

# The PID in the boot's lock: the folder launcher/boot.lock, which tells a
# boot that cannot see /proc that a launcher runs.
lock_owner() {
    owner=
    { read -r owner <"$lock/pid"; } 2>/dev/null
    echo "$owner"
}

# Where /proc tells nothing, only the lock does, and a lock left by a power
# cut holds a number that some process may have again: unless this process
# descends from that boot's launcher, the console's menu rather than a second
# launcher. Status 1: a launcher runs; 2: perhaps one does.
lock_held() {
    owner=$(lock_owner)
    [ -n "$owner" ] && [ "$owner" != $$ ] && kill -0 "$owner" 2>/dev/null || return 0
    [ "$owner" = "${LAUNCHER_WRAPPER:-}" ] && return 1
    return 2
}

# Puts this boot's number in the lock, in place of one a power cut left. Only
# a folder that is no link is the boot's to remove.
take_lock() {
    if [ -d "$lock" ] && [ ! -L "$lock" ]; then
        rm -rf "$lock"
    fi
    [ ! -L "$dir" ] && mkdir "$lock" 2>/dev/null && ( set -C && echo $$ >"$lock/pid" ) 2>/dev/null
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
if [ "$PPID" = "${LAUNCHER_WRAPPER:-}" ]; then
    handed=yes
elif [ -n "$proc" ]; then
    if is_boot "$PPID"; then
        handed=yes
    elif launcher_alive; then
        exit 0
    fi
elif [ "$PPID" = "$(lock_owner)" ] && kill -0 "$PPID" 2>/dev/null; then
    handed=yes
else
    lock_held
    case $? in
    1) exit 0 ;;
    2) run_console_menu "$@" ;;
    esac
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

if [ -n "$handed" ]; then
    exec "$dir/launcher"
fi

# Of two boots at once, one runs the launcher and keeps the last boot's log.
# Without /proc, the lock alone tells; without either, a launcher may be
# waiting for this process: the console's menu, not a second launcher.
if [ -n "$proc" ]; then
    elect
    case $? in
    1) exit 0 ;;
    2) run_console_menu "$@" ;;
    esac
    take_lock
elif ! take_lock; then
    run_console_menu "$@"
fi

# A locked or full card, a folder or a link in the log's place, or in that
# of the last one: run without a log, keeping the last one.
out=/dev/null
if [ -L "$dir" ]; then
    echo "launcher: $dir is a link: no log is written through it"
elif ! plain_or_none "$log" || ! plain_or_none "$log.old"; then
    echo "launcher: $log or $log.old is not a plain file: the launcher runs without a log"
elif { [ ! -f "$log" ] || mv -f "$log" "$log.old"; } && ( set -C && : >"$log" ) 2>/dev/null; then
    out=$log
fi
# The log is copied in the background: a program that the launcher left
# running may hold its output for ever, and the console's menu must not wait.
# The copy leaves the launcher's folder, where only boots stay.
{
    LAUNCHER_WRAPPER=$$
    export LAUNCHER_WRAPPER
    exec "$dir/launcher"
} 2>&1 | { cd / && keep_log <&3 3<&- >>"$out" & } 3<&0
release_lock
run_console_menu "$@"
