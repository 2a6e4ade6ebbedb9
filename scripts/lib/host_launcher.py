"""The launcher of a PC build, for the tools that run it on the machine itself with a
sandbox root (LAUNCHER_ROOT). A console build is refused: it maps the machine's own
/dev/mem and reads the console's fixed paths, so it runs only on the console's paths
that lib/console.py stands up in private namespaces."""
import os


class ConsoleBuild(RuntimeError):
    pass


def platform_of(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("LAUNCHER_PLATFORM:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def host_launcher(path):
    """`path` (a launcher binary) if it is the PC platform's; ConsoleBuild otherwise.
    Only the PC platform reads LAUNCHER_ROOT, whatever its build's cache says."""
    with open(path, "rb") as f:
        reads_root = b"LAUNCHER_ROOT" in f.read()
    if platform_of(os.path.dirname(os.path.abspath(path))) == "gp2x" or not reads_root:
        raise ConsoleBuild("%s is a console build: it runs only on the console's paths in "
                           "a private namespace (lib/console.py), never on this machine's"
                           % path)
    return path
