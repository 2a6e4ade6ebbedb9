#!/bin/sh
# Finds the card's programs (.gpe, .gpu) and writes a shortcut, with its picture, for each one that has none.
# Usage: sh launcher/find-programs [CARD_ROOT]   (default /mnt/sd; the shortcuts name /mnt/sd paths either way)
# Promise: it writes nothing but new files in shortcuts/, its log and its lock, never
# changes or removes a file that was there, never writes through a link, and never leaves
# a half-written shortcut: each file is written under a dot name, which the menu does not
# list, and then renamed. One finder runs at a time: another waits until it has ended.

LC_ALL=C
export LC_ALL
# Every file written with > is a new one: the shell refuses a name that is taken.
set -C
nl='
'
IFS=" 	$nl"

console=/mnt/sd
card=${1:-${LAUNCHER_ROOT:-}$console}
shortcuts=$card/shortcuts
log=$card/launcher/find-programs.log
lock=$card/launcher/find-programs.lock
mark='# Written by launcher/find-programs for '
log_max=65536
name_max=127        # the launcher's name field, less its terminating zero
capacity=128        # the launcher's catalogue
icon_max=1048576
depth_max=4
folders_max=2000
wait_max=120        # seconds to wait for another finder
# What may stand before and after a path that a shortcut runs, in the shell.
starts=' 	=;(&|'
ends=' 	;&|)<>'
ctl=$(printf '\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037\177')

# Every line goes to the output and to the log, which keeps its first log_max bytes.
logged=0
log_open=
say() {
    printf '%s\n' "$1"
    [ -n "$log_open" ] || return 0
    if [ $((logged + ${#1} + 12)) -gt $log_max ]; then
        printf '[log full]\n' >&9
        log_open=
    elif printf '%s\n' "$1" >&9; then
        logged=$((logged + ${#1} + 1))
    else
        log_open=
        status=1
        printf '%s\n' "cannot write $log: the card is full"
    fi
}

# shown: $1 with every control character as '?', fit for one line of the log.
show() {
    shown= rest=$1
    while :; do
        case $rest in
        *[$ctl]*)
            head=${rest%%[$ctl]*}
            shown=$shown$head?
            rest=${rest#"$head"?}
            ;;
        *) break ;;
        esac
    done
    shown=$shown$rest
}

# quoted: $1 in single quotes, each ' written as '\''; the shell takes it literally.
quote() {
    quoted= rest=$1
    while :; do
        case $rest in
        *\'*)
            quoted=$quoted${rest%%\'*}"'\\''"
            rest=${rest#*\'}
            ;;
        *) break ;;
        esac
    done
    quoted="'$quoted$rest'"
}

# The walk: no links, no dot names, depth_max folders deep, folders_max folders
# at most. Found programs go to `programs`, one card-relative path a line. The
# shell's patterns pick the programs and the folders out of each folder, so
# that the files among which they lie cost no command of their own.
programs=
folders=0
stopped=
walk() {
    for entry in "$1"/*.[gG][pP][eEuU]; do
        [ -f "$entry" ] && [ ! -L "$entry" ] || continue
        if [ "$2" = 0 ]; then
            case ${entry##*/} in launcher-*) continue ;; esac
        fi
        case $entry in
        *[$ctl]*)
            show "$console/${entry#"$card"/}"
            say "skipped $shown: its path holds a control character"
            skipped=$((skipped + 1))
            ;;
        *) programs=$programs${entry#"$card"/}$nl ;;
        esac
    done
    [ "$2" -lt $depth_max ] || return 0
    for entry in "$1"/*/; do
        entry=${entry%/}
        [ -d "$entry" ] && [ ! -L "$entry" ] || continue
        if [ "$2" = 0 ]; then
            case ${entry##*/} in launcher | shortcuts) continue ;; esac
        fi
        if [ $folders -ge $folders_max ]; then
            stopped="more than $folders_max folders"
            return 0
        fi
        folders=$((folders + 1))
        # NOTE: `entry` is not looked at after this call, which reuses it.
        walk "$entry" $(($2 + 1))
    done
}

# Whether process $1 is a program finder: with /proc, this shell running
# find-programs; without, that it is alive has to do.
is_finder() {
    if [ ! -d "/proc/$$" ]; then
        kill -0 "$1" 2>/dev/null
        return
    fi
    [ "/proc/$1/exe" -ef "/proc/$$/exe" ] || return 1
    line=
    { read -r line <"/proc/$1/cmdline"; } 2>/dev/null
    case $line in
    *find-programs.log* | *find-programs.lock*) return 1 ;;
    *find-programs*) return 0 ;;
    esac
    return 1
}

