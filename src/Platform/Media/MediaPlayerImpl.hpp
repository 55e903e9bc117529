// Private to the player: the state its threads share and the pieces each one runs. Split by thread:
// MediaPlayerDemux.cpp (file and packet queues), MediaPlayerVideo.cpp (video decode and scaling),
// MediaPlayerAudio.cpp (audio decode and the output callback), MediaPlayerEvents.cpp (main-thread
// notices and observers), MediaPlayerTimeline.cpp (the clock, rate and seeks), MediaPlayer.cpp (the API).
#pragma once
#include "Platform/Media/MediaPlayer.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Platform/FutexCondition.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/FFmpegSupport.hpp"

namespace ombry::media::detail {

inline constexpr int kRingFrames = 4;     // decoded frames waiting to be shown
inline constexpr int kPoolFrames = 8;     // ring + the one on show + consumers' copies + the one being written
inline constexpr int kBlockFrames = 1024; // audio block size at the file's rate
inline constexpr int kBlocks = 64;        // about 1.4 s at 48 kHz
inline constexpr int kMaxChannels = 8;
inline constexpr double kEps = 1e-4;
inline constexpr size_t kMaxQueueBytes = 32u << 20;
inline constexpr double kResyncSeconds = 0.04;
inline constexpr double kSoundWarmUp = 0.1;  // seconds read before a seek target in a file with sound
// A late picture is still shown when the newest one waiting is older than this behind the clock.
inline constexpr double kStaleLimit = 0.05;
// While a clip plays, the pictures it dropped are logged at most this often (and when it stops).
inline constexpr double kDropsLogInterval = 60;

inline void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Wall time in seconds: what decoding really costs, whatever clock the player runs on.
inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pictures left out, by why, from the clip's first play (a picture left out before was never due: a
// preparation that waits logs nothing). Any thread counts; the log lines are written by one thread at a
// time (the video thread while it runs, then the one that joins it).
class Drops {
public:
    enum Reason : size_t {
        lateAtDisplay,  // decoded, but a later picture was due before it could be shown
        undecoded,      // left undecoded: it would have come out of the decoder late
        toKeyPicture,   // skipped with the pictures up to a key picture the clock had passed
        kReasons
    };
    void add(Reason r, uint64_t n = 1) {
        if (n > 0 && counting_.load(std::memory_order_relaxed)) counts_[r].fetch_add(n, std::memory_order_relaxed);
    }
    // The clip plays: pictures left out from now on count.
    void start() { counting_.store(true, std::memory_order_relaxed); }
    uint64_t total() const {
        uint64_t n = 0;
        for (const auto& c : counts_) n += c.load(std::memory_order_relaxed);
        return n;
    }
    // What was dropped since the last call, by reason ("12 late at display, 3 skipped to a key picture");
    // empty when nothing was. `count`: how many.
    std::string sinceLast(uint64_t& count);

private:
    std::atomic<bool> counting_{false};
    std::array<std::atomic<uint64_t>, kReasons> counts_{};
    std::array<uint64_t, kReasons> logged_{};
};

// Single-producer, single-consumer queue of small integers.
template <size_t N>
class SpscIndexQueue {
public:
    bool push(int v) {
        const size_t t = tail_.load(std::memory_order_relaxed);
        if (t - head_.load(std::memory_order_acquire) >= N) return false;
        buf_[t % N] = v;
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }
    bool peek(int& v) const {
        const size_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire)) return false;
        v = buf_[h % N];
        return true;
    }
    void pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    size_t size() const { return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire); }

private:
    std::array<int, N> buf_{};
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
};

struct AudioBuf {
    std::array<float, size_t(kBlockFrames) * kMaxChannels> data{};
    int frames = 0;
    int readPos = 0;  // frames already used (audio thread)
    bool processed = false;
    double pts = 0;  // continuous time of frame 0
    uint64_t gen = 0;
    // Decoder -> audio thread: a fresh resampler for the generation this block starts, and how many of
    // its first output frames to drop. Audio thread -> decoder: the resampler it replaced, to free.
    SwrContext* resampler = nullptr;
    int resamplerSkip = 0;
};

struct PacketEntry {
    AVPacket* pkt = nullptr;  // null: end of a pass, drain the decoder
    uint64_t gen = 0;
    double offset = 0;  // added to the pass's timestamps (loops)
    double target = 0;  // the pass starts here: earlier pictures and samples are not shown
    bool fileEnd = false;  // with pkt null: the pass ended at the end of the file, not at the end trim
    // Video: file time of the first key picture after this packet that the stream's index knows; -1: none.
    double nextKey = -1;
};

