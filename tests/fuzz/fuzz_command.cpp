// Fuzzes the launch command builder: the shell gets the path back as one
// word, and a buffer one byte short is refused with an empty string.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_root.h"
#include "launcher/launch.h"

namespace {

const char SPECIALS[] = "\"\\$`";

// The word the shell reads from the command, as double quotes treat it.
bool unescape(const char *command, std::string *word)
{
    const char prefix[] = "sh \"";
    size_t length = strlen(command);
    if (strncmp(command, prefix, sizeof prefix - 1) != 0 || length < sizeof prefix ||
        command[length - 1] != '"')
        return false;
    word->clear();
    for (size_t i = sizeof prefix - 1; i < length - 1; ++i) {
        char c = command[i];
        if (c == '\\') {
            if (i + 1 >= length - 1 || !strchr(SPECIALS, command[i + 1]))
                return false;
            c = command[++i];
        } else if (strchr(SPECIALS, c)) {
            return false;
        }
        *word += c;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path((const char *)data, strnlen((const char *)data, size));
    // Exact-size heap buffers, so that a write past the end is caught.
    size_t roomy = 2 * path.size() + 8;
    char *out = (char *)malloc(roomy);
    if (!launcher_build_command(out, roomy, path.c_str()))
        fuzz::fail("a buffer large enough was refused");
    std::string word;
    if (!unescape(out, &word) || word != path)
        fuzz::fail("the shell would not read the path back");
    const size_t needed = strlen(out) + 1;
    free(out);

    out = (char *)malloc(needed);
    if (!launcher_build_command(out, needed, path.c_str()) || strlen(out) + 1 != needed)
        fuzz::fail("the exact size was refused");
    free(out);
    out = (char *)malloc(needed - 1);
    if (launcher_build_command(out, needed - 1, path.c_str()) || out[0] != '\0')
        fuzz::fail("a buffer one byte short was not refused with an empty string");
    free(out);
    return 0;
}
