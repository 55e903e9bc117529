#include "Platform/Media/StillDecoder.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <librsvg/rsvg.h>
#include <pthread.h>
#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <optional>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Platform/Media/FFmpegSupport.hpp"
#include "Platform/Media/PictureHeader.hpp"

namespace ombry::media {

namespace {

// A file that stops delivering while its container is read (a hung share) gives up after this long.
constexpr double kStillOpenSeconds = 20.0;

MediaFailure unreadable() { return {MediaFailure::Code::unreadable, "image failed to load"}; }

std::string lowerExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool looksLikeSvg(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "svg" || ext == "svgz") return true;
    std::ifstream in(path, std::ios::binary);
    std::string head(512, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    return head.find("<svg") != std::string::npos;
}

// EXIF orientation (1 to 8) of a JPEG's bytes, 1 when absent.
int exifOrientation(const uint8_t* d, size_t size) {
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) return 1;
    size_t p = 2;
    while (p + 4 <= size && d[p] == 0xFF) {
        const uint8_t marker = d[p + 1];
        const size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
        if (marker == 0xDA || len < 2) break;
        if (marker == 0xE1 && p + 4 + len - 2 <= size && len >= 16 && std::memcmp(&d[p + 4], "Exif\0\0", 6) == 0) {
            const uint8_t* t = &d[p + 10];
            const size_t tlen = len - 8;
            const bool le = t[0] == 'I';
            auto u16 = [&](size_t o) -> unsigned { return o + 2 > tlen ? 0 : le ? t[o] | t[o + 1] << 8 : t[o] << 8 | t[o + 1]; };
            auto u32 = [&](size_t o) -> size_t {
                return o + 4 > tlen ? tlen : le ? size_t(t[o]) | size_t(t[o + 1]) << 8 | size_t(t[o + 2]) << 16 | size_t(t[o + 3]) << 24
                                                : size_t(t[o]) << 24 | size_t(t[o + 1]) << 16 | size_t(t[o + 2]) << 8 | size_t(t[o + 3]);
            };
            const size_t ifd = u32(4);
            const unsigned count = u16(ifd);
            for (unsigned i = 0; i < count; ++i) {
                const size_t e = ifd + 2 + size_t(i) * 12;
                if (e + 12 > tlen) break;
                if (u16(e) == 0x0112) {
                    const unsigned v = u16(e + 8);
                    return v >= 1 && v <= 8 ? int(v) : 1;
                }
            }
            return 1;
        }
        p += 2 + len;
    }
    return 1;
}

std::vector<uint8_t> readHead(const std::string& path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d(bytes);
    in.read(reinterpret_cast<char*>(d.data()), std::streamsize(d.size()));
    d.resize(size_t(in.gcount()));
    return d;
}

bool looksLikeJpeg(const std::vector<uint8_t>& head) {
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    // An 8192 by 8192 JPEG at its best quality stays far below this.
    if (size <= 0 || size > (std::streamoff(1) << 30)) return {};
    std::vector<uint8_t> d(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(d.data()), size);
    d.resize(size_t(in.gcount()));
    return d;
}

struct TjHandle {
    tjhandle h = tjInitDecompress();
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    TjHandle() = default;
};

// Whether an upright picture of w × h has at least the pixels it shows in `box`: fitted inside it (as videos
// are delivered) one side reaching the box's is enough, the other is then inside it; filling it, both must.
bool coversShown(int w, int h, StillSize box) {
    return box.fill ? w >= box.width && h >= box.height : w >= box.width || h >= box.height;
}

// Decodes a JPEG with libjpeg-turbo at the smallest of its DCT scales that still has the pixels it is shown
// with in `needed` once turned upright (reduced decoding skips most of the work), leaving the turn to the GPU. Nothing when
// libjpeg-turbo cannot read it (FFmpeg then tries).
std::optional<StillImage> decodeJpeg(const std::vector<uint8_t>& data, StillSize needed, bool& oversized) {
    TjHandle tj;
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (!tj.h || data.size() > size_t(ULONG_MAX) ||
        tjDecompressHeader3(tj.h, data.data(), static_cast<unsigned long>(data.size()), &w, &h, &subsamp, &colorspace) != 0)
        return std::nullopt;
    if (w < 1 || h < 1) return std::nullopt;
    if (w > kMaxStillSide || h > kMaxStillSide) {
        oversized = true;
        return std::nullopt;
    }
    const StageOrientation orientation = exifStageOrientation(exifOrientation(data.data(), data.size()));
    const bool swap = swapsSides(orientation);
    tjscalingfactor scale{1, 1};
    const bool box = needed.width > 0 && needed.height > 0;
    for (int denom : {8, 4, 2}) {
        if (!box) break;
        const tjscalingfactor f{1, denom};
        const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
        if (coversShown(swap ? sh : sw, swap ? sw : sh, needed)) {
            scale = f;
            break;
        }
    }
    StillImage img = StillImage::padded(TJSCALED(w, scale), TJSCALED(h, scale), StillAlpha::none, StillByteOrder::rgba);
    if (!img.valid()) return std::nullopt;
    img.orientation = orientation;
    // A damaged tail only warns: the picture decoded so far is shown, as other viewers do.
    if (tjDecompress2(tj.h, data.data(), static_cast<unsigned long>(data.size()), img.pixels.data(), img.width,
                      int(img.stride), img.height, TJPF_RGBA, 0) != 0 &&
        tjGetErrorCode(tj.h) != TJERR_WARNING)
        return std::nullopt;
    return img;
}

// Premultiplies in place, row by row; rows may be padded.
void premultiply(StillImage& img) {
    for (int y = 0; y < img.height; ++y) {
        uint8_t* p = img.pixels.data() + img.stride * size_t(y);
        for (int x = 0; x < img.width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + 127) / 255);
        }
    }
}

