// The control server's state: pushes to the remotes, the "/api/state" replies and their compression, once
// for every client.
#include <cmath>

#include <boost/asio/post.hpp>

#include "Engine/Model/JsonCoding.hpp"
#include "Engine/Servers/ControlReplies.hpp"

namespace ombry {

namespace asio = boost::asio;

// Plain HTTP connections are skipped; every upgraded one receives the same shared text.
void ControlServer::sendToUpgraded(const std::shared_ptr<const std::string>& text, MessageKind kind) {
    for (auto& [key, conn] : conns_)
        if (conn->upgraded()) conn->sendText(text, kind);
}

std::shared_ptr<const DeflatedPieces> ControlServer::deflatedFor(const LiveSnapshot::Pieces& text) {
    // Once per encoded text: the moments of a snapshot, and its re-anchored copies, share it. Two are kept,
    // so that the clips' text does not push out the state's.
    for (const auto& d : deflated_)
        if (d && d->owner == text.owner) return d;
    // On a miss the older entry is dropped. Example: state text A sits in slot 0, then clips text
    // B arrives; B takes slot 0 and A moves to slot 1, so the next request for A still hits.
    deflated_[1] = std::move(deflated_[0]);
    deflated_[0] = DeflatedPieces::of(text);
    return deflated_[0];
}

std::shared_ptr<const WireBytes> ControlServer::jsonReply(const LiveSnapshot::Pieces& text, bool gzip) {
    // Texts under minCompressBytes go out plain even when gzip was asked for, and then carry no
    // Content-Encoding or Vary header.
    gzip = gzip && text.size() >= minCompressBytes;
    const auto body = gzip ? gzipBytes(deflatedFor(text), text) : plainBytes(text);
    // The head is built from the finished body so that Content-Length matches the compressed or
    // plain size.
    HTTPResponseHeaders headers = jsonHeaders(body->size);
    if (gzip) {
        headers.emplace_back("Content-Encoding", "gzip");
        headers.emplace_back("Vary", "Accept-Encoding");
    }
    auto out = std::make_shared<WireBytes>();
    out->appendOwn(ClientConn::httpResponse("200 OK", headers, {}));
    out->append(body);
    return out;
}

std::shared_ptr<const WireMessage> ControlServer::messageFor(const ClientConn& conn) {
    // The deflated form is made lazily for the first deflating connection and stored in a new copy
    // of the message, leaving the one already handed to other connections unchanged; later
    // deflating connections reuse it.
    if (conn.deflates() && !latestSnapshotMessage_->deflated && latestSnapshotText_.size() >= minCompressBytes) {
        auto message = std::make_shared<WireMessage>(*latestSnapshotMessage_);
        message->deflated = deflateMessageBytes(deflatedFor(latestSnapshotText_), latestSnapshotText_);
        latestSnapshotMessage_ = std::move(message);
    }
    return latestSnapshotMessage_;
}

void ControlServer::push(std::shared_ptr<const LiveSnapshot> snapshot) { takeSnapshot(std::move(snapshot), true); }

void ControlServer::takeSnapshot(std::shared_ptr<const LiveSnapshot> snapshot, bool send) {
    if (!snapshot) return;
    // All server state lives on the strand; the weak pointer lets a post queued after the server
    // is gone do nothing.
    asio::post(strand_, [weak = weak_from_this(), snapshot = std::move(snapshot), send]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->latestSnapshot_ = std::move(snapshot);
        // A new snapshot invalidates the cached /api/state replies even when nothing is sent.
        self->stateReply_.reset();
        self->stateGzipReply_.reset();
        if (!send) return;
        // Only a full push resets the clips caches; a playhead update leaves them.
        self->clipsText_ = {};
        self->clipsReply_.reset();
        self->clipsGzipReply_.reset();
        // One message for every remote, compressed (once) only when one of them takes it.
        self->latestSnapshotText_ = self->latestSnapshot_->pieces(transportNow());
        auto message = std::make_shared<WireMessage>();
        message->text = plainBytes(self->latestSnapshotText_);
        self->latestSnapshotMessage_ = std::move(message);
        for (auto& [key, conn] : self->conns_)
            if (conn->upgraded()) conn->sendText(self->messageFor(*conn), MessageKind::state);
    });
}

void ControlServer::push(ControlSnapshot snapshot) {
    std::shared_ptr<const LiveSnapshot> fixed;
    try {
        fixed = LiveSnapshot::fixed(std::move(snapshot));
    } catch (const EncodeError&) {
        return;  // the last good JSON stays
    }
    push(std::move(fixed));
}

void ControlServer::updatePlayheads(std::shared_ptr<const LiveSnapshot> snapshot) {
    takeSnapshot(std::move(snapshot), false);
}

