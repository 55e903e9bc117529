#include "Platform/Media/MediaPlayerImpl.hpp"
#include "Platform/Gpu/StillImage.hpp"
#include "Platform/Media/FrameStore.hpp"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "Platform/Log.hpp"

namespace ombry::media {

using namespace detail;

namespace {

constexpr int kRowAlignment = 64;

AVPixelFormat scalerFormat(VideoPixelFormat f) {
    return f == VideoPixelFormat::bgra ? AV_PIX_FMT_BGRA : f == VideoPixelFormat::yuva420p ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
}

// Threads converting a picture: one for pictures under 720p's size, else two more than a picture of
// 1080p30's rate of pixels needs, at most one per CPU. The converter takes one picture at a time beside
// the decoder, whose threads want the same CPUs: each conversion must end well within a frame.
int conversionThreads(int w, int h, double frameDuration) {
    if (double(w) * h < 1280.0 * 720) return 1;
    const double rate = double(w) * h / std::max(frameDuration, 1.0 / 240);
    return std::clamp(int(std::ceil(rate / (1920.0 * 1080 * 30))) + 2, 3, std::max(av_cpu_count(), 1));
}

// What VideoFrame::allocate lays out for this picture with rows aligned as the scaler wants them.
size_t storageBytes(int w, int h, VideoPixelFormat f) {
    size_t total = 0;
    for (int i = 0; i < VideoFrame::planeCount(f); ++i) {
        const int row = VideoFrame::planeWidth(f, i, w) * VideoFrame::bytesPerSample(f, i);
        total += size_t((row + kRowAlignment - 1) / kRowAlignment * kRowAlignment) * size_t(VideoFrame::planeHeight(f, i, h));
    }
    return total + kRowAlignment - 1 + kPixelTailPadding;
}

}  // namespace

// Alpha goes out as yuva420p or BGRA (straight); RGB and palette pictures as BGRA; the rest as yuv420p.
VideoPixelFormat MediaPlayer::Impl::formatFor(AVPixelFormat f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    if (!d) return VideoPixelFormat::bgra;
    if (d->flags & AV_PIX_FMT_FLAG_ALPHA) return f == AV_PIX_FMT_YUVA420P ? VideoPixelFormat::yuva420p : VideoPixelFormat::bgra;
    if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) return VideoPixelFormat::bgra;
    return VideoPixelFormat::yuv420p;
}

void MediaPlayer::Impl::outputSize(int srcW, int srcH, int& w, int& h) {
    std::lock_guard lock(m);
    w = srcW;
    h = srcH;
    if (reqOutW > 0 && reqOutH > 0 && reqOutW <= srcW && reqOutH <= srcH) {
        w = reqOutW;
        h = reqOutH;
    }
    if (maxW > 0 && maxH > 0)
        if (auto fit = fittedDeliverySize(w, h, maxW, maxH)) {
            w = fit->width;
            h = fit->height;
        }
}

// Through the scaler, whose threads write into the slot through a frame that refers to its planes without
// owning them.
bool MediaPlayer::Impl::scale(const AVFrame* src, VideoFrame& dst, Scaler& sc) {
    AVFrame* out = sc.out.get();
    av_frame_unref(out);
    out->width = dst.width;
    out->height = dst.height;
    out->format = scalerFormat(dst.format);
    for (int i = 0; i < VideoFrame::planeCount(dst.format); ++i) {
        out->data[i] = dst.plane(i);
        out->linesize[i] = dst.stride[size_t(i)];
    }
    out->buf[0] = av_buffer_create(dst.storage.data(), dst.storage.size(), [](void*, uint8_t*) {}, nullptr, 0);
    const bool scaled = out->buf[0] && sws_scale_frame(sc.ctx, out, src) >= 0;
    av_frame_unref(out);
    return scaled;
}

