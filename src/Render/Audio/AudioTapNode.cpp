/*
 * Applies a clip's cue and monitor gains in place on the player's audio thread, meters it and
 * feeds a program bus, with the lock-free helpers that this needs. The main thread publishes cue
 * levels and fades through seqlock pairs. process takes a new set only when its version has moved,
 * then either scales the whole block by one constant gain with an integer peak search, or steps
 * the gains frame by frame, applies the fade and resamples the cue-gained stereo into the bus
 * ring. prepare must come first: it sets the sample rate, the format flag and the resample ratio.
 */
#include "Render/Audio/AudioTapNode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "Engine/Model/Issues.hpp"
#include "Platform/Clock.hpp"
#include "Render/Audio/ProgramAudioBus.hpp"

namespace ombry {

// AtomicDouble

AtomicDouble::AtomicDouble(double v) : bits(std::bit_cast<uint64_t>(v)) {}

double AtomicDouble::load() const { return std::bit_cast<double>(bits.load(std::memory_order_relaxed)); }

void AtomicDouble::store(double v) { bits.store(std::bit_cast<uint64_t>(v), std::memory_order_relaxed); }

double AtomicDouble::exchange(double v) {
    return std::bit_cast<double>(bits.exchange(std::bit_cast<uint64_t>(v), std::memory_order_relaxed));
}

// compare_exchange_weak reloads current on failure, so the loop checks x against whatever another
// thread stored meanwhile and stops once the value is at least x; a spurious failure just retries.
// A NaN x never compares greater and stores nothing.
void AtomicDouble::raise(double x) {
    uint64_t current = bits.load(std::memory_order_relaxed);
    while (x > std::bit_cast<double>(current)) {
        if (bits.compare_exchange_weak(current, std::bit_cast<uint64_t>(x), std::memory_order_relaxed)) return;
    }
}

// TapAudioRing

TapAudioRing::TapAudioRing() : left(capacity, 0.0f), right(capacity, 0.0f) {}

// AudioTapNode

namespace {

// The bus's fixed rate; prepare derives the resample ratio from it, e.g. 48000 / 44100 ≈ 1.088 bus
// frames per source frame.
constexpr double busRate = 48000;
// At 48 kHz a full swing of the monitor gain from 0 to 1 takes 960 frames, a step of 1/960 each.
constexpr double monitorRampSeconds = 0.02;

// One step of a linear ramp that never passes its target. Lands exactly on the target when the remaining
// distance is within rounding of the step, so a ramp of n steps ends on the target after exactly n frames.
inline void stepTowards(double& value, double target, double step) {
    if (value == target || step == 0) return;
    const double next = value + step;
    // Adding 0.1 ten times from 0 gives 0.9999999999999999; that is within the slack of 1e-7, so
    // the tenth step lands on exactly 1.
    const double slack = std::abs(step) * 1e-6;
    if (step > 0 ? next >= target - slack : next <= target + slack)
        value = target;
    else
        value = next;
}

// Magnitude of a sample as its bit pattern: non-negative floats order like their bits, so the peak search
// runs on integers, which vectorise without fast-math. NaN orders above infinity and is capped to it.
inline uint32_t magnitudeBits(float v) { return std::bit_cast<uint32_t>(v) & 0x7fffffffu; }

// Contiguous runs are taken eight at a time with a fixed inner count, which the compiler turns into vector
// operations even at -O2.
constexpr int lanes = 8;

// A stride-1 run keeps eight running maxima over whole groups of eight and the tail loop takes the
// rest, e.g. n = 19 covers 16 in lanes and 3 after; a strided run goes through the tail loop
// alone. n of 0 gives 0.
inline float maxMagnitude(const float* p, int n, int stride) {
    uint32_t m = 0;
    int i = 0;
    if (stride == 1) {
        uint32_t lane[lanes] = {};
        for (; i + lanes <= n; i += lanes)
            for (int k = 0; k < lanes; ++k) lane[k] = std::max(lane[k], magnitudeBits(p[i + k]));
        for (int k = 0; k < lanes; ++k) m = std::max(m, lane[k]);
    }
    for (; i < n; ++i) m = std::max(m, magnitudeBits(p[size_t(i) * stride]));
    return std::bit_cast<float>(std::min(m, 0x7f800000u));
}

// The same split as maxMagnitude: whole groups of eight first, the rest and every strided run one
// by one.
inline void scale(float* p, int n, int stride, float g) {
    if (g == 1.0f) return;
    int i = 0;
    if (stride == 1)
        for (; i + lanes <= n; i += lanes)
            for (int k = 0; k < lanes; ++k) p[i + k] *= g;
    for (; i < n; ++i) p[size_t(i) * stride] *= g;
}

}  // namespace

// The monitor gain starts at its target, so the first block does not ramp it.
AudioTapNode::AudioTapNode(bool monitorAudible, const std::shared_ptr<ProgramAudioBus>& bus)
    : monitorGainTarget(monitorAudible ? 1.0 : 0.0), monitorGain_(monitorAudible ? 1.0 : 0.0) {
    if (bus) {
        busRing_ = std::make_shared<TapAudioRing>();
        bus_ = bus;
        busRunning_ = bus->runningFlag();
        bus->addRing(this, busRing_);
    }
}

// When the bus is already gone there is nothing to unregister.
AudioTapNode::~AudioTapNode() {
    if (auto bus = bus_.lock()) bus->removeRing(this);
}

// NaN gain becomes 0, others are clamped to 0...1; a NaN ramp becomes 0 and every ramp is raised
// to at least 1 ms.
void AudioTapNode::setCueGain(double gain, double rampSeconds) {
    cueGainSet_.store(std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 1.0),
                      std::max(std::isnan(rampSeconds) ? 0.0 : rampSeconds, 0.001));
}

