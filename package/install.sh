#!/bin/sh
# Installs the launcher from this card as the console's boot menu, keeping the console's own menu.
# Promise: the console always reaches a menu. Every file is written under a
# temporary name and renamed into place, /usr/gp2x/gp2xmenu is replaced last,
# nothing is written through a link, and every way out starts the boot menu,
# so an install cut off at any point, or on a locked or full card, still
# boots a menu. Installed, it runs the program finder, so that the first menu
# already lists the card's programs.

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
kept_link=$gp2x/gp2xmenu.link
install_log=$card/launcher-install.log
marker='^# gp2x-launcher boot wrapper'
marked=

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

refuse() {
    say "Install refused: $*. Nothing was changed."
    back_to_menu 1
}

fail() {
    rm -f "$gp2x/.gp2xmenu.new" "$gp2x/.gp2xmenu.gph.new" "$gp2x/.gp2xmenu.link.new" "$backup/.gp2xmenu.new"
    # What this run made and marked goes, or stays marked for the uninstaller.
    if [ -n "$marked" ] && rm -f "$gp2x/gp2xmenu.gph"; then
        rm -f "$created"
    fi
    say "Install failed: $*. The console still boots its own menu."
    back_to_menu 1
}

# copy_into_place FROM TO [CP OPTION]: the copy appears at TO whole, or not at
# all, and never lands in a folder that a link or a folder at TO leads to.
copy_into_place() {
    tmp=${2%/*}/.${2##*/}.new
    rm -f "$tmp"
    [ ! -e "$tmp" ] && [ ! -L "$tmp" ] && [ ! -d "$2" ] && cp -p $3 "$1" "$tmp" && mv -f "$tmp" "$2"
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
# What the install writes on the card must stay on the card.
for file in "$dir" "$backup"; do
    if [ -L "$file" ]; then
        refuse "$file is a link"
    fi
done
for file in "$created" "$backup/gp2xmenu"; do
    if ! plain_or_none "$file"; then
        refuse "$file is not a plain file"
    fi
done
if [ -e "$kept_link" ] && [ ! -L "$kept_link" ]; then
    refuse "$kept_link is in the way: it is no link"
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
        # Kept as it is, for the uninstaller: the card holds no links.
        copy_into_place "$gp2x/gp2xmenu" "$kept_link" -d || fail "cannot copy $gp2x/gp2xmenu"
    elif [ -L "$kept_link" ]; then
        rm -f "$kept_link"
    fi
    # Our own copy follows the menu; one that some other program made stays,
    # and so does ours where the menu is gp2xmenu.gph itself or starts it (a
    # wrapper that another program put there): a copy would start itself.
    if [ -f "$created" ] && cmp -s "$gp2x/gp2xmenu.gph" "$backup/gp2xmenu" &&
        [ ! "$gp2x/gp2xmenu" -ef "$gp2x/gp2xmenu.gph" ] && ! grep -q 'gp2xmenu\.gph' "$gp2x/gp2xmenu"; then
        copy_into_place "$gp2x/gp2xmenu" "$gp2x/gp2xmenu.gph" $link || fail "cannot copy $gp2x/gp2xmenu"
    fi
    # The file we replace, kept byte for byte for the uninstaller.
    copy_into_place "$gp2x/gp2xmenu" "$backup/gp2xmenu" ||
        fail "cannot copy the console's menu to the card"
    if [ ! -e "$gp2x/gp2xmenu.gph" ] && [ ! -L "$gp2x/gp2xmenu.gph" ]; then
        # Tells the uninstaller that gp2xmenu.gph is ours to remove.
        [ -f "$created" ] || ( set -C && : >"$created" ) 2>/dev/null || fail "cannot write to the card"
        marked=yes
        copy_into_place "$gp2x/gp2xmenu" "$gp2x/gp2xmenu.gph" $link || fail "cannot copy $gp2x/gp2xmenu"
    fi
fi

rm -f "$gp2x/.gp2xmenu.new"
cp "$dir/boot-menu" "$gp2x/.gp2xmenu.new" || fail "cannot write to $gp2x"
chmod 755 "$gp2x/.gp2xmenu.new" || fail "cannot write to $gp2x"
mv -f "$gp2x/.gp2xmenu.new" "$gp2x/gp2xmenu" || fail "cannot write to $gp2x"
say "Installed: the launcher starts at boot. launcher-uninstall.gpe undoes it."

# The first menu lists the card's programs. The finder waits for one that
# another script started, and never ends the install.
sh "$dir/find-programs"
found=$?
summary=
if [ -f "$dir/find-programs.log" ]; then
    summary=$(grep '^Done: ' "$dir/find-programs.log")
fi
say "Program finder: ${summary:-ended with status $found, see launcher/find-programs.log}"
back_to_menu 0