// Converts into a pool frame; false when the frame could not be converted.
bool MediaPlayer::Impl::convert(const AVFrame* src, VideoFrame& dst, Scaler& sc) {
    const auto sfmt = AVPixelFormat(src->format);
    int w = 0, h = 0;
    outputSize(src->width, src->height, w, h);
    const VideoPixelFormat format = formatFor(sfmt);
    const bool full = ff::isFullRange(src);
    const VideoColorMatrix matrix = ff::frameMatrix(src, true);
    // Limited-range 10-bit 4:2:0 at its own size, the common heavy clip: a dithered shift, without the
    // scaler (which takes another path for full range).
    const bool shift = sfmt == AV_PIX_FMT_YUV420P10 && !full && format == VideoPixelFormat::yuv420p && w == src->width &&
                       h == src->height;
    if (!shift && (!sc.ctx || sc.srcFmt != sfmt || sc.srcW != src->width || sc.srcH != src->height || sc.dstW != w || sc.dstH != h ||
        sc.format != format || sc.full != full || sc.matrix != matrix)) {
        sws_freeContext(sc.ctx);
        sc.ctx = nullptr;
        SwsContext* ctx = sws_alloc_context();
        if (!ctx) return false;
        av_opt_set_int(ctx, "srcw", src->width, 0);
        av_opt_set_int(ctx, "srch", src->height, 0);
        av_opt_set_int(ctx, "src_format", sfmt, 0);
        av_opt_set_int(ctx, "dstw", w, 0);
        av_opt_set_int(ctx, "dsth", h, 0);
        av_opt_set_int(ctx, "dst_format", scalerFormat(format), 0);
        av_opt_set_int(ctx, "sws_flags", SWS_BICUBIC, 0);
        // A picture already in the format and size wanted is copied: one thread does that fastest.
        const bool copy = sfmt == scalerFormat(format) && w == src->width && h == src->height;
        av_opt_set_int(ctx, "threads", copy ? 1 : conversionThreads(src->width, src->height, frameDuration), 0);
        if (sws_init_context(ctx, nullptr, nullptr) < 0) {
            sws_freeContext(ctx);
            return false;
        }
        sc.ctx = ctx;
        const int* coeffs = ff::swsCoefficients(matrix);
        sws_setColorspaceDetails(sc.ctx, coeffs, full ? 1 : 0, coeffs, format == VideoPixelFormat::bgra ? 1 : (full ? 1 : 0), 0,
                                 1 << 16, 1 << 16);
        sc.srcFmt = sfmt;
        sc.srcW = src->width;
        sc.srcH = src->height;
        sc.dstW = w;
        sc.dstH = h;
        sc.format = format;
        sc.full = full;
        sc.matrix = matrix;
    }
    // The slot's storage grows only when a larger picture comes; steady playback allocates nothing.
    // Aligned, with padded rows and a tail: swscale's vector code reads and writes past packed ones (an
    // nv12 source of odd width crashes it).
    if (dst.storage.empty()) dst.storage = FrameStore::shared().take(storageBytes(w, h, format));
    dst.allocate(w, h, format, kRowAlignment);
    if (!dst.valid()) return false;
    uint8_t* const planes[3] = {dst.plane(0), dst.plane(1), dst.plane(2)};
    const int strides[3] = {dst.stride[0], dst.stride[1], dst.stride[2]};
    if (!(shift ? ff::ditherTenBit420(src, planes, strides) : scale(src, dst, sc))) return false;
    dst.matrix = matrix;
    dst.range = format == VideoPixelFormat::bgra || full ? VideoColorRange::full : VideoColorRange::limited;
    dst.orientation = orientation;
    // The stored pixel's shape, then what scaling to w by h did to it.
    AVRational sar = containerSar;
    if (sar.num <= 0 || sar.den <= 0) sar = src->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = codecSar;
    const double stored = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    const double aspect = stored * (double(src->width) * h) / (double(w) * src->height);
    dst.pixelAspect = std::isfinite(aspect) && aspect > 0.01 && aspect < 100 ? aspect : 1.0;
    return true;
}