// Video thread: a heavy clip's decoder starts with few threads, for a quick first picture, and hands over
// to one with the threads the clip needs. That one starts at a key picture once the first picture is out,
// is fed every packet beside the old one until it puts out pictures itself, and takes over at a packet past
// every picture time it has had: then every picture up to there has had its packet (a B-frame's comes
// after a later picture's), so what the old decoder puts out when drained leaves no gap, and the pictures
// the new one puts out again are passed over.
class DecoderHandOver {
public:
    // The stream's decoder for play; `intraOnly`: every picture stands alone.
    void begin(const AVStream* st, bool intraOnly);
    // A packet of file time `pt` on its way to `dec`, with the first picture out (`started`). Starts the new
    // decoder at a key picture and feeds it; true when it takes over before this packet: the caller drains
    // `dec` and calls takeOver.
    bool due(const AVCodecContext& dec, const AVPacket* pkt, double pt, bool started);
    // `dec` is drained: the new decoder takes its place, skipping what it skipped.
    void takeOver(ff::CodecPtr& dec);
    // A seek or a pass's end: a decoder taking over does so now; the caller flushes `dec`.
    void passEnds(ff::CodecPtr& dec);
    // The decoder skips to a later key picture: the new one starts again there.
    void restart() { next_.reset(); }
    // A picture came out at time `t` (`timed`: it has its own); false when the new decoder put it out again.
    bool fresh(double t, bool timed);

private:
    const AVStream* st_ = nullptr;
    int threads_ = 0;  // the new decoder's; 0: no hand-over to come
    bool intraOnly_ = false;
    ff::CodecPtr next_;
    ff::FramePtr scratch_{av_frame_alloc()};
    double fedMax_ = -1;  // the latest picture time among the packets `next_` has had
    bool warm_ = false;   // `next_` has put out a picture
    double lastOut_ = -1, handedThrough_ = -1;  // continuous times: the last picture out; the last before a hand-over
};

// The player's clock. Written on the main thread only. The output's audio thread reads it wait-free from
// a triple buffer; any other thread reads it through a seqlock, retrying while a write is under way.
class Timeline {
public:
    struct State {
        double anchorHost = 0;
        double anchorMedia = 0;
        double rate = 0;
        bool frozen = true;
        bool loop = false;
        double loopStart = 0;
        double end = 0;

        double continuousAt(double host) const {
            double c = anchorMedia;
            if (!frozen && rate != 0) c += std::max(host - anchorHost, 0.0) * rate;  // an anchor may lie ahead: the start of sound
            if (!loop) c = std::min(c, end);
            return std::max(c, 0.0);
        }
        double wrap(double c) const {
            if (loop && end > loopStart && c >= end) {
                const double len = end - loopStart;
                const double r = std::fmod(c - loopStart, len);
                return loopStart + (len - r < 1e-6 ? 0.0 : r);
            }
            return c;
        }
        bool moving() const { return !frozen && rate != 0; }
    };
    // Any thread but the audio thread.
    State read() const;
    // The output's audio thread (one reader at a time): never waits, never retries.
    const State& readOnAudioThread();
    // Main thread. `midway` runs with the write half done (tests hold a write open with it).
    template <class Midway = void (*)()>
    void write(const State& st, Midway&& midway = [] {}) {
        // Seqlock: the odd count is ordered before the fields by the release fence; a reader whose
        // acquire fence follows a field it read sees the count change.
        const uint64_t s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        anchorHost_.store(st.anchorHost, std::memory_order_relaxed);
        anchorMedia_.store(st.anchorMedia, std::memory_order_relaxed);
        rate_.store(st.rate, std::memory_order_relaxed);
        State& back = slots_[back_];
        back.anchorHost = st.anchorHost;
        back.anchorMedia = st.anchorMedia;
        midway();
        back = st;
        frozen_.store(st.frozen, std::memory_order_relaxed);
        loop_.store(st.loop, std::memory_order_relaxed);
        loopStart_.store(st.loopStart, std::memory_order_relaxed);
        end_.store(st.end, std::memory_order_relaxed);
        seq_.store(s + 2, std::memory_order_release);
        // Triple buffer: the filled slot becomes the fresh middle one; the old middle one is the next to fill.
        back_ = uint8_t(middle_.exchange(uint8_t(back_ | kFresh), std::memory_order_acq_rel) & kIndex);
    }

private:
    static constexpr uint8_t kIndex = 3, kFresh = 4;
    std::array<State, 3> slots_{};
    std::atomic<uint8_t> middle_{1};  // index of the middle slot, and kFresh when published since last taken
    uint8_t back_ = 0;                // main thread's
    uint8_t front_ = 2;               // audio thread's
    std::atomic<uint64_t> seq_{0};
    std::atomic<double> anchorHost_{0}, anchorMedia_{0}, rate_{0}, loopStart_{0}, end_{0};
    std::atomic<bool> frozen_{true}, loop_{false};
};

}  // namespace ombry::media::detail

