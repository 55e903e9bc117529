/*
 * Reads and answers the HTTP requests of one connection, and gives ClientConn's public calls their
 * strand-side work. A request goes start → readHead (idle wait) → readHeadBytes → onHead, where
 * the delegate's disposition either holds the request (handled), streams its body into a sink, or
 * buffers it for onRequest, which routes it or accepts or refuses a WebSocket upgrade. A reply
 * sets off replyDone, which reads the next head or lingers when keep-alive is off. The flags
 * awaitingReply, closing and closed are shared by every completion handler, and each handler
 * checks them first. closeNow and linger end the connection; finish releases what it holds and
 * tells the delegate once. The public methods only hop onto the strand through onStrand.
 */
#include "Engine/Servers/HTTPConnection.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include <boost/asio/post.hpp>

#include "Engine/Model/TextBytes.hpp"
#include "Engine/Servers/ClientConnIo.hpp"
#include "Engine/Servers/HTTPText.hpp"

namespace ombry {

const std::string* HTTPRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

// A single leading sign is allowed; "+" or "-" alone and the empty string give nothing.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Overflow check before multiplying. At the last digit of the lowest value, value is
        // -922337203685477580; (lowest + 8) / 10 truncates to that same number, so 8 passes, while
        // (lowest + 9) / 10 is -922337203685477579, so 9 is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // "9223372036854775808" accumulates to the lowest value, whose negation does not fit, so it is
    // refused while "-9223372036854775808" is returned at the line above.
    if (value == lowest) return std::nullopt;
    return -value;
}

// Once the connection is owned: the deadlines close it.
void ClientConn::Io::bindDeadlines() {
    std::weak_ptr<ClientConn> weak = self();
    auto close = [weak] {
        if (auto c = weak.lock()) c->io_->closeNow();
    };
    requestDeadline.bind(weak, close);
    idleDeadline.bind(weak, close);
    // The stall deadline closes the connection only while a write is under way (writeStarted
    // nonzero); a firing between writes is ignored.
    stallDeadline.bind(weak, [weak] {
        auto c = weak.lock();
        if (c && c->io_->writeStarted != 0) c->io_->closeNow();
    });
}

// Waits for the next request's first byte (idleSeconds at most), then reads its head (headSeconds at
// most). Bytes already buffered (a pipelined request) start the head at once.
void ClientConn::Io::readHead() {
    // An upgraded connection never reads another HTTP head, and a closing one only discards.
    if (closed || closing || upgraded) return;
    head.emplace();
    head->header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    head->body_limit(boost::none);  // the body's own limit is applied once its disposition is known
    // Pipelined bytes already in the buffer skip the idle wait and the idle deadline.
    if (buffer.size() > 0) return readHeadBytes();
    idleStart = timers.now();
    idleDeadline.setAt(*idleStart + limits.idleSeconds);
    // Waits for readability without consuming a byte, so the idle time and the head time are
    // measured apart.
    socket.async_wait(tcp::socket::wait_read, [self = self()](ErrorCode ec) {
        auto& io = *self->io_;
        io.idleStart.reset();
        io.idleDeadline.clear();
        if (io.closed) return;
        if (io.closing) return io.discardInput(ec);
        if (ec) return io.closeNow();
        io.readHeadBytes();
    });
}

void ClientConn::Io::readHeadBytes() {
    requestStarted = timers.now();
    requested = true;
    // With the defaults this is min(5, 60) = 5 s for the head; the buffered body later gets the
    // rest of requestSeconds, counted from requestStarted.
    requestDeadline.setIn(std::min(limits.headSeconds, limits.requestSeconds));
    http::async_read_header(socket, buffer, *head, [self = self()](ErrorCode ec, std::size_t) {
        self->io_->onHead(ec);
    });
}

