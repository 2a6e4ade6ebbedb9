// Checks that the rest of a picture file's structure, past its header, asks
// its decoder no more work than an honest picture of its size would, and
// spends that work from what a batch of pictures has left. A plain PNG is
// decoded on that same read.
#include "screen/image_header.h"

#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <zlib.h>

#include "screen/image_read.h"
#include "screen/plain_png.h"

namespace {

// Room for what honest files carry besides their pixels: colour profiles,
// text, EXIF thumbnails.
const long FILE_SLACK_BYTES = 64 * 1024;
// The most an honest file takes for each pixel: 16-bit RGBA PNG that does not
// compress, or a JPEG of noise at full quality.
const long FILE_BYTES_PER_PIXEL = 8;

// PNG: chunks up to the end of the pixel data. Each costs libpng a little
// even when empty; honest encoders write a few dozen at most.
const int PNG_MAX_CHUNKS = 256;
// Deflate blocks of the pixel data, past the first 64: one for every 64
// bytes of its rows, and four for each row. zlib at its smallest memory level
// ends a block every 127 codes, each of a byte or more, and a flush ends two
// (interlaced: at each row of the seven passes, under twice the rows).
const double PNG_ROW_BYTES_PER_BLOCK = 64;
const double PNG_BLOCKS_PER_ROW = 4;
// Work for each deflate block: building the codes of an empty dynamic block
// costs the inflater about as much as a kilobyte of output.
const double PNG_WORK_PER_BLOCK = 1024;
// Compressed text and colour profiles, for all such chunks of a file: what
// they inflate to (a small deflate stream can inflate a thousandfold), and
// their deflate blocks, each of which costs the inflater even when empty.
const uLong PNG_MAX_INFLATED_METADATA = 64 * 1024;
const int PNG_MAX_METADATA_BLOCKS = 32;
// libpng warns of a chunk larger than this, and older versions refuse it.
const uint32_t PNG_MAX_CHUNK_BYTES = 8000000;

// JPEG: segments and scans. Each scan is a pass over every block of the
// picture, however few bytes it takes; honest progressive files have about ten.
const int JPEG_MAX_SEGMENTS = 128;
const int JPEG_MAX_SCANS = 32;

// Takes `amount` off the work left to a batch of pictures (none: unbounded);
// 0 when it is more than is left, which is then all spent, as far as the
// read got.
int spend_work(size_t *left, double amount)
{
    if (!left)
        return 1;
    if (amount > (double)*left) {
        *left = 0;
        return 0;
    }
    *left -= (size_t)amount;
    return 1;
}

// --- PNG ---

// What the compressed streams of a kind may still inflate to, and in how
// many deflate blocks.
struct InflateAllowance {
    uLong bytes;
    int blocks;
};

// Where a PNG's pixel data goes while its work is checked: the decoder of
// plain pictures, with the CRC of the chunk read so far.
struct PixelSink {
    PlainPng *plain;
    uLong crc;
    int ended; // the stream reached its end
};

// Whether zlib refuses a stream that reaches back further than its header's
// window depends on how much it is asked to inflate at a time, and libpng
// asks for a row: a plain picture's stream says the largest window, or is no
// longer than the window it says.
void check_window(PixelSink *sink, unsigned char cmf)
{
    int bits = cmf >> 4;
    if (bits < 7 && !plain_png_rows_fit(sink->plain, 1UL << (bits + 8)))
        plain_png_refuse(sink->plain);
}

// Reads `length` bytes into the sink's CRC; 0 when the file ends first.
int read_through(FILE *file, uint32_t length, PixelSink *sink)
{
    unsigned char in[4096];
    while (length > 0) {
        size_t piece = length < sizeof in ? length : sizeof in;
        if (!image_read_bytes(file, in, piece))
            return 0;
        sink->crc = crc32(sink->crc, in, (uInt)piece);
        length -= (uint32_t)piece;
    }
    return 1;
}

// Feeds `length` bytes of the file to the inflater and skips what follows the
// end of its stream; 0 when the data is broken or overspends the allowance or
// the work left. With a sink, the inflated bytes go to its decoder.
int inflate_from(FILE *file, uint32_t length, z_stream *stream, InflateAllowance *left,
                 size_t *work, PixelSink *sink)
{
    unsigned char in[4096];
    unsigned char out[4096];
    while (length > 0) {
        size_t piece = length < sizeof in ? length : sizeof in;
        if (!image_read_bytes(file, in, piece))
            return 0;
        length -= (uint32_t)piece;
        if (sink && sink->plain->plain) {
            if (stream->total_in == 0)
                check_window(sink, in[0]);
            sink->crc = crc32(sink->crc, in, (uInt)piece);
        }
        stream->next_in = in;
        stream->avail_in = (uInt)piece;
        int status;
        do {
            stream->next_out = out;
            stream->avail_out = sizeof out;
            // Z_BLOCK stops at the end of each block, so that they are counted.
            status = inflate(stream, Z_BLOCK);
            uLong produced = sizeof out - stream->avail_out;
            int blockEnd = (stream->data_type & 128) != 0;
            if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) ||
                produced > left->bytes || (blockEnd && --left->blocks < 0) ||
                !spend_work(work, produced + (blockEnd ? PNG_WORK_PER_BLOCK : 0)))
                return 0;
            left->bytes -= produced;
            if (sink)
                plain_png_take(sink->plain, out, produced);
        } while ((stream->avail_in > 0 || stream->avail_out == 0) && status == Z_OK);
        if (status == Z_STREAM_END) {
            if (!sink)
                return image_skip_bytes(file, length);
            sink->ended = 1;
            return sink->plain->plain ? read_through(file, length, sink)
                                      : image_skip_bytes(file, length);
        }
    }
    return 1;
}