# Whether no finder started before this one runs: only the eldest clears a
# lock that a finder cut off left, so that two never clear each other's.
eldest() {
    [ -d "/proc/$$" ] || return 0
    for entry in /proc/[0-9]*; do
        if [ "${entry#/proc/}" -lt $$ ] && is_finder "${entry#/proc/}"; then
            return 1
        fi
    done
}

# Takes the lock, the file launcher/find-programs.lock that holds the finder's
# process number, once no other finder holds it. Status 1: the card takes no
# lock there; 2: another finder held it all the while.
take_lock() {
    waited=0
    while :; do
        if [ ! -e "$lock" ] && [ ! -L "$lock" ]; then
            ( echo $$ >"$lock" ) 2>/dev/null && return 0
            [ -e "$lock" ] || return 1
        fi
        # A link or a folder in its place: never written through, never removed.
        [ -f "$lock" ] && [ ! -L "$lock" ] || return 1
        owner=
        { read -r owner <"$lock"; } 2>/dev/null
        if [ -n "$owner" ] && [ "$owner" != $$ ] && is_finder "$owner"; then
            : # it runs
        elif [ -z "$owner" ] && [ $waited -lt 2 ]; then
            : # its finder has only just made it
        elif [ "$owner" = $$ ] || eldest; then
            rm -f "$lock" && continue
            return 1
        fi
        [ $waited != 0 ] || say "another finder runs: waiting until it has ended"
        [ $waited -lt $wait_max ] || return 2
        sleep 1
        waited=$((waited + 1))
    done
}

release_lock() {
    owner=
    { read -r owner <"$lock"; } 2>/dev/null
    if [ "$owner" = $$ ]; then
        rm -f "$lock"
    fi
}

# Whether $1 is a plain file or nothing at all: never a link, a folder or a
# FIFO, whose writing would leave the card or never end.
plain_or_none() {
    [ ! -L "$1" ] && { [ -f "$1" ] || [ ! -e "$1" ]; }
}

# room: makes room for a temporary file, $1. One that a finder cut off left
# goes; anything else there, a link or a folder, stays and takes the name.
room() {
    plain_or_none "$1" && { [ ! -e "$1" ] || { rm -f "$1" && [ ! -e "$1" ]; }; }
}

# taken: whether a name, or its icon's name, is in use in shortcuts/. An icon
# alone whose bytes are those of the program's picture $2 does not count: a
# finder cut off between its two renames left it.
taken() {
    if [ -e "$shortcuts/$1" ] || [ -L "$shortcuts/$1" ]; then
        return 0
    fi
    [ -e "$shortcuts/$1.img" ] || [ -L "$shortcuts/$1.img" ] || return 1
    [ -n "$2" ] && [ -f "$shortcuts/$1.img" ] && [ ! -L "$shortcuts/$1.img" ] &&
        cmp -s "$2" "$shortcuts/$1.img" && return 1
    return 0
}

