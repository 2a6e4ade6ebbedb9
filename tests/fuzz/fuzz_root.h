// Shared by the fuzz targets: a sandbox root of their own, and small file helpers.
#ifndef LAUNCHER_FUZZ_ROOT_H
#define LAUNCHER_FUZZ_ROOT_H

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace fuzz {

inline std::string &root()
{
    static std::string dir;
    return dir;
}

inline void remove_root()
{
    if (!root().empty())
        (void)!system(("rm -rf '" + root() + "'").c_str());
}

// A fresh root, removed at exit; LAUNCHER_ROOT points at it. In memory where
// there is a tmpfs: a disk file system makes every rewrite of a file wait.
inline void make_root()
{
    char pattern[] = "/dev/shm/launcher-fuzz-XXXXXX";
    char fallback[] = "/tmp/launcher-fuzz-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made)
        made = mkdtemp(fallback);
    if (!made)
        abort();
    root() = made;
    setenv("LAUNCHER_ROOT", made, 1);
    atexit(remove_root);
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A broken rule: libFuzzer keeps the input that shows it.
inline void fail(const char *what)
{
    fprintf(stderr, "fuzz: %s\n", what);
    abort();
}

} // namespace fuzz

#endif
