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

// One rule for every raster format, by what its coding can reach. A coding with a floor (`pixelsPerByte`:
// DEFLATE's best ratio for PNG, a Huffman bit per JPEG block, a bit per lossy WebP macroblock, LZW's longest
// code for GIF, a stored bitmap's pixels) needs at least the picture's pixels packed that densely, never
// denser than a one-bit PNG's. Codings without one (0: lossless WebP's zero-bit codes, an RLE bitmap's skips,
// or a format not known here) describe a flat picture in a few hundred bytes: any picture up to
// kPixelsAtAnyDensity (64 MB to decode) is theirs whatever its bytes, and a larger one needs a one-bit PNG's
// bytes, so that a small file cannot cost the 256 MB of the largest picture shown. (AV1, denser still, has a
// floor of its own: the still decoder's declaredStill.)
inline constexpr std::int64_t kPixelsAtAnyDensity = std::int64_t(4096) * 4096;
std::int64_t leastBytesFor(int width, int height, double pixelsPerByte = 0);

}  // namespace ombry::media
