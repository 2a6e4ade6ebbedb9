#!/bin/sh
# gp2x-launcher boot wrapper: starts the launcher from the card, or the console's own menu.
# Installed as /usr/gp2x/gp2xmenu. The line above marks this file as ours:
# the installer reads it so that it never saves this wrapper as the console's menu.

root=${LAUNCHER_ROOT:-}
gp2x=$root/usr/gp2x
dir=$root/mnt/sd/launcher
log=$dir/launcher.log
log_max=65536

run_console_menu() {
    # Without its folder the menu may still start: better than no menu.
    cd "$gp2x" || echo "launcher: cannot enter $gp2x"
    if [ -x "$gp2x/gp2xmenu.gph" ]; then
        exec "$gp2x/gp2xmenu.gph"
    fi
    # The card keeps a second copy of the console's menu.
    if [ -x "$dir/backup/gp2xmenu" ]; then
        exec "$dir/backup/gp2xmenu"
    fi
    echo "launcher: no console menu at $gp2x/gp2xmenu.gph"
    exit 1
}

# Copies at most log_max bytes to the log, then keeps reading: the launcher
# must never die of a closed pipe while it runs.
keep_log() {
    kept=0
    while IFS= read -r line || [ -n "$line" ]; do
        kept=$((kept + ${#line} + 1))
        if [ $kept -gt $log_max ]; then
            echo "[log full]" >>"$log"
            cat >/dev/null
            return 0
        fi
        printf '%s\n' "$line" >>"$log"
    done
}

# The card may still be mounting when the firmware starts the boot menu.
waited=0
while [ ! -d "$dir" ] && [ $waited -lt "${LAUNCHER_CARD_WAIT:-5}" ]; do
    sleep 1
    waited=$((waited + 1))
done

if [ -f "$dir/reset-lcd" ]; then
    rm -f "$gp2x/lcd.cfg"
    if [ ! -e "$gp2x/lcd.cfg" ]; then
        rm -f "$dir/reset-lcd"
    fi
    sync
fi

if [ ! -f "$dir/launcher" ] || [ -f "$dir/disable" ] || ! cd "$dir"; then
    run_console_menu
fi

if [ -f "$log" ]; then
    mv -f "$log" "$log.old"
fi
: >"$log"
"$dir/launcher" 2>&1 | keep_log
run_console_menu
