/*
 * Opens media files for FFmpeg through its own file read layer, chooses decoders and decoder
 * thread counts, reads stream facts, decodes a file's first picture, and converts pixels.
 * openInput builds a FileSource inside an AVIOContext whose readFile and seekFile keep checking
 * the interrupt, and FFmpeg's own interrupt callback watches the same interrupt. FormatCloser,
 * setInterrupt and stillAtPath recognise that layer by its read_packet being readFile, so they
 * leave contexts opened any other way alone. quietLibraries runs once per process before any open.
 * scalePicture draws on frameMatrix, isFullRange and swsCoefficients, and ditherTenBit420 hands
 * each row to ditherRow.
 */
#include "Platform/Media/FFmpegSupport.hpp"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Platform/Gpu/StillImage.hpp"

namespace ombry::media::ff {

// The buffer starts zeroed, so the returned string ends properly even when av_strerror writes
// nothing into it.
std::string errorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// How long a read of a pipe or device waits before it checks the interrupt again, so a stop is
// seen within about this many milliseconds.
constexpr int kPollSliceMs = 20;
// 2 << 20 is 2 MiB, used as the probe size only for containers that describe their streams in
// their headers.
constexpr int64_t kHeaderProbeBytes = 2 << 20;
// AV_TIME_BASE microseconds is one second of stream analysis.
constexpr int64_t kHeaderAnalyzeMicros = AV_TIME_BASE;
constexpr size_t kMaxAllocation = size_t(512) << 20;  // 8K RGBA at 16 bits a channel is 265 MB

// rfind with position 0 is a prefix test: it matches names starting with "mov," (the QuickTime and
// MP4 family) or with "matroska" (which covers WebM).
bool headerDescribesStreams(const AVInputFormat* format) {
    if (!format || !format->name) return false;
    const std::string name = format->name;
    return name.rfind("mov,", 0) == 0 || name.rfind("matroska", 0) == 0;
}

// FFmpeg calls this during its blocking work and gives up when it returns nonzero; with a null
// opaque pointer it never interrupts.
int interruptCallback(void* opaque) {
    auto* irq = static_cast<const IoInterrupt*>(opaque);
    return irq && irq->interrupted() ? 1 : 0;
}

// Only the exact value "1" counts as alpha.
bool alphaTag(const AVStream* st) {
    const AVDictionaryEntry* e = av_dict_get(st->metadata, "alpha_mode", nullptr, 0);
    return e && std::string(e->value) == "1";
}

// The file under our own read layer: a read waits in short slices, so the interrupt is seen even when
// the file never delivers (a pipe nobody writes, a share that stopped answering).
struct FileSource {
    int fd = -1;
    // Whether the file is a plain file: only then is the read done without polling, a seek
    // callback installed and a size reported.
    bool regular = false;
    // May be null; setInterrupt swaps it when the context changes owner.
    const IoInterrupt* interrupt = nullptr;
};

// A plain file is read at once. Any other descriptor is polled in kPollSliceMs slices, and a
// timeout or EINTR goes back to the interrupt check. A read of 0 bytes means end of file, while
// EAGAIN (a non-blocking pipe with no data yet) or EINTR loops again.
int readFile(void* opaque, uint8_t* buf, int size) {
    auto* src = static_cast<FileSource*>(opaque);
    for (;;) {
        if (src->interrupt && src->interrupt->interrupted()) return AVERROR_EXIT;
        if (!src->regular) {
            pollfd p{src->fd, POLLIN, 0};
            const int r = ::poll(&p, 1, kPollSliceMs);
            if (r < 0 && errno != EINTR) return AVERROR(errno);
            if (r <= 0) continue;
        }
        const ssize_t n = ::read(src->fd, buf, size_t(size));
        if (n > 0) return int(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
    }
}

// AVSEEK_SIZE reports the size only for plain files; ENOSYS tells FFmpeg the size is unknown. The
// AVSEEK_FORCE bit is masked off so lseek receives a plain SEEK_SET, SEEK_CUR or SEEK_END.
int64_t seekFile(void* opaque, int64_t offset, int whence) {
    auto* src = static_cast<FileSource*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return src->regular && ::fstat(src->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(ENOSYS);
    }
    const off_t at = ::lseek(src->fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// src is read before the context is freed; the descriptor and the FileSource go last, after
// FFmpeg's buffer and context.
void closeFileIo(AVIOContext* pb) {
    auto* src = static_cast<FileSource*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    if (src->fd >= 0) ::close(src->fd);
    delete src;
}

// With the stop flag unset, the interrupt is taken to have come from the deadline.
MediaFailure interrupted(const IoInterrupt* irq) {
    return irq && irq->stopped() ? MediaFailure{MediaFailure::Code::cancelled, "media load cancelled"}
                                 : MediaFailure{MediaFailure::Code::timeout, "media load timed out"};
}

}  // namespace

// The pointer to the read layer is taken before closing, since avformat_close_input frees f. The
// read layer itself is freed here because the caller supplied it. Contexts opened by FFmpeg's own
// I/O get own == nullptr.
void FormatCloser::operator()(AVFormatContext* f) const {
    AVIOContext* own = f->pb && f->pb->read_packet == readFile ? f->pb : nullptr;
    avformat_close_input(&f);
    if (own) closeFileIo(own);
}

void quietLibraries() {
    // Decoder chatter about damaged input goes nowhere; failures are reported as values. No header,
    // picture or sound of real media needs one allocation as large as kMaxAllocation, while a crafted header
    // may ask for gigabytes (an 85-byte WAV asked for 1.6 GB): such a request is refused instead.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(kMaxAllocation);
    });
}

FormatPtr openInput(const std::string& path, const IoInterrupt* interrupt, MediaFailure& failure) {
    quietLibraries();
    // Non-blocking, so that opening a pipe without a writer does not hang here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // A failed open or fstat, or a directory, all count as missing; the descriptor is closed on
    // each of these paths.
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        failure = {MediaFailure::Code::missing, "media file unavailable"};
        return nullptr;
    }
    // From here the FileSource belongs to the read layer, and closeFileIo closes its descriptor
    // and deletes it.
    auto* src = new FileSource{fd, S_ISREG(st.st_mode), interrupt};
    // Only a plain file's size of 0 means empty, because pipes and devices also report 0.
    if (src->regular && st.st_size == 0) {
        ::close(fd);
        delete src;
        failure = MediaFailure::empty();
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    // Read-only (write flag 0); without a seek callback, pipes and devices are read straight
    // through.
    AVIOContext* pb = avio_alloc_context(buffer, kIoBufferSize, 0, src, readFile, nullptr, src->regular ? seekFile : nullptr);
    AVFormatContext* raw = avformat_alloc_context();
    raw->pb = pb;
    // FFmpeg's own waits watch the same interrupt as the read layer.
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = const_cast<IoInterrupt*>(interrupt);

    // Probing first tells a file whose content a demuxer recognised (cut off, still copying) from one
    // that only carries a media extension.
    const AVInputFormat* format = nullptr;
    // A negative score is an error code; it then skips avformat_open_input and is itself the err
    // that is classified below.
    const int score = av_probe_input_buffer2(pb, &format, path.c_str(), raw, 0, 0);
    // These containers describe their streams in their headers: a short look at the first packets
    // completes what the headers leave out. Raw streams keep the library's longer analysis.
    if (score >= 0 && headerDescribesStreams(format)) {
        raw->probesize = kHeaderProbeBytes;
        raw->max_analyze_duration = kHeaderAnalyzeMicros;
    }
    // Passing the probed format lets avformat_open_input skip a second probe.
    int err = score < 0 ? score : avformat_open_input(&raw, path.c_str(), format, nullptr);
    if (err < 0) {
        if (score < 0) avformat_free_context(raw);  // avformat_open_input frees it on failure
        closeFileIo(pb);
        // Classification in order: interrupt first, then ENOMEM from the av_max_alloc cap, then
        // the score. Since AVPROBE_SCORE_EXTENSION / 2 is 25, a score of 26 or more means
        // incomplete, and 25 or less (or a negative error score) means not media.
        if (interrupt && interrupt->interrupted())
            failure = interrupted(interrupt);
        else if (err == AVERROR(ENOMEM))
            failure = MediaFailure::notMedia();  // it asked for more than any real file needs
        else
            failure = score > AVPROBE_SCORE_EXTENSION / 2 ? MediaFailure::incomplete() : MediaFailure::notMedia();
        return nullptr;
    }
    // From here the FormatPtr owns both the context and the read layer, so each early return frees
    // them.
    FormatPtr fmt(raw);
    err = avformat_find_stream_info(raw, nullptr);
    // Checked before err, so a stopped or timed-out analysis is reported as such whatever
    // avformat_find_stream_info returned.
    if (interrupt && interrupt->interrupted()) {
        failure = interrupted(interrupt);
        return nullptr;
    }
    if (err < 0) {
        failure = err == AVERROR(ENOMEM) ? MediaFailure::notMedia() : MediaFailure::incomplete();
        return nullptr;
    }
    return fmt;
}

void setInterrupt(AVFormatContext* fmt, const IoInterrupt* interrupt) {
    fmt->interrupt_callback.opaque = const_cast<IoInterrupt*>(interrupt);
    // Contexts opened without openInput get only FFmpeg's callback changed.
    if (fmt->pb && fmt->pb->read_packet == readFile) static_cast<FileSource*>(fmt->pb->opaque)->interrupt = interrupt;
}

// Compares the open descriptor with what the path names now: device, inode, size and modification
// time to the nanosecond. False for a context that is not from openInput, or when either stat
// fails (for example, the file is gone).
bool stillAtPath(const AVFormatContext* fmt, const std::string& path) {
    if (!fmt->pb || fmt->pb->read_packet != readFile) return false;
    struct stat open {}, named {};
    const int fd = static_cast<const FileSource*>(fmt->pb->opaque)->fd;
    if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino && open.st_size == named.st_size &&
           open.st_mtim.tv_sec == named.st_mtim.tv_sec && open.st_mtim.tv_nsec == named.st_mtim.tv_nsec;
}

const AVCodec* decoderFor(const AVStream* st) {
    const AVCodecID id = st->codecpar->codec_id;
    if (alphaTag(st)) {
        // libvpx is taken by name only when this build has it; otherwise the default decoder for
        // the codec is used.
        if (id == AV_CODEC_ID_VP9)
            if (const AVCodec* c = avcodec_find_decoder_by_name("libvpx-vp9")) return c;
        if (id == AV_CODEC_ID_VP8)
            if (const AVCodec* c = avcodec_find_decoder_by_name("libvpx")) return c;
    }
    return avcodec_find_decoder(id);
}

CodecPtr openDecoder(const AVStream* st, int threads, MediaFailure& failure) {
    const AVCodec* codec = decoderFor(st);
    if (!codec) {
        failure = {MediaFailure::Code::format, "no decoder for this file's format"};
        return nullptr;
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
        failure = {MediaFailure::Code::format, "the file's stream parameters are invalid"};
        return nullptr;
    }
    // Lets the decoder read packet timestamps in the stream's own time base.
    ctx->pkt_timebase = st->time_base;
    // A value of 0 lets FFmpeg choose; the thread type is set only for codecs that can thread.
    ctx->thread_count = threads;
    if (codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS))
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        failure = {MediaFailure::Code::format, "the file's decoder could not be opened"};
        return nullptr;
    }
    return ctx;
}

