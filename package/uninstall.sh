#!/bin/sh
# Puts back the console's own boot menu exactly as it was before the launcher was installed.
# The card's shortcuts and the launcher's folder stay as they are.
# Promise: the console always reaches a menu; every way out starts the boot menu.

root=${LAUNCHER_ROOT:-}
gp2x=$root/usr/gp2x
gph=$gp2x/gp2xmenu.gph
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
    { echo "$*" >>"$card/launcher-install.log"; } 2>/dev/null
}

back_to_menu() {
    sync
    cd "$gp2x" && exec "$gp2x/gp2xmenu"
    exit "$1"
}

is_menu() {
    [ -f "$1" ] && ! grep -q "$marker" "$1"
}

# The install made gp2xmenu.gph if it said so and the file still holds the
# bytes of the menu it kept: anything else belongs to someone else.
gph_is_ours() {
    [ -f "$created" ] && cmp -s "$gph" "$backup/gp2xmenu"
}

from=
if [ ! -f "$gp2x/gp2xmenu" ] || grep -q "$marker" "$gp2x/gp2xmenu"; then
    # The install's copy on NAND kept the menu's mode, and a link stayed the
    # same link. Without the card's copy, gp2xmenu.gph is still the console's
    # menu: the install made it from the same bytes, or found it there.
    link=
    if gph_is_ours || { ! is_menu "$backup/gp2xmenu" && is_menu "$gph"; }; then
        from=$gph
        if [ -L "$gph" ]; then
            link=-d
        fi
    elif is_menu "$backup/gp2xmenu"; then
        from=$backup/gp2xmenu
    else
        say "Uninstall refused: no saved copy of the console's menu. Nothing was changed."
        back_to_menu 1
    fi
    # The card's file system keeps no mode: its copy gets the usual one.
    rm -f "$gp2x/.gp2xmenu.new"
    if ! cp -p $link "$from" "$gp2x/.gp2xmenu.new" ||
        { [ "$from" != "$gph" ] && ! chmod 755 "$gp2x/.gp2xmenu.new"; } ||
        ! mv -f "$gp2x/.gp2xmenu.new" "$gp2x/gp2xmenu"; then
        rm -f "$gp2x/.gp2xmenu.new"
        say "Uninstall failed: cannot write to $gp2x. The launcher is still installed."
        back_to_menu 1
    fi
fi

# gp2xmenu.gph goes only with the menu just put back from it: the wrapper of
# another program may have moved the console's menu there since.
kept=
if [ "$from" = "$gph" ] && gph_is_ours; then
    rm -f "$gph" && rm -f "$created"
else
    rm -f "$created"
    if [ -e "$gph" ] || [ -L "$gph" ]; then
        kept="Kept $gph: nothing shows that the install made it."
    fi
fi
rm -f "$gp2x/.gp2xmenu.new" "$gp2x/.gp2xmenu.gph.new"
say "Uninstalled: the console boots its own menu."
if [ -n "$kept" ]; then
    say "$kept"
fi
back_to_menu 0
