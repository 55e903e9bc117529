#pragma once
// What a raster picture's header declares, read without decoding it: the one reader behind the intake's
// checks, the probe's sizes and the still decoder's size.
#include <cstdint>
#include <optional>
#include <string>

namespace ombry::media {

struct DeclaredImage {
    int width = 0;
    int height = 0;
    // The fewest bytes a file holding that picture can have: see leastBytesFor.
    std::int64_t leastFileBytes = 0;
};

// PNG, JPEG, GIF, BMP and WebP; nothing for other formats or a header that cannot be read.
std::optional<DeclaredImage> declaredImage(const std::string& path);

// One rule for every raster format: a picture's pixels packed at the densest its coding allows
// (`pixelsPerByte`), and never denser than a one-bit PNG's (DEFLATE shrinks at most about 1032 times), so
// that codings able to describe any number of pixels in a few bytes (lossless WebP, an RLE bitmap's skips)
// cannot make a small file cost as much to decode as a large one. 0 for `pixelsPerByte`: not known.
std::int64_t leastBytesFor(int width, int height, double pixelsPerByte = 0);

}  // namespace ombry::media