# why: why the launcher cannot hold a name, or nothing.
unfit() {
    why=
    if [ ${#1} -gt $name_max ]; then
        why="is longer than $name_max bytes"
    fi
    case $1 in *.img) why="ends in .img, the launcher's name for pictures" ;; esac
}

# holds: whether a line of the shortcuts holds the path $1 whole: as the
# finder writes it, in quotes, or as a word of the shell. A longer path that
# starts with it does not count.
holds() {
    case $known_lines in *"$nl$mark$1$nl"*) return 0 ;; esac
    set -f
    IFS=$nl
    held=1
    for line in $known; do
        case $line in
        "$mark"*) ;;
        *"'$1'"* | *"\"$1\""* | "$1" | "$1"[$ends]* | *[$starts]"$1" | *[$starts]"$1"[$ends]*)
            held=0
            break
            ;;
        esac
    done
    IFS=" 	$nl"
    set +f
    return $held
}

# icon: the picture of $1/$2 that can go with its shortcut, or nothing. The
# launcher reads PNG, JPEG and BMP, told by their first bytes.
find_icon() {
    icon=
    for picture in "$1/$2".*; do
        [ "${picture%.*}" = "$1/$2" ] || continue
        case ${picture##*.} in
        [pP][nN][gG] | [bB][mM][pP] | [jJ][pP][gG] | [jJ][pP][eE][gG]) ;;
        *) continue ;;
        esac
        [ -f "$picture" ] && [ ! -L "$picture" ] || continue
        show "$console/${picture#"$card"/}"
        # Whether it has a byte past icon_max: dd seeks there and reads one at
        # most, and says how many ("0+0 records in" for none, after a line on
        # the short file from some dd).
        case $nl$(dd if="$picture" bs=1 skip=$icon_max count=1 2>&1 >/dev/null) in
        *"${nl}0+0 records in"*) ;;
        *)
            say "no icon from $shown: larger than 1 MiB"
            continue
            ;;
        esac
        magic=$(dd if="$picture" bs=8 count=1 2>/dev/null | od -b)
        # The first line, without its offset and the blanks after it (one or more).
        magic=${magic%%$nl*}
        magic=${magic#* }
        magic=${magic#"${magic%%[! ]*}"}
        case "$magic " in
        "211 120 116 107 015 012 032 012 "* | "377 330 377 "* | "102 115 "*)
            icon=$picture
            return
            ;;
        esac
        say "no icon from $shown: not a PNG, JPEG or BMP picture"
    done
}

# Writes shortcut $1 for program $2 (its console path), with icon $3 if any.
# Returns non-zero, having removed what it wrote, when the card takes no more.
write_shortcut() {
    file=$shortcuts/$1
    quote "${2%/*}"
    folder=$quoted
    quote "./${2##*/}"
    if ! printf '#!/bin/sh\n%s%s\ncd %s && exec %s\n' "$mark" "$2" "$folder" "$quoted" \
        >"$shortcuts/.$1.tmp"; then
        rm -f "$shortcuts/.$1.tmp"
        return 1
    fi
    if [ -n "$3" ]; then
        if ! cat "$3" >"$shortcuts/.$1.img.tmp" || ! mv -f "$shortcuts/.$1.img.tmp" "$file.img"; then
            rm -f "$shortcuts/.$1.tmp" "$shortcuts/.$1.img.tmp"
            return 1
        fi
    fi
    if ! mv -f "$shortcuts/.$1.tmp" "$file"; then
        rm -f "$shortcuts/.$1.tmp"
        [ -z "$3" ] || rm -f "$file.img"
        return 1
    fi
}

status=0
full=
skipped=0
added=0
named=0
left=0

if [ ! -d "$card" ]; then
    say "no card at $card"
    exit 1
fi
if [ -L "$card/launcher" ]; then
    say "$card/launcher is a link: nothing is written through it, and nothing is added"
    exit 1
fi
take_lock
case $? in
1)
    say "cannot write $lock: the card is locked or full, or has no launcher folder; nothing is added"
    exit 1
    ;;
2)
    say "another finder still runs after $wait_max seconds: nothing is added"
    exit 1
    ;;
esac
trap release_lock 0
if ! plain_or_none "$log"; then
    say "cannot write $log: it is not a plain file"
    status=1