void ClientConn::Io::onHead(ErrorCode ec) {
    if (closed) return;
    if (closing) return discardInput(ec);
    if (ec) return closeNow();  // the peer closed, a malformed or oversized head, a read error

    HTTPRequest request;
    const auto& message = head->get();
    request.method = std::string(message.method_string());
    request.path = std::string(message.target());
    // Any header value or target that is not valid UTF-8 closes the connection without a reply.
    bool utf8 = isUtf8(request.path);
    for (const auto& field : message) {
        const auto value = trimSpaces(field.value());
        utf8 = utf8 && isUtf8(value);
        // insert_or_assign keeps the last value of a repeated header name.
        request.headers.insert_or_assign(lowered(field.name_string()), std::string(value));
    }
    if (!utf8) return closeNow();
    keepAlive = head->keep_alive();
    headOnly = request.method == "HEAD";
    const std::string* expect = request.header("expect");
    // Only HTTP/1.1 and later clients get a 100 Continue; HTTP/1.0 ones are sent nothing interim.
    continueWanted = message.version() >= 11 && expect && lowered(*expect) == "100-continue";

    std::int64_t contentLength = 0;
    // A declared length beyond int64 range is passed to the delegate as the int64 maximum.
    if (auto n = head->content_length())
        contentLength = *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                            ? std::numeric_limits<std::int64_t>::max()
                            : static_cast<std::int64_t>(*n);

    auto d = delegate.lock();
    if (!d) return closeNow();
    const BodyDisposition disposition = d->disposition(request, contentLength, self());
    // The delegate may have closed the connection inside disposition(); nothing more is done then.
    if (closed) return;
    switch (disposition.kind) {
        // Nothing more is read, so the body stays in the socket until the delegate replies or
        // calls streamBody.
        case BodyDisposition::Kind::handled:
            stopRequestWatchdog();
            awaitingReply = true;
            return;
        case BodyDisposition::Kind::stream:
            stopRequestWatchdog();
            sendContinue();
            return startSink(disposition.sink);
        case BodyDisposition::Kind::buffer:
            break;
    }
    // A declared length over the limit closes before a body byte is read; a chunked body is caught
    // by body_limit below.
    if (head->content_length() && *head->content_length() > limits.maxBodyBytes) return closeNow();
    body.emplace(std::move(*head));
    head.reset();
    body->body_limit(limits.maxBodyBytes);  // also bounds a chunked body
    // A request without a body is routed at once, with no read and no 100 Continue.
    if (body->is_done()) return onRequest(std::move(request));
    requestDeadline.setAt(requestStarted + limits.requestSeconds);
    sendContinue();
    http::async_read(socket, buffer, *body,
                     [self = self(), request = std::move(request)](ErrorCode ec, std::size_t) mutable {
                         auto& io = *self->io_;
                         if (io.closed) return;
                         if (io.closing) return io.discardInput(ec);
                         if (ec) return io.closeNow();
                         io.onRequest(std::move(request));
                     });
}

// A client that waits for leave to send its body gets it once the head is accepted (a refusal is the
// final status instead, sent by the delegate).
void ClientConn::Io::sendContinue() {
    // Sent at most once per request: the flag is cleared whether or not it was set.
    if (!std::exchange(continueWanted, false)) return;
    enqueue({std::make_shared<const std::string>("HTTP/1.1 100 Continue\r\n\r\n"), nullptr, false});
}

void ClientConn::Io::onRequest(HTTPRequest request) {
    stopRequestWatchdog();
    request.body = std::move(body->get().body());
    auto d = delegate.lock();
    if (!d) return closeNow();
    const std::string* upgrade = request.header("upgrade");
    if (upgrade && lowered(*upgrade) == "websocket" && request.header("sec-websocket-key")) {
        if (!d->authorizeUpgrade(request.path, request.headers)) {
            awaitingReply = true;
            // The buffered parser is dropped before the refusal; on acceptance the parsed message
            // is handed to acceptWebSocket instead.
            body.reset();
            return d->upgradeRefused(request, self());
        }
        return acceptWebSocket(body->release());
    }
    body.reset();
    awaitingReply = true;
    d->route(std::move(request), self());
}

// The reply to the current request has been written: read the next one.
void ClientConn::Io::replyDone() {
    // Without a request awaiting its answer, a reply completion does nothing, so a second reply to
    // one request reads no extra head.
    if (!awaitingReply) return;
    if (!keepAlive) return linger();  // "Connection: close", or HTTP/1.0 without keep-alive
    awaitingReply = false;
    readHead();
}

