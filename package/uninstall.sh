#!/bin/sh
# Puts back the console's own boot menu exactly as it was before the launcher was installed.
# The card's shortcuts and the launcher's folder stay as they are.
# Promise: the console always reaches a menu; every way out starts the boot
# menu, and nothing is written through a link.

root=${LAUNCHER_ROOT:-}
gp2x=$root/usr/gp2x
gph=$gp2x/gp2xmenu.gph
kept_link=$gp2x/gp2xmenu.link
case $0 in
*/*) card=${0%/*} ;;
*) card=. ;;
esac
card=$(cd "$card" && pwd)
backup=$card/launcher/backup
created=$backup/gp2xmenu.gph-created
install_log=$card/launcher-install.log
marker='^# gp2x-launcher boot wrapper'

# Whether $1 is a plain file or nothing at all: never a link, a folder or a
# FIFO, whose writing would leave the card or never end.
plain_or_none() {
    [ ! -L "$1" ] && { [ -f "$1" ] || [ ! -e "$1" ]; }
}

if ! plain_or_none "$install_log"; then
    echo "$install_log is not a plain file: nothing is written to it"
    install_log=/dev/null
fi

say() {
    echo "$*"
    { echo "$*" >>"$install_log"; } 2>/dev/null
}

back_to_menu() {
    sync
    cd "$gp2x" && exec "$gp2x/gp2xmenu"
    exit "$1"
}

is_menu() {
    [ -f "$1" ] && ! grep -q "$marker" "$1"
}

# The card's copy of the console's menu and the install's mark count only on
# the card: a link there leads elsewhere, maybe to the NAND.
on_card=yes
if [ -L "$card/launcher" ] || [ -L "$backup" ]; then
    say "$backup is a link: the copy and the mark there are not used."
    on_card=
fi

copy_is_menu() {
    [ -n "$on_card" ] && is_menu "$backup/gp2xmenu"
}

marked() {
    [ -n "$on_card" ] && [ -f "$created" ] && [ ! -L "$created" ]
}

unmark() {
    if marked; then
        rm -f "$created"
    fi
}

# The install made gp2xmenu.gph if it said so and the file still holds the
# bytes of the menu it kept: anything else belongs to someone else.
gph_is_ours() {
    marked && cmp -s "$gph" "$backup/gp2xmenu"
}

from=
if [ ! -f "$gp2x/gp2xmenu" ] || grep -q "$marker" "$gp2x/gp2xmenu"; then
    # The install's copy on NAND kept the menu's mode, and a link stayed the
    # same link. Without the card's copy, gp2xmenu.gph is still the console's
    # menu: the install made it from the same bytes, or found it there.
    link=
    if [ -L "$kept_link" ] && is_menu "$kept_link"; then
        from=$kept_link
        link=-d
    elif gph_is_ours || { ! copy_is_menu && is_menu "$gph"; }; then
        from=$gph
        if [ -L "$gph" ]; then
            link=-d
        fi
    elif copy_is_menu; then
        from=$backup/gp2xmenu
    else
        say "Uninstall refused: no saved copy of the console's menu. Nothing was changed."
        back_to_menu 1
    fi
    # The card's file system keeps no mode: its copy gets the usual one.
    rm -f "$gp2x/.gp2xmenu.new"
    if ! cp -p $link "$from" "$gp2x/.gp2xmenu.new" ||
        { [ "$from" = "$backup/gp2xmenu" ] && ! chmod 755 "$gp2x/.gp2xmenu.new"; } ||
        ! mv -f "$gp2x/.gp2xmenu.new" "$gp2x/gp2xmenu"; then
        rm -f "$gp2x/.gp2xmenu.new"
        say "Uninstall failed: cannot write to $gp2x. The launcher is still installed."
        back_to_menu 1
    fi
fi

# gp2xmenu.gph goes with the menu just put back from the install's copies, or
# where that menu is in place again as a file of its own (an install cut off
# before its end), never while the menu is a link to it. Anything else may
# start it: the wrapper of another program may have moved the console's menu
# there, so it stays, and so does the install's mark, with which a later
# install brings it up to date.
kept=
if gph_is_ours && { [ -L "$gph" ] || [ ! "$gp2x/gp2xmenu" -ef "$gph" ]; } &&
    { [ -n "$from" ] && [ "$from" != "$backup/gp2xmenu" ] || cmp -s "$gp2x/gp2xmenu" "$gph"; }; then
    rm -f "$gph" && unmark
elif gph_is_ours; then
    kept="Kept $gph: the install made it, but $gp2x/gp2xmenu is no longer its copy and may start it."
else
    unmark
    if [ -e "$gph" ] || [ -L "$gph" ]; then
        kept="Kept $gph: nothing shows that the install made it."
    fi
fi
# The install's copy of a link, never anything else of that name.
if [ -L "$kept_link" ]; then
    rm -f "$kept_link"
fi
rm -f "$gp2x/.gp2xmenu.new" "$gp2x/.gp2xmenu.gph.new" "$gp2x/.gp2xmenu.link.new"
say "Uninstalled: the console boots its own menu."
if [ -n "$kept" ]; then
    say "$kept"
fi
back_to_menu 0
