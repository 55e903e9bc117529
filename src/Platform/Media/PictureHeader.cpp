#include "Platform/Media/PictureHeader.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

namespace ombry::media {
namespace {

// One bit a pixel at DEFLATE's best ratio.
constexpr double kDensestPixelsPerByte = 1032.0 * 8;

std::optional<DeclaredImage> sized(std::int64_t w, std::int64_t h, double pixelsPerByte) {
    if (w < 1 || h < 1 || w > INT_MAX || h > INT_MAX) return std::nullopt;
    return DeclaredImage{int(w), int(h), leastBytesFor(int(w), int(h), pixelsPerByte)};
}

// The start-of-frame of a JPEG, found by walking its markers.
std::optional<DeclaredImage> jpegFrame(std::ifstream& in) {
    auto byte = [&]() -> int { const int c = in.get(); return c == EOF ? -1 : c; };
    in.seekg(2);
    for (;;) {
        int c = byte();
        while (c == 0xFF) c = byte();
        if (c < 0) return std::nullopt;
        const int hi = byte(), lo = byte();
        if (hi < 0 || lo < 0) return std::nullopt;
        const int length = hi << 8 | lo;
        if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) {
            byte();  // precision
            auto word = [&] { const int high = byte(); return high << 8 | byte(); };
            const int h = word();
            const int w = word();
            if (!in) return std::nullopt;
            // Huffman coding spends at least a bit on each 8 × 8 block; arithmetic coding has no such floor.
            return sized(w, h, c < 0xC8 ? 64.0 * 8 : 0);
        }
        if (c == 0xD9 || c == 0xDA || length < 2) return std::nullopt;
        in.seekg(length - 2, std::ios::cur);
    }
}

}  // namespace

std::int64_t leastBytesFor(int width, int height, double pixelsPerByte) {
    // In floating point: a header may declare 2^31 - 1 on both sides.
    const double pixels = double(std::max(width, 0)) * double(std::max(height, 0));
    if (pixelsPerByte <= 0 && pixels <= double(kPixelsAtAnyDensity)) return 0;
    const double density = pixelsPerByte > 0 ? std::min(pixelsPerByte, kDensestPixelsPerByte) : kDensestPixelsPerByte;
    return std::int64_t(std::min(pixels / density, double(std::int64_t(1) << 62)));
}

std::optional<DeclaredImage> declaredImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::uint8_t h[64] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    const auto got = std::size_t(in.gcount());
    auto be32 = [&](std::size_t o) { return std::uint32_t(h[o]) << 24 | std::uint32_t(h[o + 1]) << 16 | std::uint32_t(h[o + 2]) << 8 | h[o + 3]; };
    auto le16 = [&](std::size_t o) { return std::uint32_t(h[o]) | std::uint32_t(h[o + 1]) << 8; };
    auto le24 = [&](std::size_t o) { return le16(o) | std::uint32_t(h[o + 2]) << 16; };
    auto le32 = [&](std::size_t o) { return le24(o) | std::uint32_t(h[o + 3]) << 24; };

    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 26 && std::memcmp(h, png, 8) == 0 && std::memcmp(h + 12, "IHDR", 4) == 0) {
        int channels = 0;
        switch (h[25]) {  // colour type
            case 0: case 3: channels = 1; break;
            case 2: channels = 3; break;
            case 4: channels = 2; break;
            case 6: channels = 4; break;
            default: break;
        }
        const int bits = channels * h[24];  // per pixel; the bit depth byte as it stands
        return sized(be32(16), be32(20), bits > 0 ? kDensestPixelsPerByte / bits : 0);
    }
    if (got >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
        in.clear();
        return jpegFrame(in);
    }
    // The logical screen, which the decoder fills whatever its frames cover; each 12-bit code of LZW gives at
    // most 4096 pixels.
    if (got >= 10 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0))
        return sized(le16(6), le16(8), 4096 / 1.5);
    if (got >= 26 && h[0] == 'B' && h[1] == 'M') {
        const std::uint32_t header = le32(14);
        if (header == 12) {
            const std::uint32_t bits = le16(24);
            return sized(le16(18), le16(20), bits > 0 ? 8.0 / bits : 0);
        }
        if (header >= 40 && got >= 34) {
            const std::uint32_t bits = le16(28), compression = le32(30);
            // Uncompressed or bit fields: every pixel stored. Run lengths can skip any part of the picture.
            const bool stored = compression == 0 || compression == 3 || compression == 6;
            return sized(std::int32_t(le32(18)), std::abs(std::int64_t(std::int32_t(le32(22)))),
                         stored && bits > 0 ? 8.0 / bits : 0);
        }
        return std::nullopt;
    }
    if (got >= 30 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) {
        // Lossy: at least a bit for each 16 × 16 macroblock's modes. Lossless codes a one-symbol alphabet in
        // no bits at all, and the extended form may hold either.
        if (std::memcmp(h + 12, "VP8 ", 4) == 0 && h[23] == 0x9D && h[24] == 0x01 && h[25] == 0x2A)
            return sized(le16(26) & 0x3FFF, le16(28) & 0x3FFF, 256.0 * 8);
        if (std::memcmp(h + 12, "VP8L", 4) == 0 && h[20] == 0x2F) {
            const std::uint32_t bits = le32(21);
            return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, 0);
        }
        if (std::memcmp(h + 12, "VP8X", 4) == 0)
            return sized(std::int64_t(le24(24)) + 1, std::int64_t(le24(27)) + 1, 0);
    }
    return std::nullopt;
}

}  // namespace ombry::media