// Reads a chunk's data up to and including its next zero byte; 0 if none.
int skip_string(FILE *file, uint32_t *left)
{
    int c;
    do {
        if (*left == 0 || (c = getc(file)) == EOF)
            return 0;
        --*left;
    } while (c != 0);
    return 1;
}

// Inflates the compressed part of a text or colour profile chunk, within what
// is left of the file's allowance; skips other chunks. 0 when the chunk is
// broken or would overspend.
int png_check_metadata(FILE *file, const unsigned char *type, uint32_t length,
                       InflateAllowance *left, size_t *work)
{
    int international = memcmp(type, "iTXt", 4) == 0;
    if (!international && memcmp(type, "zTXt", 4) != 0 && memcmp(type, "iCCP", 4) != 0)
        return image_skip_bytes(file, length);
    // The keyword; then the compression method, after a flag in iTXt.
    unsigned char fields[2];
    size_t fieldCount = international ? 2 : 1;
    uint32_t rest = length;
    if (!skip_string(file, &rest) || rest < fieldCount ||
        !image_read_bytes(file, fields, fieldCount))
        return 0;
    rest -= (uint32_t)fieldCount;
    if (international && fields[0] == 0)
        return image_skip_bytes(file, rest);
    // iTXt's language tag and translated keyword.
    if (international && !(skip_string(file, &rest) && skip_string(file, &rest)))
        return 0;
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return 0;
    int ok = inflate_from(file, rest, &stream, left, work, NULL);
    inflateEnd(&stream);
    return ok;
}

uLong crc_of_type(const unsigned char *type)
{
    return crc32(crc32(0L, Z_NULL, 0), type, 4);
}

// Reads a chunk's CRC and tells the decoder of plain pictures whether it
// matches; 0 when the file ends first.
int read_crc(FILE *file, PixelSink *sink)
{
    unsigned char crc[4];
    if (!image_read_bytes(file, crc, sizeof crc))
        return 0;
    if (sink->plain->plain && image_big_endian(crc, 4) != sink->crc)
        plain_png_refuse(sink->plain);
    return 1;
}

// Whether libpng reads a chunk before the pixel data as a plain picture
// needs: a valid name, no other critical chunk (an unknown one is an error,
// a palette in an RGB picture is one only when empty), no transparent colour,
// and not beyond its size limit. Other chunks it takes or skips with at most
// a warning, whatever their content.
int png_chunk_keeps_plain(const unsigned char *type, uint32_t length)
{
    for (int i = 0; i < 4; ++i)
        if (type[i] < 'A' || type[i] > 'z' || (type[i] > 'Z' && type[i] < 'a'))
            return 0;
    return (type[0] & 0x20) && memcmp(type, "tRNS", 4) != 0 && length <= PNG_MAX_CHUNK_BYTES;
}

