#!/bin/sh
# Installs the launcher from this card as the console's boot menu, keeping the console's own menu.
# Promise: the console always reaches a menu. Every file is written under a
# temporary name and renamed into place, /usr/gp2x/gp2xmenu is replaced last,
# and every way out starts the boot menu, so an install cut off at any point,
# or on a locked or full card, still boots a menu.

root=${LAUNCHER_ROOT:-}
gp2x=$root/usr/gp2x
case $0 in
*/*) card=${0%/*} ;;
*) card=. ;;
esac
card=$(cd "$card" && pwd)
dir=$card/launcher
backup=$dir/backup
created=$backup/gp2xmenu.gph-created
marker='^# gp2x-launcher boot wrapper'
marked=

say() {
    echo "$*"
    { echo "$*" >>"$card/launcher-install.log"; } 2>/dev/null
}

back_to_menu() {
    sync
    cd "$gp2x" && exec "$gp2x/gp2xmenu"
    exit "$1"
}

refuse() {
    say "Install refused: $*. Nothing was changed."
    back_to_menu 1
}

fail() {
    rm -f "$gp2x/.gp2xmenu.new" "$gp2x/.gp2xmenu.gph.new" "$backup/.gp2xmenu.new"
    # What this run made and marked goes, or stays marked for the uninstaller.
    if [ -n "$marked" ] && rm -f "$gp2x/gp2xmenu.gph"; then
        rm -f "$created"
    fi
    say "Install failed: $*. The console still boots its own menu."
    back_to_menu 1
}

# copy_into_place FROM TO [CP OPTION]: the copy appears at TO whole, or not at all.
copy_into_place() {
    tmp=${2%/*}/.${2##*/}.new
    rm -f "$tmp"
    cp -p $3 "$1" "$tmp" && mv -f "$tmp" "$2"
}

# Which build this card holds, for the log an owner sends back.
version=$(cat "$dir/VERSION" 2>/dev/null)
say "Launcher version: ${version:-unknown}"

for file in launcher boot-menu background.img icon.img warning.img font.ttf; do
    if [ ! -s "$dir/$file" ]; then
        refuse "$dir/$file is missing from the card"
    fi
done
# The boot script looks for the launcher on the card at /mnt/sd only.
if [ "$(cd "$root/mnt/sd" 2>/dev/null && pwd)" != "$card" ]; then
    refuse "this card is not the one at $root/mnt/sd"
fi
if [ ! -f "$gp2x/gp2xmenu" ]; then
    refuse "the console's menu $gp2x/gp2xmenu is missing"
fi
if grep -q "$marker" "$gp2x/gp2xmenu"; then
    if [ ! -f "$gp2x/gp2xmenu.gph" ]; then
        refuse "the console's menu $gp2x/gp2xmenu.gph is missing (launcher-uninstall.gpe puts it back)"
    fi
else
    # Not our wrapper: this is the console's current menu, maybe newer than
    # the one an earlier install kept (a firmware update), and the one to keep.
    mkdir -p "$backup" || fail "cannot write to the card"
    # On NAND the copy keeps the menu's mode, and a link stays the same link.
    link=
    if [ -L "$gp2x/gp2xmenu" ]; then
        link=-d
    fi
    # Our own copy follows the menu; one that some other program made stays.
    if [ -f "$created" ] && cmp -s "$gp2x/gp2xmenu.gph" "$backup/gp2xmenu"; then
        copy_into_place "$gp2x/gp2xmenu" "$gp2x/gp2xmenu.gph" $link || fail "cannot copy $gp2x/gp2xmenu"
    fi
    # The file we replace, kept byte for byte for the uninstaller.
    copy_into_place "$gp2x/gp2xmenu" "$backup/gp2xmenu" ||
        fail "cannot copy the console's menu to the card"
    if [ ! -e "$gp2x/gp2xmenu.gph" ] && [ ! -L "$gp2x/gp2xmenu.gph" ]; then
        # Tells the uninstaller that gp2xmenu.gph is ours to remove.
        ( : >"$created" ) 2>/dev/null || fail "cannot write to the card"
        marked=yes
        copy_into_place "$gp2x/gp2xmenu" "$gp2x/gp2xmenu.gph" $link || fail "cannot copy $gp2x/gp2xmenu"
    fi
fi

cp "$dir/boot-menu" "$gp2x/.gp2xmenu.new" || fail "cannot write to $gp2x"
chmod 755 "$gp2x/.gp2xmenu.new" || fail "cannot write to $gp2x"
mv -f "$gp2x/.gp2xmenu.new" "$gp2x/gp2xmenu" || fail "cannot write to $gp2x"
say "Installed: the launcher starts at boot. launcher-uninstall.gpe undoes it."
back_to_menu 0
