// What a connection sends, in order: replies, file pieces and WebSocket messages, under the queue's limits
// and the write stall deadline.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "Engine/Servers/ClientConnIo.hpp"

namespace ombry {

void ClientConn::Io::enqueue(Outgoing out) {
    if (closed || overflowed || goingAway) return;
    if (out.frame && out.kind != MessageKind::event) {
        // The one in flight cannot be taken back; a waiting one of the kind is replaced by this.
        for (auto it = writes.begin() + (writing ? 1 : 0); it != writes.end(); ++it) {
            if (!it->frame || it->kind != out.kind) continue;
            queuedBytes -= it->size();
            writes.erase(it);
            break;
        }
    }
    const std::size_t size = out.size();
    if (!writes.empty() &&
        (writes.size() >= limits.maxQueuedMessages || queuedBytes + size > limits.maxQueuedBytes)) {
        // A client that does not keep up with what it is sent would otherwise grow this without end. Closed
        // on the strand's next turn: the server may be walking its table, sending to each connection.
        overflowed = true;
        writes.erase(writes.begin() + (writing ? 1 : 0), writes.end());
        queuedBytes = writes.empty() ? 0 : writes.front().size();
        asio::post(strand, [self = self()] { self->io_->closeNow(); });
        return;
    }
    queuedBytes += size;
    writes.push_back(std::move(out));
    if (!writing) writeNext();
}

void ClientConn::Io::writeNext() {
    if (closed || goingAway || writes.empty() || (ws && !upgraded)) {
        writing = false;
        return;
    }
    writing = true;
    writeStarted = timers.now();
    stallDeadline.setAt(writeStarted + limits.writeStallSeconds);
    auto handler = [self = self()](ErrorCode ec, std::size_t) {
        auto& io = *self->io_;
        io.writing = false;
        io.writeStarted = 0;
        io.stallDeadline.clear();
        if (io.closed || io.writes.empty()) return;
        Outgoing done = std::move(io.writes.front());
        io.writes.pop_front();
        io.queuedBytes -= done.size();
        if (ec) return io.closeNow();
        done.bytes.reset();  // lets a file piece's buffer be reused
        done.pieces.reset();
        done.message.reset();
        if (done.done) done.done();
        if (!io.writing) io.writeNext();
    };
    const Outgoing& front = writes.front();
    if (front.message) {
        const bool compressed = front.message->deflated && deflates;
        if (compressed) ws->next_layer().markNextTextCompressed();
        ws->async_write(gather(compressed ? *front.message->deflated : *front.message->text), std::move(handler));
    } else if (front.pieces) {
        if (front.frame) ws->async_write(gather(*front.pieces), std::move(handler));
        else asio::async_write(lowest(), gather(*front.pieces), largeWrites, std::move(handler));
    } else if (front.frame) {
        ws->async_write(asio::buffer(*front.bytes), std::move(handler));
    } else {
        asio::async_write(lowest(), asio::buffer(*front.bytes), largeWrites, std::move(handler));
    }
}

std::vector<asio::const_buffer> ClientConn::Io::gather(const WireBytes& bytes) {
    std::vector<asio::const_buffer> out;
    out.reserve(bytes.pieces.size());
    for (auto piece : bytes.pieces) out.emplace_back(piece.data(), piece.size());
    return out;
}

// A reply to a HEAD is its head alone, whoever made it.
std::shared_ptr<const std::string> ClientConn::Io::headOf(std::shared_ptr<const std::string> bytes) const {
    if (!headOnly) return bytes;
    const std::size_t end = bytes->find("\r\n\r\n");
    if (end == std::string::npos || end + 4 == bytes->size()) return bytes;
    return std::make_shared<const std::string>(bytes->substr(0, end + 4));
}

void ClientConn::Io::writeReply(std::string bytes, std::function<void()> done) {
    writeReply(std::make_shared<const std::string>(std::move(bytes)), std::move(done));
}

void ClientConn::Io::writeReply(std::shared_ptr<const std::string> bytes, std::function<void()> done) {
    if (upgraded || ws) return;  // a stray reply after the upgrade request
    enqueue({headOf(std::move(bytes)), std::move(done), false});
}

void ClientConn::Io::writeReply(std::shared_ptr<const WireBytes> bytes, std::function<void()> done) {
    if (upgraded || ws) return;
    if (headOnly) return writeReply(bytes->joined(), std::move(done));
    Outgoing out;
    out.pieces = std::move(bytes);
    out.done = std::move(done);
    enqueue(std::move(out));
}
}  // namespace ombry