namespace {

// Pixels per second of 1080p60: 124,416,000.
constexpr double kFullHd60 = 1920.0 * 1080.0 * 60.0;

// Prefers avg_frame_rate, then r_frame_rate, clamped to 1–240, or 30 when neither is known; each
// side counts as at least 1. For example, 3840x2160 at 30 gives 248,832,000, twice kFullHd60.
double pixelRate(const AVStream* st) {
    const AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const double rate = fr.num > 0 && fr.den > 0 ? std::clamp(av_q2d(fr), 1.0, 240.0) : 30.0;
    return double(std::max(st->codecpar->width, 1)) * std::max(st->codecpar->height, 1) * rate;
}

}  // namespace

int playbackThreads(const AVStream* st) {
    // For example, 1080p30 has a ratio of 0.5, ceil gives 1, so 3 threads; 2160p30 gives 4;
    // 2160p60 has a ratio of 4, giving 6, then capped at the CPU count.
    const int wanted = 2 + int(std::ceil(pixelRate(st) / kFullHd60));
    return std::clamp(wanted, 1, std::max(av_cpu_count(), 1));
}

int heavyPlaybackThreads(const AVStream* st) {
    // For example, 8 CPUs give 9. 2160p60 wants 6 playback threads, so 9 is returned. When full
    // does not exceed the playback count, 0 is returned.
    const int full = std::clamp(av_cpu_count() + 1, 1, 16);
    const AVCodecDescriptor* d = avcodec_descriptor_get(st->codecpar->codec_id);
    const bool intra = d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
    // 1080p at 59.94 pictures a second counts as 1080p60.
    const bool heavy = pixelRate(st) >= kFullHd60 * 0.999 ||
                       (intra && double(st->codecpar->width) * st->codecpar->height >= 1920.0 * 1080);
    return heavy && full > playbackThreads(st) ? full : 0;
}