namespace ombry::media {

struct MediaPlayer::Impl : AudioSource, std::enable_shared_from_this<MediaPlayer::Impl> {
    using Timeline = detail::Timeline;
    using AudioBuf = detail::AudioBuf;
    using PacketEntry = detail::PacketEntry;
    static constexpr int kPoolFrames = detail::kPoolFrames;
    static constexpr int kBlocks = detail::kBlocks;

    // ---- fixed at creation ----
    std::shared_ptr<MediaAsset> asset;
    std::string path;
    PlayerOptions opt;
    std::shared_ptr<AudioOutput> output;
    std::shared_ptr<AudioProcessor> processor;
    Timeline timeline;
    // Set by stop(): a file read or seek that would block the demux thread ends at once.
    std::atomic<bool> stopping{false};
    std::mutex seamMutex;  // held while opt.beforeVideoPacket runs
    IoInterrupt io{&stopping};

    // ---- guarded by m ----
    mutable std::mutex m;
    // Notified from the frame loop too (a shown frame frees a slot): its notify must never wait.
    platform::FutexCondition cv;
    bool quit = false;
    Readiness ready = Readiness::unknown;
    std::optional<MediaFailure> failure;
    uint64_t gen = 1;  // raised by every seek; work of older generations is thrown away
    double seekTarget = 0;
    uint64_t demuxGen = 0;
    std::deque<PacketEntry> vq, aq;
    size_t queuedBytes = 0;
    bool loopOn = false;
    double loopStart = 0;
    double endTime = 0;  // 0 while unknown: no end trim and a file that does not give its length
    double duration = 0;  // 0 until known: from the container, or once a pass reaches the file's end
    double videoFileEnd = -1, audioFileEnd = -1;  // where each stream's last pass to the file's end ended
    // video
    std::array<std::shared_ptr<VideoFrame>, kPoolFrames> pool;
    std::deque<std::shared_ptr<VideoFrame>> ring;
    std::shared_ptr<VideoFrame> current;
    uint64_t currentGen = 0;
    bool currentShown = false;
    uint64_t serial = 0;
    // Video thread -> converter: the one decoded picture being converted into its pool frame, while the
    // video thread goes on feeding the decoder. The slot stays out of freeSlot's reach until then.
    struct Conversion {
        ff::FramePtr frame{av_frame_alloc()};
        std::shared_ptr<VideoFrame> slot;
        double time = 0;
        uint64_t gen = 0;
        bool busy = false;
    } conversion;
    int reqOutW = 0, reqOutH = 0, maxW = 0, maxH = 0;
    // progress of the current generation
    bool videoFirst = false, audioFirst = false, videoEof = false, audioEof = false;
    bool progressPosted = false;

    // ---- stream facts, written by the demux thread before `ready` ----
    ff::FormatPtr fmt;
    int vIdx = -1, aIdx = -1;
    ff::CodecPtr vDec, aDec;
    double startTime = 0;
    bool noTimestamps = false;  // a raw stream: times are counted from its start, seeks go to the start
    double frameDuration = 1.0 / 30;
    StageOrientation orientation = StageOrientation::up;
    int natW = 0, natH = 0;
    // The shape of a stored pixel as the container says it (it overrides the picture's own), and as the
    // stream's parameters say it; 0/1 when not given.
    AVRational containerSar{0, 1}, codecSar{0, 1};
    int sampleRate = 0, channels = 0;
    AVChannelLayout outLayout{};

    detail::Drops drops;
    std::atomic<uint64_t> decoded{0};
    std::atomic<bool> mutedFlag{false};
    std::atomic<uint64_t> audioGen{1};
    std::atomic<bool> audioLive{false};