// Cairo's ARGB32 is a native-endian word: B, G, R, A bytes only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "SVG drawing assumes B, G, R, A bytes");

// An SVG document, drawn by librsvg at whatever size it is asked for. librsvg handles are not safe to
// use from two threads at once, so drawing is serialised.
class SvgImage final : public ScalableImage {
public:
    SvgImage(RsvgHandle* handle, double w, double h) : handle_(handle), width_(w), height_(h) {}
    ~SvgImage() override { g_object_unref(handle_); }
    SvgImage(const SvgImage&) = delete;
    SvgImage& operator=(const SvgImage&) = delete;

    double width() const override { return width_; }
    double height() const override { return height_; }

    bool draw(uint8_t* pixels, int w, int h, size_t stride) const override {
        if (!pixels || w < 1 || h < 1 || stride % 4 != 0 || stride < size_t(w) * 4 || stride > size_t(INT32_MAX)) return false;
        cairo_surface_t* surf = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, int(stride));
        if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surf);
            return false;
        }
        cairo_t* cr = cairo_create(surf);
        const RsvgRectangle viewport{0, 0, double(w), double(h)};
        GError* err = nullptr;
        bool ok = false;
        {
            std::lock_guard lock(mutex_);
            ok = rsvg_handle_render_document(handle_, cr, &viewport, &err);
        }
        if (err) g_error_free(err);
        ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(surf);
        cairo_surface_destroy(surf);
        return ok;
    }

private:
    RsvgHandle* handle_;
    double width_, height_;
    mutable std::mutex mutex_;
};