bool isPictureStream(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return false;
    if (par->width < 1 || par->height < 1) return false;
    switch (par->codec_id) {
        case AV_CODEC_ID_ANSI:
        case AV_CODEC_ID_BINTEXT:
        case AV_CODEC_ID_XBIN:
        // Text-art codecs whose demuxers would accept ordinary text.
        case AV_CODEC_ID_IDF: return false;
        default: return true;
    }
}

bool isSoundStream(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    return par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
}

StageOrientation streamOrientation(const AVStream* st) {
    // The display matrix is nine 32-bit values. Entries 0, 1, 3 and 4 hold the 2x2 rotation part
    // in 16.16 fixed point, so 65536 becomes 1.0; for example, {0, 65536, -65536, 0} becomes (0,
    // 1, -1, 0).
    const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!sd) return StageOrientation::up;
    const auto* m = reinterpret_cast<const int32_t*>(sd);
    auto fx = [](int32_t v) { return v / 65536.0; };
    return stageOrientation(fx(m[0]), fx(m[1]), fx(m[3]), fx(m[4]));
}

bool streamHasAlpha(const AVStream* st) {
    // The tag counts even when the declared pixel format carries no alpha.
    if (alphaTag(st)) return true;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(st->codecpar->format));
    return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// An unknown timestamp gives 0 rather than a huge negative number.
