/*
 * Checks whether a file can serve as a given media kind, reads its metadata and writes its
 * thumbnail, handing the format work to media::probe. refusal does the checking and validates is
 * its negation. It refuses anything that is not a regular file, sends images to the image check,
 * and sends audio and video to usable. usable matches leading bytes for Matroska and Ogg
 * extensions and runs a stream decoder for everything else.
 */
#include "Engine/Intake/MediaProbe.hpp"

#include "Engine/Library/Store.hpp"

namespace fs = std::filesystem;

namespace ombry {
namespace {

// Leading bytes required of .mkv and .webm files; the length is given so the string is built from
// exactly these bytes.
const std::string ebml("\x1A\x45\xDF\xA3", 4);
const std::string ogg("OggS");

// Only regular files are looked into: a pipe or a device under a media name would block the reader.
bool regularFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

}  // namespace

bool MediaProbe::validates(const fs::path& file, MediaKind kind, std::optional<std::string> extension) {
    return !refusal(file, kind, std::move(extension));
}

std::optional<std::string> MediaProbe::refusal(const fs::path& file, MediaKind kind, std::optional<std::string> extension) {
    // Built from the kind's raw value, e.g. video gives "file does not contain readable video
    // data".
    const std::string unreadable = "file does not contain readable " + std::string(rawValue(kind)) + " data";
    if (!regularFile(file)) return unreadable;
    // A given extension overrides the file's own lowered one, since a temporary name may not carry
    // the sender's.
    const std::string ext = extension ? *extension : media::probe::lowerExtension(file);
    // Images return the image check's own sentence, which may name another reason than unreadable
    // data; the SVG flag comes only from the extension.
    if (kind == MediaKind::image) return media::probe::imageRefusal(file, ext == "svg");
    if (!usable(file, kind, ext)) return unreadable;
    return std::nullopt;
}

bool MediaProbe::usable(const fs::path& file, MediaKind kind, const std::string& ext) {
    // Only the first bytes are matched here; no decoder reads these streams.
    if (ext == "mkv" || ext == "webm") return media::probe::hasMagic(file, {ebml});
    if (ext == "ogv" || ext == "ogg" || ext == "oga") return media::probe::hasMagic(file, {ogg});
    // The second argument is true only for video, so audio goes through the same decoder check
    // without requiring a picture stream.
    return media::probe::validatesAv(file, kind == MediaKind::video);
}

media::ProbedMeta MediaProbe::metadata(const fs::path& file, MediaKind kind) {
    if (!regularFile(file)) return {};
    return kind == MediaKind::image ? media::probe::imageMetadata(file) : media::probe::avMetadata(file);
}

fs::path MediaProbe::thumbnailFile(const std::string& id) { return Store::thumbnailDir() / (id + ".jpg"); }

bool MediaProbe::thumbnail(const fs::path& file, MediaKind kind, const std::string& id) {
    // The id is checked before it becomes part of a path in the thumbnails folder.
    if (!Store::isSafeFileName(id) || !regularFile(file)) return false;
    std::optional<StillImage> picture;
    switch (kind) {
        case MediaKind::video: picture = media::probe::videoFrame(file); break;
        case MediaKind::image: picture = media::probe::imageThumb(file); break;
        case MediaKind::audio: picture = media::probe::audioArtwork(file); break;
    }
    // Returning here leaves any older thumbnail for this id in place.
    if (!picture) return false;
    // The folder may have been removed while running; it is made again rather than failing every thumbnail.
    std::error_code ec;
    fs::create_directories(Store::thumbnailDir(), ec);
    return media::probe::writeJPEG(*picture, thumbnailFile(id));
}

}  // namespace ombry