StillResult decodeSvg(const std::string& path) {
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_file(path.c_str(), &err);
    if (err) g_error_free(err);
    if (!h) return unreadable();
    gdouble w = 0, hgt = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt) || w < 1 || hgt < 1) {
        // Sized in percentages or not at all: the view box gives the picture's size.
        gboolean hasW = false, hasH = false, hasBox = false;
        RsvgLength lw{}, lh{};
        RsvgRectangle box{};
        rsvg_handle_get_intrinsic_dimensions(h, &hasW, &lw, &hasH, &lh, &hasBox, &box);
        w = hasBox ? box.width : 0;
        hgt = hasBox ? box.height : 0;
    }
    if (!(w >= 1) || !(hgt >= 1)) {
        g_object_unref(h);
        return unreadable();
    }
    return std::make_shared<const SvgImage>(h, w, hgt);
}

StillResult decodeRaster(const std::string& path) {
    AVCodecID codec = AV_CODEC_ID_NONE;
    const ff::FramePtr frame = ff::decodeFirstPicture(path, kMaxStillSide, &codec);
    if (!frame) return unreadable();
    const auto format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const bool alpha = !desc || (desc->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL));
    StillImage img = StillImage::padded(frame->width, frame->height, alpha ? StillAlpha::premultiplied : StillAlpha::none,
                                        StillByteOrder::rgba);
    if (!img.valid() ||
        !ff::scalePicture(frame.get(), AV_PIX_FMT_RGBA, img.width, img.height, img.pixels.data(), int(img.stride)))
        return unreadable();
    if (alpha) premultiply(img);
    if (codec == AV_CODEC_ID_MJPEG) {
        const auto head = readHead(path, 128 * 1024);
        img.orientation = exifStageOrientation(exifOrientation(head.data(), head.size()));
    }
    return img;
}

// AV1 (an AVIF still) codes a flat picture in a fraction of a bit per superblock, far denser than any
// picture coding the other rule knows: a genuine 8192 x 4320 background takes 710 bytes. Its floor is a
// byte for each of the fewest tiles a frame of that size is cut into (at most 4096 pixels wide and 4096 x 2304
// in area); the decoder's own limit of kMaxStillSide squared pixels bounds what any AVIF costs.
std::int64_t leastAv1Bytes(int width, int height) {
    const double w = std::max(width, 0), h = std::max(height, 0);
    return std::int64_t(std::max(std::ceil(w / 4096), std::ceil(w * h / (4096.0 * 2304.0))));
}

// The size an AVIF (HEIF with AV1) declares in its image properties ("ispe" in meta/iprp/ipco), the largest
// when it has several (a grid, its tiles, a thumbnail): read from the boxes, never decoded, so that learning
// it costs a few reads whatever the picture. FFmpeg's reader gives no size for a picture over the AV1
// decoder's own cap.
std::optional<std::pair<int, int>> avifExtent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::int64_t fileSize = in.tellg();
    auto be = [](const std::uint8_t* p, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | p[i];
        return v;
    };
    // The box at `at`: its type, where its content starts and where it ends.
    struct Box {
        std::string type;
        std::int64_t content = 0, end = 0;
    };
    auto readBox = [&](std::int64_t at, std::int64_t limit) -> std::optional<Box> {
        if (at + 8 > limit) return std::nullopt;
        std::uint8_t h[16];
        in.clear();
        in.seekg(at);
        in.read(reinterpret_cast<char*>(h), 16);
        if (in.gcount() < 8) return std::nullopt;
        std::int64_t size = std::int64_t(be(h, 4)), header = 8;
        if (size == 1) {
            if (in.gcount() < 16) return std::nullopt;
            size = std::int64_t(be(h + 8, 8));
            header = 16;
        } else if (size == 0) {
            size = limit - at;
        }
        if (size < header || at + size > limit) return std::nullopt;
        return Box{std::string(reinterpret_cast<const char*>(h + 4), 4), at + header, at + size};
    };
    auto child = [&](const Box& parent, std::int64_t skip, const char* type) -> std::optional<Box> {
        for (std::int64_t at = parent.content + skip; at < parent.end;) {
            const auto b = readBox(at, parent.end);
            if (!b) return std::nullopt;
            if (b->type == type) return b;
            at = b->end;
        }
        return std::nullopt;
    };
    const Box file{"", 0, fileSize};
    const auto ftyp = readBox(0, fileSize);
    if (!ftyp || ftyp->type != "ftyp" || ftyp->end - ftyp->content > 4096) return std::nullopt;
    std::string brands(std::size_t(ftyp->end - ftyp->content), '\0');
    in.clear();
    in.seekg(ftyp->content);
    in.read(brands.data(), std::streamsize(brands.size()));
    bool avif = false;
    for (std::size_t at = 0; at + 4 <= brands.size(); at += 4)
        if (at != 4 && (brands.compare(at, 4, "avif") == 0 || brands.compare(at, 4, "avis") == 0)) avif = true;
    if (!avif) return std::nullopt;
    const auto meta = child(file, 0, "meta");
    const auto iprp = meta ? child(*meta, 4, "iprp") : std::nullopt;
    const auto ipco = iprp ? child(*iprp, 0, "ipco") : std::nullopt;
    if (!ipco) return std::nullopt;
    std::optional<std::pair<int, int>> largest;
    for (std::int64_t at = ipco->content; at < ipco->end;) {
        const auto b = readBox(at, ipco->end);
        if (!b) break;
        at = b->end;
        if (b->type != "ispe" || b->end - b->content < 12) continue;
        std::uint8_t v[12];
        in.clear();
        in.seekg(b->content);
        in.read(reinterpret_cast<char*>(v), 12);
        if (in.gcount() < 12) break;
        const std::uint64_t w = be(v + 4, 4), h = be(v + 8, 4);
        if (w < 1 || h < 1 || w > INT_MAX || h > INT_MAX) continue;
        if (!largest || double(w) * double(h) > double(largest->first) * double(largest->second))
            largest = std::pair{int(w), int(h)};
    }
    return largest;
}