// A non-finite end is stored as NaN, which lifts the fade; a non-finite or negative length becomes
// 0.
void AudioTapNode::silenceBy(double end, double length) {
    silenceSet_.store(std::isfinite(end) ? end : std::numeric_limits<double>::quiet_NaN(),
                      std::isfinite(length) ? std::max(length, 0.0) : 0.0);
}

std::shared_ptr<media::AudioProcessor> AudioTapNode::makeAudioMix(const std::shared_ptr<AudioTapNode>& node) {
    return node;
}

// Setting the seen versions back to odd makes the next process retake the current cue and fade
// sets, since a settled version is even. The cue gain itself is kept, so a new ramp starts from
// where it stands.
void AudioTapNode::prepare(const media::AudioFormat& format) {
    const double issued = playIssuedAt.load();
    if (issued > 0) {
        const auto ms = static_cast<long long>((appClock().monotonic() - issued) * 1000.0);
        Diag::metric("REN", "tap prepared " + std::to_string(ms) + "ms after play");
    }
    sampleRate_ = format.sampleRate > 0 ? format.sampleRate : 44100;
    cueStep_ = 0;
    cueGainSeen_ = 1;
    silenceSeen_ = 1;
    isFloat32_ = format.isFloat32;
    // For example 48000 / 44100 ≈ 1.0884.
    resampleRatio_ = busRate / sampleRate_;
    resampleAcc_ = 0;
    lastNdiL_ = lastNdiR_ = 0;
}

void AudioTapNode::feedBus(float l, float r, BusWrite& out) {
    resampleAcc_ += resampleRatio_;
    while (resampleAcc_ >= 1) {
        resampleAcc_ -= 1;
        const float f = float(1 - resampleAcc_);
        // The frame is lost without advancing writeIdx, so unread frames are never overwritten.
        if (out.space > 0) {  // a full ring drops the frame
            // For example writeIdx 24005 goes to slot 5.
            const size_t slot = size_t(out.writeIdx % TapAudioRing::capacity);
            out.ring->left[slot] = lastNdiL_ + (l - lastNdiL_) * f;
            out.ring->right[slot] = lastNdiR_ + (r - lastNdiR_) * f;
            ++out.writeIdx;
            --out.space;
        }
    }
    // The next call interpolates from this frame.
    lastNdiL_ = l;
    lastNdiR_ = r;
}

