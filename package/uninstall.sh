#!/bin/sh
# Puts back the console's own boot menu exactly as it was before the launcher was installed.
# The card's shortcuts and the launcher's folder stay as they are.

root=${LAUNCHER_ROOT:-}
gp2x=$root/usr/gp2x
case $0 in
*/*) card=${0%/*} ;;
*) card=. ;;
esac
card=$(cd "$card" && pwd)
backup=$card/launcher/backup
created=$backup/gp2xmenu.gph-created
marker='^# gp2x-launcher boot wrapper'

say() {
    echo "$*"
    echo "$*" >>"$card/launcher-install.log"
}

back_to_menu() {
    sync
    cd "$gp2x" && exec "$gp2x/gp2xmenu"
    exit "$1"
}

if [ ! -f "$gp2x/gp2xmenu" ] || grep -q "$marker" "$gp2x/gp2xmenu"; then
    # gp2xmenu.gph made by the installer is a copy that kept its mode; the
    # card's copy may have lost it on the card's file system.
    if [ -f "$created" ] && [ -f "$gp2x/gp2xmenu.gph" ]; then
        saved=$gp2x/gp2xmenu.gph
    elif [ -f "$backup/gp2xmenu" ] && ! grep -q "$marker" "$backup/gp2xmenu"; then
        saved=$backup/gp2xmenu
    else
        say "Uninstall refused: no saved copy of the console's menu. Nothing was changed."
        back_to_menu 1
    fi
    if ! cp -p "$saved" "$gp2x/.gp2xmenu.new" || ! chmod 755 "$gp2x/.gp2xmenu.new" ||
        ! mv -f "$gp2x/.gp2xmenu.new" "$gp2x/gp2xmenu"; then
        rm -f "$gp2x/.gp2xmenu.new"
        say "Uninstall failed: cannot write to $gp2x. The launcher is still installed."
        back_to_menu 1
    fi
fi

# Also finishes an install or uninstall that was cut off.
if [ -f "$created" ] && [ -f "$gp2x/gp2xmenu" ]; then
    rm -f "$gp2x/gp2xmenu.gph" && rm -f "$created"
fi
rm -f "$gp2x/.gp2xmenu.new" "$gp2x/.gp2xmenu.gph.new"
say "Uninstalled: the console boots its own menu."
back_to_menu 0