elif (: >|"$log") 2>/dev/null; then
    # NOTE: a high descriptor: a low one may already be taken by whatever runs
    # the shell (qemu's log, in the benchmark), and would be overwritten.
    exec 9>>"$log"
    log_open=1
else
    say "cannot write $log: the card is locked or full"
    status=1
fi
say "Looking for programs on $card"
if [ -L "$shortcuts" ]; then
    say "$shortcuts is a link: nothing is written through it, and nothing is added"
    exit 1
fi
mkdir -p "$shortcuts" 2>/dev/null

walk "$card" 0
[ -z "$stopped" ] || say "stopped looking after $stopped: programs beyond are not listed"

# The launcher lists every entry but dot names and pictures: count them. The
# lines of the shortcuts that hold a program's path go to `known`.
count=0
set --
for entry in "$shortcuts"/*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case $entry in *.img) continue ;; esac
    count=$((count + 1))
    [ ! -f "$entry" ] || set -- "$@" "$entry"
done
known=
if [ -n "$programs" ] && [ $# -gt 0 ]; then
    set -f
    IFS=$nl
    known=$(for rel in $programs; do printf '%s\n' "$console/$rel"; done |
        grep -F -h -f - "$@" 2>/dev/null)
    found=$?
    IFS=" 	$nl"
    set +f
    # Without the shortcuts' contents, every run would add its programs again.
    if [ $found -gt 1 ]; then
        say "cannot read the shortcuts in $shortcuts (grep $found): nothing is added"
        exit 1
    fi
fi
known_lines=$nl$known$nl

set -f
IFS=$nl
for rel in $programs; do
    IFS=" 	$nl"
    set +f
    path=$console/$rel
    case $known in *"$path"*)
        if holds "$path"; then
            named=$((named + 1))
            continue
        fi
        ;;
    esac
    if [ $count -ge $capacity ] || [ -n "$full" ]; then
        left=$((left + 1))
        continue
    fi
    file=${rel##*/}
    stem=${file%.*}
    folder=${path%/*}
    name=$stem
    unfit "$name"
    if [ -n "$why" ]; then
        say "skipped $path: its name $why"
        skipped=$((skipped + 1))
        continue
    fi
    real=$card/$rel
    find_icon "${real%/*}" "$stem"
    if taken "$name" "$icon"; then
        name="$stem (${folder##*/})"
        unfit "$name"
        if [ -n "$why" ]; then
            say "skipped $path: \"$stem\" is taken, and \"$name\" $why"
            skipped=$((skipped + 1))
            continue
        elif taken "$name" "$icon"; then
            say "skipped $path: \"$stem\" and \"$name\" are both taken"
            skipped=$((skipped + 1))
            continue
        fi
    fi
    # What stands in the way of one shortcut is no reason to stop.
    if ! room "$shortcuts/.$name.tmp" || { [ -n "$icon" ] && ! room "$shortcuts/.$name.img.tmp"; }; then
        show "$shortcuts/.$name.tmp"
        say "skipped $path: $shown, or its picture's, is a link or a folder"
        skipped=$((skipped + 1))
        continue
    fi
    if write_shortcut "$name" "$path" "$icon"; then
        count=$((count + 1))
        added=$((added + 1))
        if [ -n "$icon" ]; then
            say "added \"$name\" for $path, with the icon ${icon##*/}"
        else
            say "added \"$name\" for $path"
        fi
    else
        say "cannot write in $shortcuts: the card is locked or full; \"$name\" for $path is not added"
        status=1
        full=1
        left=$((left + 1))
    fi
done
IFS=" 	$nl"
set +f

sync
if [ $count -ge $capacity ] && [ $left -gt 0 ]; then
    say "left out $left programs: the menu holds $capacity shortcuts"
elif [ $left -gt 0 ]; then
    say "left out $left programs"
fi
say "Done: $added added, $named already had a shortcut, $skipped skipped, $left left out."
[ $added = 0 ] || say "Press the stick, or X twice, on the menu to see the new shortcuts."
exit $status