void ClientConn::Io::notFound() {
    writeReply(ClientConn::httpResponse("404 Not Found",
                                        {{"Content-Length", "0"}, {"Access-Control-Allow-Origin", "*"}}, {}),
               [this] { replyDone(); });
}

void ClientConn::Io::sendClosing(std::string bytes) {
    // Once a WebSocket is in use, an HTTP response would corrupt the stream, so it is dropped.
    if (ws) return;
    enqueue({headOf(std::make_shared<const std::string>(std::move(bytes))), [this] { linger(); }, false});
}

void ClientConn::Io::linger() {
    if (closed || closing) return;
    // Set before shutting down so that pending completions go to discardInput instead of parsing.
    closing = true;
    stopRequestWatchdog();
    std::weak_ptr<ClientConn> weak = self();
    lingerTimer->arm(limits.lingerSeconds, [weak] {
        if (auto c = weak.lock()) c->io_->closeNow();
    });
    ErrorCode ignored;
    // Half-closes: the client sees the end of the reply while its remaining input is still read
    // and thrown away until lingerTimer closes the socket.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Without a reply awaited a read is pending; it goes on discarding when it completes.
    if (awaitingReply) discardInput({});
}

// Loops on 16 KiB reads until the peer ends or errs (then closes) or the linger timer closes
// first; buffered bytes are dropped first.
void ClientConn::Io::discardInput(ErrorCode ec) {
    if (closed) return;
    if (ec) return closeNow();
    buffer.consume(buffer.size());
    discard.resize(16 * 1024);
    socket.async_read_some(asio::buffer(discard), [self = self()](ErrorCode e, std::size_t) {
        self->io_->discardInput(e);
    });
}

void ClientConn::Io::closeNow() {
    if (closed) return;
    closed = true;
    ErrorCode ignored;
    lowest().close(ignored);
    file.reset();
    finish();
}

// The end of the connection; harmless when run again.
void ClientConn::Io::finish() {
    if (finished) return;
    finished = true;
    requestDeadline.cancel();
    idleDeadline.cancel();
    sinkTimer->cancel();
    lingerTimer->cancel();
    stallDeadline.cancel();
    // A closed socket sends nothing more: what waited is let go at once, all but a write in flight,
    // whose buffer its operation may still hold.
    writes.erase(writes.begin() + (writing && !writes.empty() ? 1 : 0), writes.end());
    queuedBytes = writes.empty() ? 0 : writes.front().size();
    // The sink is taken out of the field before cancel() so a re-entrant call finds none and
    // cannot cancel it twice.
    if (auto s = std::move(sink)) {
        sink.reset();
        s->cancel();
    }
    // After detach() the weak delegate is empty and no removal is reported.
    if (auto d = delegate.lock()) d->remove(owner);
}

void ClientConnDelegate::upgradeRefused(const HTTPRequest&, const std::shared_ptr<ClientConn>& conn) {
    conn->refuseUpgrade();
}

std::shared_ptr<ClientConn> ClientConn::create(tcp::socket socket, std::weak_ptr<ClientConnDelegate> delegate,
                                               net::Strand strand, net::NetTimers& timers, ConnLimits limits) {
    // The constructor is private, so the shared pointer is built from new rather than make_shared.
    std::shared_ptr<ClientConn> conn(new ClientConn());
    PeerAddress peer = PeerAddress::of(socket);
    conn->io_ = std::make_unique<Io>(*conn, std::move(socket), std::move(delegate), std::move(strand), timers, limits);
    conn->io_->peer = std::move(peer);
    // One counter for every connection of every server in the process; the first accepted gets 1.
    static std::atomic<std::uint64_t> accepted{0};
    conn->io_->serial = ++accepted;
    conn->io_->bindDeadlines();
    return conn;
}

const PeerAddress& ClientConn::peer() const { return io_->peer; }

std::uint64_t ClientConn::serial() const { return io_->serial; }

bool ClientConn::requested() const { return io_->requested; }

bool ClientConn::answering() const { return io_->awaitingReply && !io_->closing && !io_->closed; }

std::optional<double> ClientConn::idleSince() const {
    if (io_->closed || io_->closing) return std::nullopt;
    return io_->idleStart;
}

