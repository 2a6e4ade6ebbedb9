// Fuzzes the decoding of PNG pictures on the pass that checks their work
// against SDL_image after the same checks: every file loads, or fails to
// load, as it did when SDL_image decoded every PNG, and what loads is the
// same picture; a plain picture decoded for the launcher's own files, whose
// work is not bounded, is SDL_image's too. An input whose first byte is odd
// has the CRCs of its chunks made right, so that its changes reach past them.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <SDL.h>
#include <zlib.h>

#include "fuzz_root.h"
#include "screen/assets.h"
#include "screen/image_header.h"
#include "screen/screen.h"
#include "support/library_png.h"

namespace {

uint32_t big_endian(const std::string &bytes, size_t at)
{
    return (uint32_t)(uint8_t)bytes[at] << 24 | (uint32_t)(uint8_t)bytes[at + 1] << 16 |
           (uint32_t)(uint8_t)bytes[at + 2] << 8 | (uint8_t)bytes[at + 3];
}

// Writes each whole chunk's CRC over its type and data.
void fix_crcs(std::string &bytes)
{
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = big_endian(bytes, at);
        if (length > bytes.size() - at - 12)
            return;
        const uint32_t crc =
            crc32(0, (const Bytef *)bytes.data() + at + 4, (uInt)length + 4) & 0xFFFFFFFFu;
        for (int i = 0; i < 4; ++i)
            bytes[at + 8 + length + i] = (char)(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

void compare(SDL_Surface *got, SDL_Surface *expected)
{
    const std::string difference = library_png::difference(got, expected);
    SDL_FreeSurface(got);
    SDL_FreeSurface(expected);
    if (!difference.empty())
        fuzz::fail(difference.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::make_root();
    // The progress lines would drown libFuzzer's own.
    if (!freopen("/dev/null", "w", stdout))
        abort();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) < 0 || !(screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE)))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::string bytes((const char *)data + 1, size - 1);
    if (data[0] & 1)
        fix_crcs(bytes);
    const std::string path = fuzz::root() + "/p.img";
    fuzz::write_file(path, bytes);

    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        abort();
    ImageHeader header;
    // Other formats have their own decoders; the screen's size keeps the
    // unbounded read's pictures small.
    if (!image_read_header(file, &header) || header.format != IMAGE_PNG || header.width > 320 ||
        header.height > 240) {
        fclose(file);
        return 0;
    }
    SDL_Surface *plain = NULL;
    if (image_check_and_decode(file, &header, NULL, &plain) == IMAGE_DECODED) {
        SDL_SetColorKey(plain, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0xFF00FF);
        compare(plain, library_png::decode(path, false));
    } else if (plain) {
        fuzz::fail("a picture that was not decoded");
    }
    fclose(file);

    ImageBounds bounds = {320, 240, 64u << 20, 1u << 30};
    compare(image_try_load_fd(path.c_str(), open(path.c_str(), O_RDONLY), 0xFF00FF, &bounds),
            library_png::decode(path, true));
    return 0;
}