// The pixels of a refused picture, written as the operator reads them.
std::string sizeText(const DeclaredImage& d) {
    return std::to_string(d.width) + " \u00D7 " + std::to_string(d.height) + " pixels";
}

}  // namespace

std::optional<DeclaredStill> declaredStill(const std::string& path) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    if (auto d = declaredImage(path)) return DeclaredStill{*d, true, std::int64_t(bytes)};
    if (const auto avif = avifExtent(path)) {
        const auto [w, h] = *avif;
        return DeclaredStill{{w, h, leastAv1Bytes(w, h)}, avcodec_find_decoder(AV_CODEC_ID_AV1) != nullptr,
                             std::int64_t(bytes)};
    }
    IoInterrupt interrupt;
    interrupt.setDeadline(kStillOpenSeconds);
    MediaFailure failure;
    const ff::FormatPtr fmt = ff::openInput(path, &interrupt, failure);
    if (!fmt) return std::nullopt;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (!ff::isPictureStream(st)) continue;
        const int w = st->codecpar->width, h = st->codecpar->height;
        const std::int64_t least = st->codecpar->codec_id == AV_CODEC_ID_AV1 ? leastAv1Bytes(w, h) : leastBytesFor(w, h);
        return DeclaredStill{{w, h, least}, ff::decoderFor(st) != nullptr, std::int64_t(bytes)};
    }
    return std::nullopt;
}

std::optional<std::string> stillRefusal(const DeclaredStill& declared) {
    const DeclaredImage& d = declared.image;
    if (d.width > kMaxStillSide || d.height > kMaxStillSide)
        return "the picture is " + sizeText(d) + "; pictures up to " + std::to_string(kMaxStillSide) +
               " pixels on a side can be shown. Make it smaller, then add it again";
    if (declared.fileBytes < d.leastFileBytes)
        return "the file declares a picture of " + sizeText(d) + " in only " + std::to_string(declared.fileBytes) +
               " bytes, more than its bytes can hold, so it is never decoded. Save it as PNG or JPEG, then add it again";
    return std::nullopt;
}