void ClientConn::refuseUpgrade() {
    // Content-Length 26 is the byte count of the body string, newline included.
    sendHTTPClosing("401 Unauthorized", {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "26"}},
                    "control password required\n");
}

ClientConn::~ClientConn() = default;

void ClientConn::start() {
    io_->onStrand([this] { io_->readHead(); });
}

void ClientConn::reply(std::string response) {
    io_->onStrand([this, response = std::move(response)]() mutable {
        io_->writeReply(std::move(response), [this] { io_->replyDone(); });
    });
}

void ClientConn::reply(std::shared_ptr<const std::string> response) {
    io_->onStrand([this, response = std::move(response)]() mutable {
        io_->writeReply(std::move(response), [this] { io_->replyDone(); });
    });
}

void ClientConn::sendHTTPClosing(const std::string& status, const HTTPResponseHeaders& headers,
                                 const std::string& body) {
    io_->onStrand([this, bytes = httpResponse(status, headers, body)]() mutable { io_->sendClosing(std::move(bytes)); });
}

void ClientConn::sendNotFound() {
    io_->onStrand([this] { io_->notFound(); });
}

void ClientConn::serveFile(std::string path, std::optional<std::string> range, std::string method,
                          std::optional<std::string> notFoundReply) {
    io_->onStrand([this, path = std::move(path), range = std::move(range), method = std::move(method),
                   notFoundReply = std::move(notFoundReply)]() mutable {
        io_->serveFile(std::move(path), std::move(range), std::move(method), std::move(notFoundReply));
    });
}

void ClientConn::reply(std::shared_ptr<const WireBytes> response) {
    io_->onStrand([this, response = std::move(response)]() mutable {
        io_->writeReply(std::move(response), [this] { io_->replyDone(); });
    });
}

void ClientConn::sendText(std::shared_ptr<const WireMessage> message, MessageKind kind) {
    io_->onStrand([this, message = std::move(message), kind]() mutable {
        // Dropped before the upgrade and when the message has no text form.
        if (!io_->upgrading || !message || !message->text) return;
        Io::Outgoing out;
        out.message = std::move(message);
        out.frame = true;
        out.kind = kind;
        io_->enqueue(std::move(out));
    });
}

bool ClientConn::deflates() const { return io_->deflates; }

void ClientConn::sendText(std::shared_ptr<const std::string> payload, MessageKind kind) {
    io_->onStrand([this, payload = std::move(payload), kind]() mutable {
        if (!io_->upgrading) return;
        io_->enqueue({std::move(payload), nullptr, true, kind});
    });
}

void ClientConn::streamBody(std::shared_ptr<HTTPBodySink> sink) {
    io_->onStrand([this, sink = std::move(sink)]() mutable { io_->streamBodyLater(std::move(sink)); });
}

void ClientConn::detach() { io_->delegate.reset(); }

void ClientConn::close() {
    io_->onStrand([this] { io_->closeNow(); });
}

void ClientConn::goAway() {
    io_->onStrand([this] { io_->goAway(); });
}

// Only upgraded, open connections take part; every other connection always reports alive.
bool ClientConn::heartbeat() {
    if (!io_->upgraded || io_->closed) return true;
    // isAlive is set again by a pong; still false at the next tick means the last ping went
    // unanswered.
    if (isAlive) {
        isAlive = false;
        io_->ping();
        return true;
    }
    io_->closeNow();
    return false;
}

bool ClientConn::upgraded() const { return io_->upgrading; }

std::size_t ClientConn::queuedBytes() const { return io_->queuedBytes; }

std::size_t ClientConn::queuedMessages() const { return io_->writes.size(); }

std::string ClientConn::httpResponse(const std::string& status, const HTTPResponseHeaders& headers,
                                     std::string_view body) {
    std::string out;
    // 11 counts "HTTP/1.1 " and the status line's CRLF, 2 the blank line, 4 per header ": " and
    // CRLF; for "404 Not Found" with "Content-Length: 0" that is 11 + 13 + 19 + 2 = 45 bytes.
    std::size_t size = 11 + status.size() + 2 + body.size();
    for (const auto& [name, value] : headers) size += name.size() + value.size() + 4;
    out.reserve(size);
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\n";
    for (const auto& [name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace ombry
