// Test stand-in for the card's launcher: it runs shortcuts with system() and
// hands over to the console's menu with execl, as the launcher does, so that
// the boot wrapper sees the same processes as on the console.
//
// It takes one command at a time from the FIFO named in COMMANDS:
//   "run NAME"  runs ROOT/mnt/sd/shortcuts/NAME with sh and waits for it
//   "select"    replaces itself with ROOT/usr/gp2x/gp2xmenu.gph, from ROOT/usr/gp2x
//   "quit"      ends with status 0 (so does a missing COMMANDS)
// and notes "launcher", "back" and "launcher-end" in ROOT/events.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const size_t PATH_BYTES = 4096;

char root[PATH_BYTES];

void note(const char *what)
{
    char path[PATH_BYTES + 16];
    snprintf(path, sizeof path, "%s/events", root);
    FILE *events = fopen(path, "a");
    if (events) {
        fprintf(events, "%s\n", what);
        fclose(events);
    }
}

// Each command comes with its own open of the FIFO: the writer's close ends it.
int next_command(const char *fifo, char *line, size_t size)
{
    FILE *commands = fopen(fifo, "r");
    if (!commands)
        return 0;
    int got = fgets(line, (int)size, commands) != NULL;
    fclose(commands);
    line[strcspn(line, "\n")] = '\0';
    return got;
}

} // namespace

int main()
{
    const char *rootVariable = getenv("LAUNCHER_ROOT");
    snprintf(root, sizeof root, "%s", rootVariable ? rootVariable : "");
    const char *fifo = getenv("COMMANDS");
    note("launcher");

    char line[256];
    while (fifo && next_command(fifo, line, sizeof line)) {
        if (strncmp(line, "run ", 4) == 0) {
            char command[PATH_BYTES + 300];
            snprintf(command, sizeof command, "sh \"%s/mnt/sd/shortcuts/%s\"", root, line + 4);
            if (system(command) == -1)
                perror("system");
            note("back");
        } else if (strcmp(line, "select") == 0) {
            char folder[PATH_BYTES + 16], menu[PATH_BYTES + 32];
            snprintf(folder, sizeof folder, "%s/usr/gp2x", root);
            snprintf(menu, sizeof menu, "%s/gp2xmenu.gph", folder);
            if (chdir(folder) != 0)
                perror(folder);
            execl(menu, menu, (char *)NULL);
            perror(menu);
        } else if (strcmp(line, "quit") == 0) {
            break;
        }
    }
    note("launcher-end");
    return 0;
}
