/*
 * Copies render targets into CPU memory without stalling the GPU. request queues a glReadPixels
 * into a free slot's pixel-pack buffer and places a fence behind it. nextFinished picks the oldest
 * pending slot and polls or waits on its fence. map exposes that buffer's bytes as a
 * ReadbackFrame, and release unmaps it and frees the slot. Copies beyond the slot count are
 * counted as dropped.
 */
#include "Platform/Gpu/Readback.hpp"


namespace ombry {

// A depth below 1 becomes 1, so there is always a slot.
GpuReadback::GpuReadback(int depth) : slots_(static_cast<size_t>(depth < 1 ? 1 : depth)) {}

GpuReadback::~GpuReadback() {
    for (auto& s : slots_) {
        if (s.fence) glDeleteSync(s.fence);
        s.fence = nullptr;
    }
}

int GpuReadback::pending() const {
    int n = 0;
    for (const auto& s : slots_) n += s.fence ? 1 : 0;
    return n;
}

bool GpuReadback::request(const GpuRenderTarget& source, uint64_t tag) {
    if (!source) return false;
    Slot* free = nullptr;
    // A slot is free exactly when it holds no fence; a request that failed at the fence leaves its
    // slot free.
    for (auto& s : slots_)
        if (!s.fence) {
            free = &s;
            break;
        }
    if (!free) {
        ++dropped_;
        return false;
    }
    // Four bytes per BGRA pixel, and with a pack alignment of 4 no row padding: 1920 by 1080 needs
    // 8,294,400 bytes.
    const size_t bytes = size_t(source.width()) * size_t(source.height()) * 4;
    if (!free->buffer) free->buffer = makeBuffer();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, free->buffer.get());
    // The buffer is reallocated only when the size changes, so a stream at one size reuses it.
    if (free->capacity != bytes) {
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
        free->capacity = bytes;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the last argument is an offset into it, and the call returns
    // without waiting for the pixels.
    glReadPixels(0, 0, source.width(), source.height(), GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    free->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!free->fence) return false;
    // Start the copy now rather than at the next implicit flush.
    glFlush();
    free->width = source.width();
    free->height = source.height();
    free->tag = tag;
    // The order number rises with each request, so nextFinished hands out copies oldest first even
    // as slots are reused out of place.
    free->order = ++requests_;
    return true;
}

GpuReadback::Slot* GpuReadback::nextFinished(bool wait) {
    Slot* oldest = nullptr;
    for (auto& s : slots_)
        if (s.fence && (!oldest || s.order < oldest->order)) oldest = &s;
    if (!oldest) return nullptr;
    // Without wait, a zero timeout only polls. With wait, the flush bit makes sure the fence
    // reaches the GPU, and the wait lasts up to 5 seconds.
    const GLenum status = glClientWaitSync(oldest->fence, wait ? GL_SYNC_FLUSH_COMMANDS_BIT : 0,
                                           wait ? GLuint64(5'000'000'000) : 0);
    if (status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED) return oldest;
    if (status == GL_WAIT_FAILED) return oldest;  // give the slot back rather than hold it forever
    return nullptr;
}

bool GpuReadback::map(Slot& slot, ReadbackFrame& frame) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer.get());
    const auto* p = static_cast<const uint8_t*>(
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(slot.capacity), GL_MAP_READ_BIT));
    if (!p) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return false;
    }
    frame.pixels = p;
    frame.width = slot.width;
    frame.height = slot.height;
    // Rows are tightly packed at 4 bytes per pixel, matching the pack alignment used in request.
    frame.stride = slot.width * 4;
    frame.tag = slot.tag;
    return true;
}

void GpuReadback::release(Slot& slot) {
    GLint mapped = GL_FALSE;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer.get());
    // Asking for the mapped state lets release work whether or not map succeeded.
    glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_MAPPED, &mapped);
    if (mapped) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Deleting the fence frees the slot; its buffer and capacity stay for the next request.
    glDeleteSync(slot.fence);
    slot.fence = nullptr;
}

}  // namespace ombry
