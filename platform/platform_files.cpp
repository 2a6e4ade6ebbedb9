// Opening files the launcher expects to be regular, the same in both builds.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int platform_open_regular(const char *path, int flags)
{
    // NOTE: without O_NONBLOCK, opening a FIFO waits for a writer for ever.
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0)
        return -1;
    struct stat info;
    int fileFlags = fcntl(fd, F_GETFL);
    // FD_CLOEXEC rather than O_CLOEXEC: the console's kernel and C library lack it.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fileFlags < 0 ||
        fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