double seconds(int64_t ts, AVRational tb) { return ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(tb); }

double streamEnd(const AVFormatContext* fmt, const AVStream* st) {
    // For example, a stream starting at 1.5 s lasting 10 s, in a file starting at 0.5 s, ends at
    // 11.5 and so returns 11.0. A tag of "00:01:02.5" gives 62.5 before the file start is
    // subtracted. Non-finite or non-positive results give 0.
    const double fileStart = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time / double(AV_TIME_BASE) : 0;
    double end = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        const double start = st->start_time != AV_NOPTS_VALUE ? seconds(st->start_time, st->time_base) : fileStart;
        end = start + seconds(st->duration, st->time_base);
    } else if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
        // Matroska's muxer writes where the track's last packet ends.
        int h = 0, m = 0;
        double s = 0;
        if (std::sscanf(tag->value, "%d:%d:%lf", &h, &m, &s) == 3) end = h * 3600.0 + m * 60.0 + s;
    }
    const double fromStart = end - fileStart;
    return std::isfinite(fromStart) && fromStart > 0 ? fromStart : 0;
}

// The tail left after each buffer must cover the bytes FFmpeg's code may read past the end.
static_assert(kPixelTailPadding >= AV_INPUT_BUFFER_PADDING_SIZE);

int paddedLinesize(int rowBytes) { return rowBytes > 0 ? int(paddedRowBytes(size_t(rowBytes))) : 0; }