// Walks the chunks up to the end of the pixel data: 1 when, `bounded`, they
// ask libpng no more work than an honest picture of their size would, or than
// is left of `work` (none: unlimited), which they spend. With `plain`, the
// pixel data of a plain picture is decoded on the way.
int png_walk(FILE *file, int bounded, size_t *work, PlainPng *plain)
{
    ImageHeader header;
    int bits;
    unsigned char ihdr[IMAGE_PNG_IHDR_END];
    PixelSink sink = {plain, 0, 0};
    if (!image_png_ihdr(file, &header, &bits, ihdr))
        return 0;
    if (plain) {
        plain_png_start(plain, ihdr + 16);
        sink.crc = crc32(crc_of_type(ihdr + 12), ihdr + 16, 13);
        if (!read_crc(file, &sink))
            return 0;
    } else if (!image_skip_bytes(file, 4)) {
        return 0;
    }
    // The filtered rows: one byte per row and the row's pixels. Interlacing
    // adds at most two bytes for each row of its seven passes, so three times
    // that is room enough for any honest stream. An empty block costs the
    // inflater as much as a kilobyte: the blocks of any zlib setting and a
    // flush at every row fit, a stream of nothing but blocks does not.
    double rowBytes = 1.0 + ((double)header.width * bits + 7) / 8;
    double rawLimit = 3.0 * rowBytes * header.height + 64;
    double blockLimit = rowBytes * header.height / PNG_ROW_BYTES_PER_BLOCK +
                        PNG_BLOCKS_PER_ROW * header.height + 64;
    // bytes, blocks
    InflateAllowance pixelsLeft = {rawLimit < (double)ULONG_MAX / 2 ? (uLong)rawLimit
                                                                    : ULONG_MAX / 2,
                                   blockLimit < (double)INT_MAX ? (int)blockLimit : INT_MAX};
    InflateAllowance metadataLeft = {PNG_MAX_INFLATED_METADATA, PNG_MAX_METADATA_BLOCKS};
    if (!bounded) {
        pixelsLeft.bytes = ULONG_MAX;
        pixelsLeft.blocks = INT_MAX;
    }

    z_stream pixels;
    memset(&pixels, 0, sizeof pixels);
    if (inflateInit(&pixels) != Z_OK)
        return 0;
    int sawPixels = 0;
    int ok = 1;
    // SDL_image reads up to the end of the pixel data, never past it.
    for (int chunks = 1; ok; ++chunks) {
        unsigned char head[8];
        // Unbounded, the walk serves only the decoder, and ends with the plain picture.
        if ((bounded ? chunks > PNG_MAX_CHUNKS : !plain || !plain->plain) ||
            !image_read_bytes(file, head, sizeof head)) {
            ok = 0;
            break;
        }
        uint32_t length = image_big_endian(head, 4);
        const unsigned char *type = head + 4;
        int isPixels = memcmp(type, "IDAT", 4) == 0;
        if (length > (uint32_t)INT_MAX) {
            ok = 0;
        } else if (sawPixels && !isPixels) {
            break;
        } else if (isPixels) {
            if (plain && length > PNG_MAX_CHUNK_BYTES)
                plain_png_refuse(plain);
            sink.crc = crc_of_type(type);
            ok = inflate_from(file, length, &pixels, &pixelsLeft, work, plain ? &sink : NULL) &&
                 (plain ? read_crc(file, &sink) : image_skip_bytes(file, 4));
        } else if (memcmp(type, "IEND", 4) == 0) {
            ok = 0;
        } else {
            if (plain && !png_chunk_keeps_plain(type, length))
                plain_png_refuse(plain);
            // Unbounded, nothing that libpng would inflate counts.
            ok = (bounded ? png_check_metadata(file, type, length, &metadataLeft, work)
                          : image_skip_bytes(file, length)) &&
                 image_skip_bytes(file, 4);
        }
        sawPixels = sawPixels || isPixels;
    }
    inflateEnd(&pixels);
    if (plain && !sink.ended)
        plain_png_refuse(plain);
    return ok;
}

int png_work(FILE *file, size_t *work)
{
    return png_walk(file, 1, work, NULL);
}

ImageWalk png_decode(FILE *file, int bounded, size_t *work, SDL_Surface **picture)
{
    PlainPng plain = PlainPng();
    int ok = png_walk(file, bounded, work, &plain);
    if (!ok)
        plain_png_refuse(&plain);
    *picture = plain_png_finish(&plain);
    if (*picture)
        return IMAGE_DECODED;
    return ok || !bounded ? IMAGE_TO_DECODER : IMAGE_REFUSED;
}

// --- JPEG ---

// Skips entropy-coded data up to the next marker, and reads that marker's
// code into *marker; 0 at the end of the file.
int jpeg_next_marker(FILE *file, int *marker)
{
    int c = getc(file);
    for (;;) {
        while (c != 0xFF && c != EOF)
            c = getc(file);
        while (c == 0xFF)
            c = getc(file);
        if (c == EOF)
            return 0;
        // A stuffed zero or a restart marker belongs to the data.
        if (c != 0x00 && (c < 0xD0 || c > 0xD7)) {
            *marker = c;
            return 1;
        }
    }
}

int jpeg_work(FILE *file, size_t *work)
{
    ImageHeader header;
    return image_jpeg_walk(file, &header, 1, work);
}

// --- BMP ---