// Drops frames whose successor is already due; called under m.
void MediaPlayer::Impl::pruneRing(double c) {
    while (ring.size() >= 2 && ring[1]->time <= c + kEps) {
        ring.pop_front();
        drops.add(Drops::lateAtDisplay);
    }
}

std::shared_ptr<VideoFrame> MediaPlayer::Impl::freeSlot() {
    for (auto& p : pool)
        if (p.use_count() == 1) return p;
    return nullptr;
}

// Hands one decoded frame at continuous time t to the converter, which queues it; false when the
// generation moved on.
bool MediaPlayer::Impl::deliverVideo(const AVFrame* f, double t, uint64_t g) {
    decoded.fetch_add(1, std::memory_order_relaxed);
    const Timeline::State tl = timeline.read();
    std::unique_lock lock(m);
    if (quit || g != gen) return false;
    // A clip that cannot keep up skips pictures whose time has passed rather than falling behind, as long
    // as a recent one is waiting to be shown (or on its way there); otherwise the late one is the newest
    // there is, and showing it keeps the picture moving with its clock instead of freezing.
    const double c = tl.continuousAt(output->now());
    const double newest = conversion.busy ? conversion.time : ring.empty() ? -1e9 : ring.back()->time;
    if (tl.moving() && videoFirst && t + frameDuration < c && newest + kStaleLimit >= c) {
        drops.add(Drops::lateAtDisplay);
        return true;
    }
    std::shared_ptr<VideoFrame> slot;
    double waitFrom = -1, now = 0, wallFrom = 0;
    for (;;) {
        if (quit || g != gen) return false;
        now = output->now();
        // The converter still at the picture before: part of what a picture costs, not display pacing.
        if (!conversion.busy) {
            if (waitFrom < 0) waitFrom = now, wallFrom = wallSeconds();
            pruneRing(timeline.read().continuousAt(now));
            if (int(ring.size()) < kRingFrames && (slot = freeSlot())) break;
        }
        cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    // Display pacing, not decoding.
    catchUp.waited += now - waitFrom;
    catchUp.wallWaited += wallSeconds() - wallFrom;
    if (av_frame_ref(conversion.frame.get(), f) < 0) return true;
    conversion.slot = std::move(slot);
    conversion.time = t;
    conversion.gen = g;
    conversion.busy = true;
    lock.unlock();
    cv.notify_all();
    return true;
}

// The video thread waits for the picture handed over to be queued (or thrown away), before it reports
// the end of a pass.
void MediaPlayer::Impl::awaitConversion() {
    std::unique_lock lock(m);
    while (conversion.busy && !quit) cv.wait(lock);
}

// The converter: one picture at a time, in the order handed over, into the ring. A picture of an older
// generation (a seek, a stop) is converted into its own slot and then let go: no other thread sees the
// slot meanwhile, and the slot goes back to the pool only under m.
void MediaPlayer::Impl::convertMain() {
    nameThread("media-convert");
    Scaler sc;
    std::unique_lock lock(m);
    for (;;) {
        while (!quit && !conversion.busy) cv.wait(lock);
        if (quit) break;
        std::shared_ptr<VideoFrame> slot = conversion.slot;
        AVFrame* src = conversion.frame.get();
        const double t = conversion.time;
        const uint64_t g = conversion.gen;
        const bool current = g == gen;
        lock.unlock();
        const bool ok = current && convert(src, *slot, sc);
        av_frame_unref(src);
        lock.lock();
        bool notify = false;
        if (ok && g == gen && !quit) {
            slot->time = t;
            slot->serial = ++serial;
            ring.push_back(slot);
            notify = !videoFirst || ring.size() == 2;
            videoFirst = true;
        }
        slot.reset();
        conversion.slot.reset();
        conversion.busy = false;
        lock.unlock();
        cv.notify_all();
        if (notify) postProgress();
        lock.lock();
    }
    conversion.slot.reset();
    av_frame_unref(conversion.frame.get());
}

// A decoder slower than its clock leaves undecoded only pictures that would come out late: their time has
// passed by when the decoder, at what its last packets cost (waits for room to show them not counted),
// can have them out. A codec whose every picture stands alone skips each such packet. Others decode on,
// discarding the late pictures nothing refers to, and skip ahead only to a key picture in this pass, shown
// by the stream's index, whose time the clock has already passed. So nothing still in time is lost and the
// picture never stands still waiting for a far key picture. Every picture left out is counted.
bool MediaPlayer::Impl::skipLatePacket(const PacketEntry& e, double end) {
    CatchUp& cu = catchUp;
    cu.waited = cu.wallWaited = 0;
    if (!e.pkt) return false;
    const Timeline::State tl = timeline.read();
    const double pt = packetTime(e.pkt);
    bool first = false;
    double c = 0;
    {
        // The clock is read under m, where quit is checked: once stop() returns, no thread reads it.
        std::lock_guard lock(m);
        if (quit) return true;
        first = videoFirst;
        cu.packetStart = output->now();
        c = tl.continuousAt(cu.packetStart);
    }
    cu.wallStart = wallSeconds();
    const bool key = e.pkt->flags & AV_PKT_FLAG_KEY;
    const double t = pt + e.offset;
    // A picture of this pass that would be shown (before the pass's target it is not: a seek shows one).
    const bool inPass = pt >= 0 && pt > e.target + kEps && (end <= 0 || pt < end - kEps);
    auto send = [&](bool nonref) {
        vDec->skip_frame = nonref ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        cu.notePacket();
        // Followed out of the decoder by its time: a packet without one may carry another picture's.
        if (inPass && e.pkt->pts != AV_NOPTS_VALUE) cu.noteSent(t);
        return false;
    };
    auto skip = [&](Drops::Reason why) {
        if (inPass) drops.add(why);
        return true;
    };
    if (!first || !tl.moving() || !inPass) {
        cu.keyTime = -1;
        return send(false);
    }
    // Where the clock will stand when this picture comes out: the packets that go in until it does (as the
    // last pictures out showed), at what a packet costs.
    const double due = c + std::abs(tl.rate) * cu.cost() * double(cu.packetsUntilOut());
    if (cu.keyTime >= 0) {
        // Up to the key picture; should the index have been wrong, decoding goes on past its time.
        if (!key && pt < cu.keyTime + cu.keyDelay + kEps) return skip(Drops::toKeyPicture);
        cu.keyTime = -1;
    }
    if (cu.intraOnly) return t + frameDuration < due ? skip(Drops::undecoded) : send(false);
    if (!key && e.nextKey >= 0 && (end <= 0 || e.nextKey < end - kEps) && e.nextKey + cu.keyDelay + e.offset <= c) {
        // The clock has passed that key picture: everything up to it is late; start afresh there. What the
        // decoder holds comes before it and is late too.
        cu.keyTime = e.nextKey;
        avcodec_flush_buffers(vDec.get());
        handOver.restart();
        drops.add(Drops::toKeyPicture, cu.flushed());
        return skip(Drops::toKeyPicture);
    }
    return send(t + frameDuration < due);
}

std::string Drops::sinceLast(uint64_t& count) {
    static constexpr const char* kWhy[kReasons] = {"late at display", "left undecoded as late", "skipped to a key picture"};
    std::string why;
    count = 0;
    for (size_t r = 0; r < kReasons; ++r) {
        const uint64_t n = counts_[r].load(std::memory_order_relaxed) - logged_[r];
        logged_[r] += n;
        if (n == 0) continue;
        count += n;
        why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + kWhy[r];
    }
    return why;
}

void MediaPlayer::Impl::logDrops(const char* when) {
    uint64_t count = 0;
    const std::string why = drops.sinceLast(count);
    if (count == 0) return;
    logLine(LogLevel::notice, "MED",
            std::filesystem::path(path).filename().string() + ": " + std::to_string(count) + " pictures dropped " + when +
                " (" + why + ")",
            true);
}

// A packet was decoded: what it cost; once, a line when the clip decodes slower than it plays (in wall
// time: a clock that stands still or leaps, as a test's or a benchmark's does, says nothing of decoding);
// once a minute of play, a line of the pictures dropped.
void MediaPlayer::Impl::packetDone() {
    CatchUp& cu = catchUp;
    const Timeline::State tl = timeline.read();
    double now = 0;
    {
        std::lock_guard lock(m);
        if (quit) return;
        now = output->now();
    }
    cu.noteCost(now - cu.packetStart - cu.waited);
    if (!tl.moving()) return;
    if (cu.dropsLogged < 0) cu.dropsLogged = now;
    if (now - cu.dropsLogged >= kDropsLogInterval) {
        cu.dropsLogged = now;
        logDrops("in the last minute of play");
    }
    if (cu.slowNoted) return;
    cu.workSum += wallSeconds() - cu.wallStart - cu.wallWaited;
    // About two seconds of pictures per look, so that a moment of load on the machine is not taken for it.
    if (++cu.workPackets < int(std::ceil(2 / frameDuration))) return;
    const double rate = cu.workPackets / std::max(cu.workSum, 1e-9), wanted = 1 / frameDuration;
    cu.workSum = 0;
    cu.workPackets = 0;
    if (rate >= wanted) return;
    cu.slowNoted = true;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%.1f pictures a second of its %.1f", rate, wanted);
    logLine(LogLevel::notice, "MED",
            std::filesystem::path(path).filename().string() + " cannot be decoded in real time on this computer: " + figures +
                "; pictures are left out to keep time",
            true);
}

void DecoderHandOver::begin(const AVStream* st, bool intraOnly) {
    st_ = st;
    threads_ = ff::heavyPlaybackThreads(st);
    intraOnly_ = intraOnly;
}

bool DecoderHandOver::due(const AVCodecContext& dec, const AVPacket* pkt, double pt, bool started) {
    if (!next_ && threads_ > 0 && started && (pkt->flags & AV_PKT_FLAG_KEY) && pt >= 0) {
        MediaFailure failure;
        next_ = ff::openDecoder(st_, threads_, failure);
        if (!next_) threads_ = 0;
        fedMax_ = -1;
        warm_ = false;
    }
    if (!next_) return false;
    if (warm_ && pt > fedMax_ + kEps) return true;
    // Both decode until the new one puts out pictures (its threads all have work): what it puts out
    // meanwhile the old one puts out too, so it leaves out the pictures nothing refers to (unless every
    // picture stands alone: then it would put out none).
    next_->skip_frame = intraOnly_ ? dec.skip_frame : AVDISCARD_NONREF;
    fedMax_ = std::max(fedMax_, pt);
    avcodec_send_packet(next_.get(), pkt);
    while (avcodec_receive_frame(next_.get(), scratch_.get()) >= 0) {
        warm_ = true;
        av_frame_unref(scratch_.get());
    }
    return false;
}

void DecoderHandOver::takeOver(ff::CodecPtr& dec) {
    const AVDiscard skip = dec->skip_frame;  // what was chosen for the packet at hand
    dec = std::move(next_);
    dec->skip_frame = skip;
    handedThrough_ = lastOut_;
    threads_ = 0;
}

void DecoderHandOver::passEnds(ff::CodecPtr& dec) {
    if (next_) dec = std::move(next_), threads_ = 0;
    lastOut_ = handedThrough_ = -1;
}

bool DecoderHandOver::fresh(double t, bool timed) {
    if (timed && t <= handedThrough_ + kEps) return false;
    lastOut_ = t;
    return true;
}

void MediaPlayer::Impl::videoMain() {
    nameThread("media-video");
    // Converting a picture overlaps with decoding the next; both end with quit.
    std::thread converter([this] { convertMain(); });
    ff::FramePtr frame(av_frame_alloc()), pending(av_frame_alloc());
    bool hasPending = false;
    double pendingT = 0;
    uint64_t decGen = 0, g = 0;
    double offset = 0, target = 0, end = 0;
    double nextPt = 0, passEnd = 0;  // where the next picture of the pass falls when it has no time; the pass's end
    const AVStream* st = fmt->streams[vIdx];
    PacketEntry e;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
    catchUp.intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    catchUp.keyDelay = std::max(st->codecpar->video_delay, 0) * frameDuration;
    handOver.begin(st, catchUp.intraOnly);
    auto flushPending = [&] {
        if (hasPending) {
            hasPending = false;
            deliverVideo(pending.get(), pendingT, decGen);
            av_frame_unref(pending.get());
        }
    };
    auto receive = [&] {
        for (;;) {
            const int r = avcodec_receive_frame(vDec.get(), frame.get());
            if (r < 0) break;
            const int64_t ts = frame->best_effort_timestamp;
            const double pt = ts == AV_NOPTS_VALUE ? nextPt : ts * av_q2d(st->time_base) - startTime;
            nextPt = pt + frameDuration;
            passEnd = std::max(passEnd, nextPt);
            if (!handOver.fresh(pt + offset, ts != AV_NOPTS_VALUE)) {
                av_frame_unref(frame.get());
                continue;
            }
            if (ts != AV_NOPTS_VALUE) drops.add(Drops::undecoded, catchUp.noteOut(pt + offset));
            // Past the end trim, or before the seek target: not shown. The last frame at or before the
            // target is kept until the next one shows it was the one on show at the target.
            if (end > 0 && pt >= end - kEps) {
                av_frame_unref(frame.get());
                continue;
            }
            const double t = pt + offset;
            if (pt <= target + kEps) {
                av_frame_unref(pending.get());
                av_frame_move_ref(pending.get(), frame.get());
                pendingT = t;
                hasPending = true;
                continue;
            }
            flushPending();
            if (!deliverVideo(frame.get(), t, decGen)) {
                av_frame_unref(frame.get());
                break;
            }
            av_frame_unref(frame.get());
        }
    };
    while (popEntry(vq, e, g)) {
        if (g != decGen) {
            handOver.passEnds(vDec);
            avcodec_flush_buffers(vDec.get());
            av_frame_unref(pending.get());
            hasPending = false;
            decGen = g;
            nextPt = passEnd = 0;
            catchUp.reset();
        }
        offset = e.offset;
        target = e.target;
        {
            std::lock_guard lock(m);
            end = endTime;
        }
        const bool endOfPass = !e.pkt;
        if (skipLatePacket(e, end)) {
            av_packet_free(&e.pkt);
            continue;
        }
        if (opt.beforeVideoPacket && e.pkt) {
            awaitConversion();  // to the seam, a picture let through is one queued
            std::lock_guard seam(seamMutex);
            if (!stopping) opt.beforeVideoPacket();
        }
        if (e.pkt) {
            bool first = false;
            {
                std::lock_guard lock(m);
                first = videoFirst;
            }
            // The old decoder puts out all it has; the new one goes on from there.
            if (handOver.due(*vDec, e.pkt, packetTime(e.pkt), first)) {
                sendPacket(vDec.get(), nullptr);
                catchUp.draining = true;
                receive();
                catchUp.draining = false;
                handOver.takeOver(vDec);
            }
        }
        sendPacket(vDec.get(), e.pkt);
        const bool sent = e.pkt;
        if (e.pkt) av_packet_free(&e.pkt);
        catchUp.draining = !sent;
        receive();
        catchUp.draining = false;
        if (sent) packetDone();
        if (endOfPass) {
            // End of a pass: the decoder is drained (what it still held never comes); reset it for the
            // next pass or a seek.
            flushPending();
            awaitConversion();  // the pass's last picture is queued before its end is told
            handOver.passEnds(vDec);
            avcodec_flush_buffers(vDec.get());
            drops.add(Drops::undecoded, catchUp.flushed());
            passEnded(true, decGen, e.fileEnd, passEnd);
            nextPt = passEnd = 0;
        }
    }
    converter.join();
}

}  // namespace ombry::media
