#!/bin/sh
# The menu's entry for the program finder, which writes a shortcut for each program on the card.
# The menu comes back when it ends; a press of the stick then shows the new shortcuts.
sh "${LAUNCHER_ROOT:-}/mnt/sd/launcher/find-programs"