void AudioTapNode::process(media::AudioBlock& block) {
    // Such blocks pass through untouched, with no peaks and no count.
    if (block.frames < 1 || !isFloat32_) return;
    if (block.channels < 1 || !block.planes || !block.planes[0]) return;
    const int frames = block.frames;
    const int channels = block.channels;
    // One channel marked interleaved is read as planar, with the same stride of 1.
    const bool interleaved = block.interleaved && channels > 1;
    if (!interleaved)
        for (int c = 1; c < channels; ++c)
            if (!block.planes[c]) return;
    const int stride = interleaved ? channels : 1;
    auto channel = [&](int c) { return interleaved ? block.planes[0] + c : block.planes[c]; };

    const double monitorTarget = monitorGainTarget.load();
    // The version is compared before tryLoad. When tryLoad yields nothing the seen version stays,
    // so the next block tries again.
    if (cueGainSet_.version() != cueGainSeen_)
        if (const auto set = cueGainSet_.tryLoad()) {
            cueGainSeen_ = set->version;
            cueTarget_ = set->first;
            // For example 0 to 1 over 0.01 s at 48 kHz gives 480 frames, a step of 1/480.
            cueStep_ = (cueTarget_ - cueGain_) / std::max(sampleRate_ * set->second, 1.0);
        }
    const double cueTarget = cueTarget_;
    // The fade is placed on the media clock at the first block that knows its time.
    if (silenceSet_.version() != silenceSeen_ && std::isfinite(block.time))
        if (const auto set = silenceSet_.tryLoad()) {
            silenceSeen_ = set->version;
            fadeEnd_ = set->first;
            // A fade set late starts at this block: end 10 with length 2, seen at 9.5, fades over
            // 0.5 s. A NaN end leaves the start NaN, so fading stays false.
            fadeStart_ = std::isfinite(fadeEnd_) ? std::max(block.time, fadeEnd_ - set->second)
                                                 : std::numeric_limits<double>::quiet_NaN();
            fadeFrom_ = -1;
        }
    // The block counts as fading once its end reaches the start; 1024 frames at 48 kHz reach about
    // 21.3 ms ahead.
    const bool fading = std::isfinite(fadeStart_) && std::isfinite(block.time) &&
                        block.time + double(frames) / sampleRate_ >= fadeStart_;
    double monitorStep = 0;
    if (monitorGain_ != monitorTarget)
        monitorStep = (monitorTarget > monitorGain_ ? 1.0 : -1.0) / std::max(sampleRate_ * monitorRampSeconds, 1.0);
    const bool feed = busRing_ && busRunning_->load(std::memory_order_relaxed);
    // The free space is read once per block: the bus only ever adds to it, so the block never overwrites
    // unread frames; the frames written are published together at the end.
    BusWrite bus;
    if (feed) {
        bus.ring = busRing_.get();
        bus.writeIdx = bus.ring->writeIdx.load(std::memory_order_relaxed);
        // For example writeIdx 30000 and readIdx 10000 leave 4000 free slots. The acquire pairs
        // with the bus's release of readIdx.
        bus.space = TapAudioRing::capacity - (bus.writeIdx - bus.ring->readIdx.load(std::memory_order_acquire));
    }

    double peakLeft = 0, peakRight = 0;
    // The constant path: no ramp, no bus, no fade. As in the frame path, only the first two
    // channels are metered, and their peaks carry the cue gain but not the monitor gain.
    if (cueGain_ == cueTarget && monitorGain_ == monitorTarget && !feed && !fading) {
        const float gain = float(cueGain_ * monitorGain_);
        for (int c = 0; c < channels; ++c) {
            float* p = channel(c);
            if (c < 2) {
                const double peak = cueGain_ * maxMagnitude(p, frames, stride);
                (c == 0 ? peakLeft : peakRight) = peak;
            }
            scale(p, frames, stride, gain);
        }
    } else {
        for (int i = 0; i < frames; ++i) {
            // Both gains step before the first frame is scaled, so it already carries one step.
            stepTowards(cueGain_, cueTarget, cueStep_);
            stepTowards(monitorGain_, monitorTarget, monitorStep);
            double gain = cueGain_;
            if (fading) {
                const double t = block.time + double(i) / sampleRate_;
                if (t < fadeStart_) {
                    // Resetting here makes the fade capture the cue gain afresh when it begins
                    // again, after a seek back or later in this block.
                    fadeFrom_ = -1;
                } else {
                    if (fadeFrom_ < 0) fadeFrom_ = cueGain_;
                    const double span = fadeEnd_ - fadeStart_;
                    // For example fadeFrom 0.8 with 1 s left of a 2 s span gives 0.4, unless the
                    // cue gain is lower. A span of 0 is silent at once, and past the end the clamp
                    // gives 0.
                    gain = std::min(gain, span > 0 ? fadeFrom_ * std::clamp((fadeEnd_ - t) / span, 0.0, 1.0) : 0.0);
                }
            }
            double l = 0, r = 0;
            for (int c = 0; c < channels; ++c) {
                float& sample = channel(c)[size_t(i) * stride];
                const double s = gain * sample;
                // The monitor gain only touches the played sample; the meters and the bus take s,
                // so a muted monitor still meters and feeds the bus.
                sample = float(monitorGain_ * s);
                if (c == 0) {
                    l = s;
                    peakLeft = std::max(peakLeft, std::abs(s));
                } else if (c == 1) {
                    r = s;
                    peakRight = std::max(peakRight, std::abs(s));
                }
            }
            if (channels == 1) r = l;
            if (feed) feedBus(float(l), float(r), bus);
        }
        // The release makes the whole block's frames visible to the bus's acquire at once.
        if (feed) bus.ring->writeIdx.store(bus.writeIdx, std::memory_order_release);
    }
    if (channels == 1) peakRight = peakLeft;
    // Peaks are only raised here, so each block's peak adds to what earlier blocks left.
    peakL.raise(peakLeft);
    peakR.raise(peakRight);
    // Only blocks that passed the early checks are counted.
    processCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ombry