// SDL reads a BMP row by row: its header and its size say all there is to
// its work.
int bmp_work(FILE *, size_t *)
{
    return 1;
}

// --- All formats ---

// Whether the file takes no more room than an honest picture of its size;
// spends the work of reading it and making its surface: its bytes and pixels.
int fits_its_size(FILE *file, const ImageHeader *header, size_t *work)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0 ||
        !spend_work(work, (double)info.st_size + (double)header->width * header->height))
        return 0;
    if (info.st_size <= FILE_SLACK_BYTES)
        return 1;
    // pixels needed >= (size - slack) / bytes per pixel, without overflow
    long pixels = (long)((info.st_size - FILE_SLACK_BYTES - 1) / FILE_BYTES_PER_PIXEL) + 1;
    return (pixels - 1) / header->width + 1 <= header->height;
}

struct WorkFormat {
    int (*check_work)(FILE *file, size_t *work);
    // NULL where every picture goes to the format's decoder
    ImageWalk (*decode)(FILE *file, int bounded, size_t *work, SDL_Surface **picture);
};

// structure check, decoder on the way; in the order of ImageFormat
const WorkFormat formatTable[] = {
    {png_work, png_decode},
    {jpeg_work, NULL},
    {bmp_work, NULL},
};
typedef char format_table_matches_formats
    [(sizeof formatTable / sizeof formatTable[0] == IMAGE_FORMAT_COUNT) ? 1 : -1];

} // namespace

// Walks the segments up to the frame, which gives the size, or with `whole`
// through the file, counting segments and scans and spending `work` (none:
// unlimited) on each scan: a pass over every pixel of each of its components.
int image_jpeg_walk(FILE *file, ImageHeader *header, int whole, size_t *work)
{
    unsigned char soi[2];
    if (!image_read_bytes(file, soi, sizeof soi))
        return 0;
    int segments = 0;
    int scans = 0;
    int marker;
    header->width = 0;
    // libjpeg decodes a file cut short as far as it goes, so its end is fine.
    while (jpeg_next_marker(file, &marker) && marker != 0xD9) {
        unsigned char length[2];
        // TEM stands alone, like the restart markers.
        if (marker == 0x01)
            continue;
        if (marker == 0xD8 || !image_read_bytes(file, length, sizeof length) ||
            image_big_endian(length, 2) < 2 || (whole && ++segments > JPEG_MAX_SEGMENTS))
            return 0;
        uint32_t rest = image_big_endian(length, 2) - 2;
        // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC). Only
        // Huffman coding (SOF0 to SOF2): arithmetic coding costs libjpeg
        // several times as much for each byte, and the rest it does not read.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            unsigned char frame[5];
            if (marker > 0xC2 || header->width || rest < sizeof frame ||
                !image_read_bytes(file, frame, sizeof frame))
                return 0;
            // A height of 0 is given later, by a marker libjpeg does not read.
            header->height = (int)image_big_endian(frame + 1, 2);
            header->width = (int)image_big_endian(frame + 3, 2);
            if (header->width == 0 || header->height == 0)
                return 0;
            if (!whole)
                return 1;
            rest -= sizeof frame;
        } else if (marker == 0xDA) {
            unsigned char components;
            if (!header->width || ++scans > JPEG_MAX_SCANS || rest < 1 ||
                !image_read_bytes(file, &components, 1))
                return 0;
            --rest;
            // libjpeg refuses a scan of no component before it reads any data.
            double pixels = (double)header->width * header->height;
            if (!spend_work(work, (components ? components : 1) * pixels))
                return 0;
        }
        if (!image_skip_bytes(file, rest))
            return 0;
    }
    return scans > 0;
}

int image_check_work(FILE *file, const ImageHeader *header)
{
    int ok =
        fits_its_size(file, header, NULL) && formatTable[header->format].check_work(file, NULL);
    return fseek(file, 0, SEEK_SET) == 0 && ok;
}

ImageWalk image_check_and_decode(FILE *file, const ImageHeader *header, size_t *workLeft,
                                 SDL_Surface **picture)
{
    const WorkFormat *format = &formatTable[header->format];
    int bounded = workLeft != NULL;
    *picture = NULL;
    ImageWalk walk = IMAGE_TO_DECODER;
    if (bounded && !fits_its_size(file, header, workLeft))
        walk = IMAGE_REFUSED;
    else if (format->decode)
        walk = format->decode(file, bounded, workLeft, picture);
    else if (bounded && !format->check_work(file, workLeft))
        walk = IMAGE_REFUSED;
    // The decoder reads the file from its start.
    if (walk == IMAGE_TO_DECODER && fseek(file, 0, SEEK_SET) != 0)
        walk = IMAGE_REFUSED;
    return walk;
}