    // ---- audio blocks: decoder -> audio thread ----
    // Made by the demux thread for a file with sound, before the audio threads start: a take of a
    // clip does not clear megabytes on the frame loop's thread.
    std::vector<AudioBuf> blocks;
    detail::SpscIndexQueue<kBlocks> readyBlocks, freeBlocks;
    // audio thread only
    SwrContext* swr48 = nullptr;
    int swr48Skip = 0;  // output frames of the priming still to drop
    std::vector<float> fifo;
    int fifoStart = 0, fifoEnd = 0;
    double fifoHeadPts = 0;
    bool fifoValid = false;
    uint64_t renderGen = 0;

    std::thread demuxThread, videoThread, audioThread;

    // ---- main thread only ----
    MediaPlayer* owner = nullptr;
    ActionAtEnd action = ActionAtEnd::pause;
    struct PendingSeek {
        uint64_t gen;
        std::function<void(bool)> done;
    };
    std::vector<PendingSeek> seeks;
    std::vector<PendingSeek> prerolls;
    struct Periodic {
        double interval;
        std::function<void(double)> fn;
        TaskHandle timer;
    };
    struct Boundary {
        std::vector<double> times;
        std::function<void()> fn;
    };
    std::map<ObserverId, Periodic> periodic;
    std::map<ObserverId, Boundary> boundaries;
    ObserverId nextObserver = 1;
    TaskHandle eventTimer;
    double lastEval = 0;
    bool endedPass = false;
    struct ReadyWaiter {
        std::function<void(Readiness)> done;
        TaskHandle timer;
    };
    std::vector<std::shared_ptr<ReadyWaiter>> readyWaiters;

    Impl(std::shared_ptr<MediaAsset> a, PlayerOptions o);
    ~Impl() override;

    // MediaPlayer.cpp
    double rangeEnd();
    void start();
    // Teardown: stop() on the main thread returns at once; join() on the reaper's thread waits for the
    // decode threads and takes the player off the output.
    void stop();
    void join();

    // MediaPlayerDemux.cpp: demux thread
    void fail(MediaFailure f);
    bool open();
    double packetTime(const AVPacket* p) const;
    double nextKeyAfter(const AVPacket* p) const;
    void seekFile(double t);
    void pushEnd(uint64_t g, double offset, double target, bool fileEnd);
    bool learnFileEnd(bool video, double passEnd);
    void passEnded(bool video, uint64_t decoderGen, bool fileEnd, double passEnd);
    void demuxMain();
    bool popEntry(std::deque<PacketEntry>& q, PacketEntry& out, uint64_t& decoderGen);
    static int sendPacket(AVCodecContext* dec, const AVPacket* pkt);

    // MediaPlayerVideo.cpp: video thread and its converter
    struct Scaler {
        SwsContext* ctx = nullptr;
        ff::FramePtr out{av_frame_alloc()};  // a pool frame's planes, as the scaler takes them
        int srcFmt = -1, srcW = 0, srcH = 0, dstW = 0, dstH = 0;
        VideoPixelFormat format = VideoPixelFormat::yuv420p;
        bool full = false;
        VideoColorMatrix matrix = VideoColorMatrix::bt601;
        ~Scaler() { sws_freeContext(ctx); }
    };
    static VideoPixelFormat formatFor(AVPixelFormat f);
    void outputSize(int srcW, int srcH, int& w, int& h);
    bool convert(const AVFrame* src, VideoFrame& dst, Scaler& sc);
    static bool scale(const AVFrame* src, VideoFrame& dst, Scaler& sc);
    void pruneRing(double c);
    std::shared_ptr<VideoFrame> freeSlot();
    bool deliverVideo(const AVFrame* f, double t, uint64_t g);
    void awaitConversion();
    void convertMain();
    // Catching up (see skipLatePacket): what the decoder costs and which pictures it holds.
    struct CatchUp {
        static constexpr size_t kSent = 64;
        // The last nine values noted, and the least of them.
        template <class T>
        struct LeastOfLast {
            std::array<T, 9> values{};
            size_t count = 0;
            void note(T v) { values[count++ % values.size()] = v; }
            std::optional<T> least() const {
                const size_t n = std::min(count, values.size());
                if (n == 0) return std::nullopt;
                return *std::min_element(values.begin(), values.begin() + n);
            }
        };
        bool intraOnly = false;  // every picture stands alone (ProRes, MJPEG): any one may be skipped
        double keyDelay = 0;     // how far a key picture's time may lie after its index entry (reordering)
        double keyTime = -1;     // skipping up to the key picture at this file time; -1: not skipping
        // Seconds of the player's clock the last packets took to decode, not counting waits for room in the
        // ring (display pacing). The least of them: a packet is taken for late only when even that cost makes
        // it so (a stalled thread, or a clock that moved on meanwhile, makes one look slower than decoding is).
        LeastOfLast<double> costs;
        // The packet under way: when it started and how long it waited, on the player's clock and in wall
        // time.
        double packetStart = 0, waited = 0, wallStart = 0, wallWaited = 0;
        // The rate check, in wall time: decoding time and packets since the last look.
        double workSum = 0;
        int workPackets = 0;
        bool slowNoted = false;
        // When the last line of dropped pictures was written (or play began), on the player's clock; -1: not
        // yet.
        double dropsLogged = -1;
        // The pictures sent and not yet out: their times, and the count of packets sent with theirs.
        struct Sent {
            double time = 0;
            uint64_t packet = 0;
        };
        std::array<Sent, kSent> sent{};
        size_t sentCount = 0;
        uint64_t packets = 0;  // sent to the decoder
        // For the last pictures out while packets went in (not while the decoder was drained): how many
        // packets were sent from a picture's own to the one it came out after. The least is when a picture
        // that nothing waits for comes out, however many pictures the decoder holds that come later (held
        // for reordering) or never (left out).
        LeastOfLast<uint64_t> latencies;
        bool draining = false;  // the decoder puts out what it holds, with no packet going in