void ControlServer::pushTransport(ControlTransportMessage message) {
    asio::post(strand_, [weak = weak_from_this(), message] {
        auto self = weak.lock();
        if (!self) return;
        // Throttle: an unchanged message is sent at most once a second. Example: sent at 10.0 with
        // currentTime 42.0; at 10.4 with 42.9 and the same playing, duration and layer it is
        // dropped; a jump to 44.0 (off by 2.0, more than 1.5) goes out at once.
        const double now = self->timers_.now();
        const auto& last = self->lastTransportMsg_;
        const bool repeat = last && last->playing == message.playing && last->duration == message.duration &&
                            last->layer == message.layer && std::abs(message.currentTime - last->currentTime) <= 1.5;
        if (repeat && now - self->lastTransportSent_ < 1.0) return;
        std::shared_ptr<const std::string> text;
        try {
            text = std::make_shared<const std::string>(wireText(message));
        } catch (const EncodeError&) {
            return;
        }
        // The throttle stamps are set only after encoding succeeds, so a failed encode does not
        // hold back the next message.
        self->lastTransportSent_ = now;
        self->lastTransportMsg_ = message;
        self->sendToUpgraded(text, MessageKind::transport);
    });
}

// The state never waits for the main thread once a live snapshot is here: its encoded text with the time
// fields of this moment, one rendering shared by the requests of the same millisecond.
void ControlServer::routeState(const std::shared_ptr<ClientConn>& conn, bool gzip) {
    if (latestSnapshot_ && latestSnapshot_->followsPlayheads()) {
        const double now = transportNow();
        // The reply is reused when the snapshot is not moving, since its time fields stay the
        // same, or when it is younger than stateReuseSeconds; now >= stateReplyAt_ rejects a stamp
        // from the future.
        const bool current = stateReply_ && (!latestSnapshot_->moving() ||
                                             (now >= stateReplyAt_ && now - stateReplyAt_ < options_.stateReuseSeconds));
        if (!current) {
            // The encoded text is shared, not copied: only the time fields and the head are written.
            stateText_ = latestSnapshot_->pieces(now);
            stateReply_ = jsonReply(stateText_, false);
            stateGzipReply_.reset();
            stateReplyAt_ = now;
        }
        if (!gzip) return conn->reply(stateReply_);
        // The gzip reply is built on its first request and reset with each new rendering.
        if (!stateGzipReply_) stateGzipReply_ = jsonReply(stateText_, true);
        return conn->reply(stateGzipReply_);
    }
    // With no snapshot hook, the answer is the last pushed text, or "{}" before any push.
    if (!snapshot) {
        const auto body = latestSnapshotMessage_ ? latestSnapshotText_
                                                 : piecesOf(std::make_shared<const std::string>("{}"));
        return conn->reply(jsonReply(body, gzip));
    }
    stateWaiters_.push_back({conn, gzip});
    if (stateHopPending_) return;  // the hook's coming answer serves this request too
    stateHopPending_ = true;
    // At most one ask per stateHopSeconds. Example: the last hop was at 10.0 with 0.25 s; a
    // request at 10.1 arms the timer for 0.15 s, while one at 10.3 gives -0.05 and asks at once.
    const double wait = lastStateHop_ + options_.stateHopSeconds - timers_.now();
    if (wait > 0) {
        stateHopTimer_->arm(wait, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            if (self->wantsListening_) return self->askForState();
            self->stateHopPending_ = false;  // stopped meanwhile: its connections are gone
            self->stateWaiters_.clear();
        });
    } else {
        askForState();
    }
}

void ControlServer::askForState() {
    lastStateHop_ = timers_.now();
    // The hook may answer on any thread, so the answer is posted back to the strand and runs only
    // while the server lives.
    snapshot([weak = weak_from_this(), post = net::StrandPost(strand_)](std::optional<ControlSnapshot> fresh) {
        post([weak, fresh = std::move(fresh)]() mutable {
            if (auto self = weak.lock()) self->answerStateWaiters(std::move(fresh));
        });
    });
}

void ControlServer::answerStateWaiters(std::optional<ControlSnapshot> fresh) {
    // Cleared first so that requests arriving after this answer start a new hop.
    stateHopPending_ = false;
    std::optional<std::string> body;
    if (fresh) {
        try {
            body = wireText(*fresh);
        } catch (const EncodeError&) {
        }
    }
    // Falls back from the fresh encoded text to the last pushed text, then to "{}".
    const LiveSnapshot::Pieces text =
        body ? piecesOf(std::make_shared<const std::string>(std::move(*body)))
             : latestSnapshotMessage_ ? latestSnapshotText_ : piecesOf(std::make_shared<const std::string>("{}"));
    // At most two replies are built, one plain and one gzip, each shared by all waiters;
    // std::exchange empties the list before any reply goes out.
    std::shared_ptr<const WireBytes> replies[2];
    for (const auto& [waiter, gzip] : std::exchange(stateWaiters_, {})) {
        auto conn = waiter.lock();
        if (!conn) continue;
        auto& response = replies[gzip ? 1 : 0];
        if (!response) response = jsonReply(text, gzip);
        conn->reply(response);
    }
}


}  // namespace ombry