size_t paddedBufferSize(int linesize, int rows) {
    return linesize > 0 && rows > 0 ? size_t(linesize) * size_t(rows) + kPixelTailPadding : 0;
}

// Opened through FFmpeg's own I/O rather than openInput, so it has no interrupt, and FormatCloser
// finds no read layer of its own. The first video stream of any kind is taken, and codecId is set
// even when decoding later fails.
FramePtr decodeFirstPicture(const std::string& path, int maxSide, AVCodecID* codecId) {
    quietLibraries();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    FormatPtr fmt(raw);
    int idx = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            idx = int(i);
            break;
        }
    if (idx < 0) return nullptr;
    const AVStream* st = fmt->streams[idx];
    if (codecId) *codecId = st->codecpar->codec_id;
    // A header may declare anything; refuse oversized pictures before the decoder allocates them.
    if (st->codecpar->width > maxSide || st->codecpar->height > maxSide) return nullptr;
    const AVCodec* codec = decoderFor(st);
    if (!codec) return nullptr;
    CodecPtr dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return nullptr;
    // Caps the decoder's picture size at maxSide squared even if packets disagree with the header.
    dec->max_pixels = int64_t(maxSide) * maxSide;
    // A single thread, so the first picture can come out without waiting for several threads to
    // take packets (see playbackThreads).
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    bool got = false;
    // Up to 64 packets of the chosen stream are counted; other streams' packets are skipped
    // uncounted. At end of file or on a read error, a null packet drains the decoder for one last
    // receive.
    for (int reads = 0; !got && reads < 64;) {
        const int r = av_read_frame(fmt.get(), pkt.get());
        if (r >= 0 && pkt->stream_index != idx) {
            av_packet_unref(pkt.get());
            continue;
        }
        ++reads;
        avcodec_send_packet(dec.get(), r >= 0 ? pkt.get() : nullptr);
        av_packet_unref(pkt.get());
        got = avcodec_receive_frame(dec.get(), frame.get()) >= 0;
        if (r < 0) break;
    }
    // The decoded size is checked again, because a frame may differ from what the header declared.
    if (!got || frame->width < 1 || frame->height < 1 || frame->width > maxSide || frame->height > maxSide) return nullptr;
    return frame;
}

VideoColorMatrix frameMatrix(const AVFrame* f, bool clipFrame) {
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: return VideoColorMatrix::bt709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return VideoColorMatrix::bt2020;
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_FCC: return VideoColorMatrix::bt601;
    // With no named matrix: a 1280x720 clip frame gives BT.709, a 640x480 one BT.601, and a still
    // gives BT.601 at any size.
    default: return clipFrame && f->height >= 720 ? VideoColorMatrix::bt709 : VideoColorMatrix::bt601;
    }
}

bool isFullRange(const AVFrame* f) {
    // The J pixel formats imply full range even without a range tag.
    const auto fmt = AVPixelFormat(f->format);
    return f->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P ||
           fmt == AV_PIX_FMT_YUVJ444P;
}

const int* swsCoefficients(VideoColorMatrix matrix) {
    return sws_getCoefficients(matrix == VideoColorMatrix::bt709    ? SWS_CS_ITU709
                               : matrix == VideoColorMatrix::bt2020 ? SWS_CS_BT2020
                                                                    : SWS_CS_ITU601);
}