        // A seek: what the decoder held is thrown away, not dropped.
        void reset() {
            keyTime = -1;
            sentCount = 0;
        }
        double cost() const { return costs.least().value_or(0); }
        void noteCost(double seconds) { costs.note(std::max(seconds, 0.0)); }
        // How many packets, this one included, go into the decoder before a picture sent now comes out.
        uint64_t packetsUntilOut() const { return latencies.least().value_or(sentCount + 1); }
        void notePacket() { ++packets; }
        void noteSent(double t) {
            if (sentCount == kSent) std::move(sent.begin() + 1, sent.end(), sent.begin()), --sentCount;
            sent[sentCount++] = {t, packets};
        }
        // A picture of time t came out. Pictures come out in time order: the ones sent with earlier times
        // never will (the decoder discarded them). How many those are.
        uint64_t noteOut(double t) {
            size_t kept = 0;
            uint64_t lost = 0;
            for (size_t i = 0; i < sentCount; ++i) {
                if (sent[i].time < t - detail::kEps) ++lost;
                else if (sent[i].time > t + detail::kEps) sent[kept++] = sent[i];
                else if (!draining) latencies.note(packets - sent[i].packet + 1);
            }
            sentCount = kept;
            return lost;
        }
        // The decoder was flushed: what it held is gone.
        uint64_t flushed() { return std::exchange(sentCount, 0); }
    };
    CatchUp catchUp;  // video thread only
    detail::DecoderHandOver handOver;  // video thread only
    bool skipLatePacket(const PacketEntry& e, double end);
    void packetDone();
    // A line of the pictures dropped since the last one, if any; `when` ends it.
    void logDrops(const char* when);
    void videoMain();

    // MediaPlayerAudio.cpp: audio decode thread
    SwrContext* makeResampler(int& skip);
    bool acquireBlock(int& idx, uint64_t g);
    void audioMain();
    // MediaPlayerAudio.cpp: the output's audio thread
    void releaseFront();
    AudioBuf* front(uint64_t g);
    void dropBefore(double c, uint64_t g);
    void resetFifo();
    void pushSilence(int frames);
    void renderAdd(float* out, int frames, double startTime) override;

    // MediaPlayerEvents.cpp: main thread
    void postProgress(bool force = false);
    void postProgressLocked(bool force = false);  // under m
    bool genReady(bool forPreroll);
    void onProgress();
    static double nextOccurrence(const Timeline::State& tl, double t, double after);
    double nextBoundary(const Timeline::State& tl, double after) const;
    void reschedule();
    void onEvents();
    void restartPeriodic();
    void stopPeriodic();
    void startPeriodic(ObserverId id);

    // MediaPlayerTimeline.cpp: main thread
    double nowContinuous() const;
    double startHost(double rate) const;
    void setRate(double r);
    void seek(double t, std::function<void(bool)> done);
};

}  // namespace ombry::media
