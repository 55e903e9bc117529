#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Platform/Gpu/StillImage.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/MediaTypes.hpp"
#include "Platform/Media/PictureHeader.hpp"

namespace ombry::media {

// What a still file decodes to: pixels (raster formats; opaque or premultiplied RGBA, with the turn that
// stands them upright), or for SVG a picture that draws itself at any size, which
// StageCompositor::rasterize turns into pixels at the size the stage needs.
using StillResult = std::variant<StillImage, std::shared_ptr<const ScalableImage>, MediaFailure>;

// Largest side a raster still may have; larger ones fail as unreadable before any pixel memory is
// allocated. (Vector pictures are capped where they are rasterised.)
constexpr int kMaxStillSide = 8192;

// What a raster still declares, read without decoding it: from its header where declaredImage knows the
// format, else from its container's first picture stream (an AVIF's AV1 by the fewest tiles its frame has,
// another coding as the densest that leastBytesFor knows). `decodable` is false when no decoder here reads
// that stream.
struct DeclaredStill {
    DeclaredImage image;
    bool decodable = true;
    std::int64_t fileBytes = 0;
};
std::optional<DeclaredStill> declaredStill(const std::string& path);
// Why a still declaring that is never decoded, as the one sentence every way in gives (the upload's answer,
// and the add, relink and take messages after the file's name): larger than kMaxStillSide on a side, or
// declaring more pixels than its file's bytes can hold (leastBytesFor: a decompression bomb). Nothing when
// it may be decoded.
std::optional<std::string> stillRefusal(const DeclaredStill& declared);

// The box a still is shown in, in pixels (0 by 0: no box), and whether it fills the box (cropped) or is
// fitted inside it. A JPEG is decoded at the smallest of its reduced sizes (a half, a quarter, an eighth)
// that still has the pixels it is shown with once upright; other pictures come at their own size.
struct StillSize {
    int width = 0;
    int height = 0;
    bool fill = false;
};

// Decodes the first picture of a file: PNG, JPEG (EXIF orientation given as the image's orientation),
// GIF, BMP, TIFF, WebP, AVIF (as the FFmpeg build allows) and SVG (librsvg). A raster still that
// stillRefusal refuses fails as unreadable with its sentence, before any decoding. Blocking: call it off
// the main thread, or use StillLoader.
StillResult decodeStill(const std::string& path, StillSize needed = {});

// The picture made ready for the GPU off the frame loop: premultiplied, and scaled down to the size it is
// shown at in `box` once upright (fitted inside it, as videos are delivered, or filling it) when it is
// larger; as it is otherwise.
StillImage fittedStill(StillImage image, StillSize box);

// A still file's pixel size, read from its header where the format allows (declaredImage), else by decoding it.
// Nothing when it cannot be read.
std::optional<PixelSize> stillPixelSize(const std::string& path);

// Decodes stills in order on a background thread ("still-decode") and scales raster pictures to the size
// they are shown at in the box (fittedStill), so that no larger picture reaches the GPU; results come back on the main queue.
// Destroying the loader waits for the decode in flight and drops the rest.
class StillLoader {
public:
    StillLoader();
    ~StillLoader();
    StillLoader(const StillLoader&) = delete;
    StillLoader& operator=(const StillLoader&) = delete;

    // The handle cancels delivery of the result.
    TaskHandle load(const std::string& path, StillSize needed, std::function<void(StillResult)> done);

private:
    struct Job {
        std::string path;
        StillSize needed;
        std::function<void(StillResult)> done;
        TaskHandle handle;
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool alive = true;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

}  // namespace ombry::media