bool scalePicture(const AVFrame* src, AVPixelFormat format, int w, int h, uint8_t* dst, int linesize,
                  bool clipFrame) {
    // The stride must hold the format's row for w, padded; for example, BGRA at w = 100 needs 400
    // bytes, padded to 448.
    if (!src || !dst || w < 1 || h < 1 || linesize < paddedLinesize(av_image_get_linesize(format, w, 0))) return false;
    SwsContext* sws = sws_getContext(src->width, src->height, AVPixelFormat(src->format), w, h, format, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    if (!sws) return false;
    // Left alone, swscale takes every YUV picture as video-range BT.601. Grey and palette pictures keep
    // their own rules; the RGB written is full range.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(src->format));
    // Three or more components that are neither RGB nor palette means YUV. Output is full range
    // (1); brightness 0, and contrast and saturation of 1 << 16, meaning 1.0 in 16.16.
    if (desc && desc->nb_components >= 3 && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) {
        const int* coeffs = swsCoefficients(frameMatrix(src, clipFrame));
        sws_setColorspaceDetails(sws, coeffs, isFullRange(src) ? 1 : 0, coeffs, 1, 0, 1 << 16, 1 << 16);
    }
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {linesize, 0, 0, 0};
    // A fresh context is made and freed on each call; success means swscale wrote exactly h rows.
    const int rows = sws_scale(sws, src->data, src->linesize, 0, src->height, planes, strides);
    sws_freeContext(sws);
    return rows == h;
}

namespace {

// One row: t = (sample + dither) >> 2, less t >> 8 (so 1023 gives 255), kept to 8 bits as swscale stores it.
// The dither is 1, 2 on even rows and 3, 0 on odd ones; the sum is split so no 16-bit lane overflows.
void ditherRow(const uint16_t* src, uint8_t* dst, int n, bool oddRow) {
    using Wide = uint16_t __attribute__((vector_size(32)));
    using Narrow = uint8_t __attribute__((vector_size(16)));
    const uint16_t a = oddRow ? 3 : 1, b = oddRow ? 0 : 2;
    const Wide dither = {a, b, a, b, a, b, a, b, a, b, a, b, a, b, a, b};
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        Wide v;
        std::memcpy(&v, src + x, sizeof v);
        // Equal to (v + dither) >> 2 without forming v + dither, which could overflow a 16-bit
        // lane. For example, v = 1023 with dither 1 gives 255 + 1 = 256, and subtracting 256 >> 8
        // leaves 255.
        Wide t = (v >> 2) + (((v & 3) + dither) >> 2);
        t -= t >> 8;
        // Each 16-bit lane is truncated to its low 8 bits.
        const Narrow out = __builtin_convertvector(t, Narrow);
        std::memcpy(dst + x, &out, sizeof out);
    }
    // Handles the last n % 16 samples in scalar code; odd columns take b and even ones a, summed
    // in unsigned so nothing overflows.
    for (; x < n; ++x) {
        const unsigned t = (unsigned(src[x]) + (x & 1 ? b : a)) >> 2;
        dst[x] = uint8_t(t - (t >> 8));
    }
}

}  // namespace

bool ditherTenBit420(const AVFrame* src, uint8_t* const dst[3], const int dstStride[3]) {
    if (!src || src->format != AV_PIX_FMT_YUV420P10 || src->width < 1 || src->height < 1) return false;
    for (int p = 0; p < 3; ++p) {
        // Chroma planes are half size rounded up, so a width of 1921 gives 961. A row's parity
        // picks its dither pair.
        const int w = p ? (src->width + 1) >> 1 : src->width, h = p ? (src->height + 1) >> 1 : src->height;
        for (int y = 0; y < h; ++y)
            ditherRow(reinterpret_cast<const uint16_t*>(src->data[p] + ptrdiff_t(y) * src->linesize[p]),
                      dst[p] + ptrdiff_t(y) * dstStride[p], w, y & 1);
    }
    return true;
}

}  // namespace ombry::media::ff
