// Streamed request bodies: read piece by piece into the delegate's sink, one piece written while the next
// is read.
#include <thread>

#include "Engine/Servers/ClientConnIo.hpp"

namespace ombry {

// The delegate's later verdict on a request it took as `handled`.
void ClientConn::Io::streamBodyLater(std::shared_ptr<HTTPBodySink> s) {
    if (closed || closing || goingAway || !awaitingReply || !head) {
        if (s) s->cancel();
        return;
    }
    awaitingReply = false;
    sendContinue();
    startSink(std::move(s));
}

void ClientConn::Io::startSink(std::shared_ptr<HTTPBodySink> s) {
    sink = std::move(s);
    if (!sink) return closeNow();
    sinkParser.emplace(std::move(*head));
    head.reset();
    sinkParser->body_limit(boost::none);
    // Beast reads into the free room of the buffer, which after a small head is a few hundred bytes: a
    // large body would come in that many bytes per system call.
    buffer.reserve(limits.chunkSize);
    lastSinkActivity = timers.now();
    armSinkWatchdog();
    readSinkPiece();
}

void ClientConn::Io::armSinkWatchdog() {
    std::weak_ptr<ClientConn> weak = self();
    sinkTimer->arm(limits.sinkCheckSeconds, [weak] {
        auto c = weak.lock();
        if (!c) return;
        auto& io = *c->io_;
        if (!io.sink) return;
        // While a piece is being written nothing is read: a slow disk is not an idle sender.
        if (!io.sinkWriting && io.timers.now() - io.lastSinkActivity > io.limits.sinkIdleSeconds)
            return io.closeNow();
        io.armSinkWatchdog();
    });
}

void ClientConn::Io::readSinkPiece() {
    if (sinkReading) return;
    if (sinkParser->is_done()) {
        if (!sinkWriting) finishSink();  // else once the last piece is stored
        return;
    }
    if (!sinkPiece || sinkPiece.use_count() > 1) {
        // Being written: read into the other piece, whose write has ended (it answered before this one
        // was handed over).
        std::swap(sinkPiece, sinkSpare);
        if (!sinkPiece || sinkPiece.use_count() > 1) sinkPiece = std::make_shared<std::string>();
    }
    sinkPiece->resize(limits.chunkSize);
    sinkParser->get().body().data = sinkPiece->data();
    sinkParser->get().body().size = sinkPiece->size();
    sinkReading = true;
    http::async_read_some(socket, buffer, *sinkParser, [self = self()](ErrorCode ec, std::size_t) {
        auto& io = *self->io_;
        io.sinkReading = false;
        if (io.closed) return;
        if (io.closing) return io.discardInput(ec == http::error::need_buffer ? ErrorCode{} : ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return io.closeNow();  // ended before the last byte: finish() cancels the sink
        const std::size_t n = io.sinkPiece->size() - io.sinkParser->get().body().size;
        if (n == 0) return io.readSinkPiece();
        io.lastSinkActivity = io.timers.now();
        if (io.sinkWriting) {
            io.sinkReady = n;  // written after the one before; nothing more is read meanwhile
            return;
        }
        io.writeSinkPiece(n);
    });
}

// One piece is written while the next is read, and no third is read before the first is stored: an upload
// to a slow disk holds two pieces at most, and a fast disk is not kept waiting for the network. A sink
// that answers within the call goes on at once; a later answer, from the thread that wrote, comes back
// through the strand to a connection that may have closed meanwhile.
void ClientConn::Io::writeSinkPiece(std::size_t n) {
    struct Answer {
        std::thread::id caller = std::this_thread::get_id();
        bool inCall = true;  // caller's thread only
        std::optional<bool> ok;
    };
    auto answer = std::make_shared<Answer>();
    auto piece = sinkPiece;  // outlives the connection while the sink still writes from it
    sinkWriting = true;
    sink->writeThen(std::string_view(piece->data(), n),
                    [weak = std::weak_ptr<ClientConn>(self()), post = net::StrandPost(strand), piece, answer](bool ok) mutable {
                        piece.reset();  // written: the next read may reuse it
                        if (std::this_thread::get_id() == answer->caller && answer->inCall) {
                            answer->ok = ok;
                            return;
                        }
                        post([weak, ok] {
                            auto c = weak.lock();
                            if (!c || c->io_->closed) return;
                            auto& io = *c->io_;
                            io.lastSinkActivity = io.timers.now();  // a slow disk is not an idle sender
                            io.sinkWritten(ok);
                        });
                    });
    answer->inCall = false;
    if (answer->ok) return sinkWritten(*answer->ok);
    readSinkPiece();
}

void ClientConn::Io::sinkWritten(bool ok) {
    sinkWriting = false;
    if (!ok) return closeNow();
    if (sinkReady) {
        const std::size_t n = *sinkReady;
        sinkReady.reset();
        return writeSinkPiece(n);
    }
    readSinkPiece();
}

void ClientConn::Io::finishSink() {
    sinkTimer->cancel();
    sinkParser.reset();
    sinkPiece.reset();
    sinkSpare.reset();
    sinkReady.reset();
    buffer.shrink_to_fit();  // an idle kept-open connection holds no upload-sized buffer
    auto s = std::move(sink);
    sink.reset();
    // The sink's owner sends the reply; the next request waits for it.
    awaitingReply = true;
    s->finish();
}
}  // namespace ombry
