#!/bin/sh
# Forgets the saved LCD timing prescaler, so the next start uses the default timing.
# Promise: the console always reaches a menu; it ends by starting the boot menu.

root=${LAUNCHER_ROOT:-}
gp2x=$root/usr/gp2x

rm -f "$gp2x/lcd.cfg"
sync
if [ -e "$gp2x/lcd.cfg" ]; then
    echo "Cannot remove $gp2x/lcd.cfg"
else
    echo "The LCD timing is back to its default."
fi
cd "$gp2x" && exec "$gp2x/gp2xmenu"
