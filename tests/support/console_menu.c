/* A stand-in for the console's own menu program: says how it was started. */
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    char dir[PATH_MAX];
    if (!getcwd(dir, sizeof dir))
        dir[0] = '\0';
    printf("console menu: argument 0 \"%s\", %d more, in %s\n", argc > 0 ? argv[0] : "(none)",
           argc > 0 ? argc - 1 : 0, dir);
    return 0;
}
