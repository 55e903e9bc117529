// The fake runtime's entry points, with the runtime's exported names and our own declarations of its types.
#include "FakeNdi.hpp"

#include "Platform/Ndi/NdiRuntime.hpp"

#include <cstdlib>

using ombry::test::FakeNdiState;
namespace ndi = ombry::ndi;

namespace {
// Instances are numbers, so that a call after destruction is counted rather than crashing.
uintptr_t nextInstance = 0;
// The handle is only the number given out by NDIlib_send_create, so liveness is a lookup in the
// live set; callers must already hold s.mutex.
bool alive(FakeNdiState& s, ndi::SendInstance instance) { return s.live.count(reinterpret_cast<uintptr_t>(instance)) > 0; }
}  // namespace

extern "C" {

// Every entry point shares one state, allocated on the first call and never freed. The receiver
// count comes from the environment variable, read only during that first initialisation.
__attribute__((visibility("default"))) FakeNdiState* fakeNdiState() {
    // Loaded by the application itself (the stress run), the environment plays the receivers: that many
    // stay connected and frames are only counted.
    static FakeNdiState* state = [] {
        auto* s = new FakeNdiState();
        if (const char* n = std::getenv(ombry::test::fakeNdiReceiversVariable)) {
            // atoi yields 0 for text that is not a number, so the fake then reports no receivers.
            s->connections = std::atoi(n);
            s->keepFrames = false;
        }
        return s;
    }();
    return state;
}

__attribute__((visibility("default"))) bool NDIlib_initialize() {
    auto& s = *fakeNdiState();
    std::lock_guard lock(s.mutex);
    ++s.initializeCalls;
    return s.initializeSucceeds;
}

__attribute__((visibility("default"))) ndi::SendInstance NDIlib_send_create(const ndi::SendCreateSettings* settings) {
    auto& s = *fakeNdiState();
    std::lock_guard lock(s.mutex);
    // A refused create records nothing and uses up no id.
    if (!s.createSucceeds || !settings) return nullptr;
    s.sourceName = settings->sourceName ? settings->sourceName : "";
    s.groupsNull = settings->groups == nullptr;
    s.clockVideo = settings->clockVideo;
    s.clockAudio = settings->clockAudio;
    // Ids start at 1 because of the pre-increment, so a null handle, which is 0 as a number, is
    // never in the live set.
    const uintptr_t id = ++nextInstance;
    s.live.insert(id);
    ++s.instancesAlive;
    // Wakes tests blocked in waitFor on instancesAlive or the recorded settings.
    s.changed.notify_all();
    return reinterpret_cast<ndi::SendInstance>(id);
}

__attribute__((visibility("default"))) void NDIlib_send_destroy(ndi::SendInstance instance) {
    auto& s = *fakeNdiState();
    std::lock_guard lock(s.mutex);
    // A second destroy, or an unknown handle, is counted and leaves live and instancesAlive
    // untouched.
    if (!alive(s, instance)) {
        ++s.callsAfterDestroy;
        return;
    }
    s.live.erase(reinterpret_cast<uintptr_t>(instance));
    --s.instancesAlive;
    s.changed.notify_all();
}

__attribute__((visibility("default"))) int NDIlib_send_get_no_connections(ndi::SendInstance instance, uint32_t) {
    auto& s = *fakeNdiState();
    std::lock_guard lock(s.mutex);
    // Unlike the send calls, a dead handle is still answered with the steered count, and the poll
    // is counted either way.
    if (!alive(s, instance)) ++s.callsAfterDestroy;
    ++s.connectionPolls;
    return s.connections;
}

__attribute__((visibility("default"))) void NDIlib_send_send_video_v2(ndi::SendInstance instance,
                                                                      const ndi::VideoFrameV2* f) {
    auto& s = *fakeNdiState();
    std::unique_lock lock(s.mutex);
    // A null frame is counted in callsAfterDestroy too.
    if (!alive(s, instance) || !f) {
        ++s.callsAfterDestroy;
        return;
    }
    // videoEntered is raised and announced before the hold, so a test can see the sender is inside
    // the call. The wait releases the mutex while held, which lets the test clear holdVideo and
    // notify.
    ++s.videoEntered;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !s.holdVideo; });
    ++s.videoSent;
    if (!s.keepFrames) {
        s.changed.notify_all();
        return;
    }
    ombry::test::FakeNdiVideo v;
    v.xres = f->xres;
    v.yres = f->yres;
    v.fourCC = f->fourCC;
    v.frameRateN = f->frameRateN;
    v.frameRateD = f->frameRateD;
    v.pictureAspectRatio = f->pictureAspectRatio;
    v.frameFormat = f->frameFormat;
    v.timecode = f->timecode;
    v.lineStride = f->lineStrideBytes;
    v.metadata = f->metadata != nullptr;
    v.timestamp = f->timestamp;
    size_t bytes = 0;
    // A UYVA frame is a UYVY plane of stride times rows, followed by an alpha plane of one byte
    // per pixel. For 64x48 with a stride of 128 bytes, that is 6144 + 3072 = 9216 bytes.
    if (f->fourCC == ndi::fourCCUYVA) bytes = size_t(f->lineStrideBytes) * size_t(f->yres) + size_t(f->xres) * size_t(f->yres);
    else bytes = size_t(f->lineStrideBytes) * size_t(f->yres);
    if (f->data) v.bytes.assign(f->data, f->data + bytes);
    s.video.push_back(std::move(v));
    s.changed.notify_all();
}

__attribute__((visibility("default"))) void NDIlib_send_send_audio_v2(ndi::SendInstance instance,
                                                                      const ndi::AudioFrameV2* f) {
    auto& s = *fakeNdiState();
    std::lock_guard lock(s.mutex);
    if (!alive(s, instance) || !f) {
        ++s.callsAfterDestroy;
        return;
    }
    ++s.audioSent;
    if (!s.keepFrames) return;
    ombry::test::FakeNdiAudio a;
    a.sampleRate = f->sampleRate;
    a.channels = f->channels;
    a.samples = f->samples;
    a.timecode = f->timecode;
    a.channelStride = f->channelStrideBytes;
    a.metadata = f->metadata != nullptr;
    a.timestamp = f->timestamp;
    if (f->data) {
        // Channels lie channelStrideBytes apart, and only the first samples floats of each are
        // copied, back to back. With a 4096-byte stride and 960 samples, channel 1 is read from
        // float 1024 up to float 1984.
        const size_t perChannel = size_t(f->channelStrideBytes) / sizeof(float);
        for (int c = 0; c < f->channels; ++c)
            a.samplesPlanar.insert(a.samplesPlanar.end(), f->data + size_t(c) * perChannel,
                                   f->data + size_t(c) * perChannel + size_t(f->samples));
    }
    s.audio.push_back(std::move(a));
    s.changed.notify_all();
}

}  // extern "C"