StillImage fittedStill(StillImage image, StillSize box) {
    if (!image.valid()) return image;
    if (image.alpha == StillAlpha::straight) {
        premultiply(image);  // scaling straight alpha would bleed the colour of clear pixels
        image.alpha = StillAlpha::premultiplied;
    }
    if (box.width < 1 || box.height < 1) return image;
    const bool swap = swapsSides(image.orientation);
    const double uw = swap ? image.height : image.width, uh = swap ? image.width : image.height;
    const double k = box.fill ? std::max(box.width / uw, box.height / uh) : std::min(box.width / uw, box.height / uh);
    if (!(k < 1)) return image;
    const int w = std::max(1, int(std::lround(image.width * k))), h = std::max(1, int(std::lround(image.height * k)));
    const AVPixelFormat format = image.order == StillByteOrder::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
    SwsContext* sws = sws_getContext(image.width, image.height, format, w, h, format, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr);
    if (!sws) return image;
    StillImage out = StillImage::padded(w, h, image.alpha, image.order);
    out.orientation = image.orientation;
    const uint8_t* src[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(image.stride), 0, 0, 0};
    uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(out.stride), 0, 0, 0};
    const int rows = sws_scale(sws, src, srcStride, 0, image.height, dst, dstStride);
    sws_freeContext(sws);
    return rows == h ? out : image;
}

StillResult decodeStill(const std::string& path, StillSize needed) {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return MediaFailure{MediaFailure::Code::missing, "media file unavailable"};
    const bool jpeg = looksLikeJpeg(readHead(path, 3));
    if (jpeg || !looksLikeSvg(path))
        if (const auto d = declaredStill(path))
            if (auto why = stillRefusal(*d)) return MediaFailure{MediaFailure::Code::unreadable, std::move(*why)};
    if (jpeg) {
        bool oversized = false;
        if (auto img = decodeJpeg(readAll(path), needed, oversized)) return std::move(*img);
        if (oversized) return unreadable();
    }
    if (looksLikeSvg(path)) return decodeSvg(path);
    return decodeRaster(path);
}

std::optional<PixelSize> stillPixelSize(const std::string& path) {
    if (const auto d = declaredImage(path)) return PixelSize{d->width, d->height};
    if (const auto avif = avifExtent(path)) return PixelSize{avif->first, avif->second};
    // Other formats: decoded.
    const StillResult r = decodeStill(path);
    if (const auto* img = std::get_if<StillImage>(&r)) return PixelSize{img->width, img->height};
    if (const auto* svg = std::get_if<std::shared_ptr<const ScalableImage>>(&r))
        return PixelSize{int((*svg)->width() + 0.5), int((*svg)->height() + 0.5)};
    return std::nullopt;
}

StillLoader::StillLoader() {
    thread_ = std::thread([shared = shared_] {
        pthread_setname_np(pthread_self(), "still-decode");
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return !shared->alive || !shared->jobs.empty(); });
            if (!shared->alive) return;
            Job job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            if (job.handle.cancelled()) continue;
            lock.unlock();
            auto result = std::make_shared<StillResult>(decodeStill(job.path, job.needed));
            if (auto* still = std::get_if<StillImage>(result.get())) *still = fittedStill(std::move(*still), job.needed);
            lock.lock();
            if (!shared->alive) return;
            mainQueue().post([done = std::move(job.done), handle = job.handle, result, shared] {
                if (!handle.cancelled() && shared->alive) done(std::move(*result));
            });
        }
    });
}

StillLoader::~StillLoader() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
        shared_->jobs.clear();
    }
    shared_->wake.notify_all();
    thread_.join();
}

TaskHandle StillLoader::load(const std::string& path, StillSize needed, std::function<void(StillResult)> done) {
    TaskHandle handle(std::make_shared<std::atomic<bool>>(false));
    {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back({path, needed, std::move(done), handle});
    }
    shared_->wake.notify_all();
    return handle;
}

}  // namespace ombry::media
