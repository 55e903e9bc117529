#include "Engine/Servers/HTTPConnection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "Engine/Model/TextBytes.hpp"
#include "Engine/Servers/WireBytes.hpp"
#include "Platform/WorkerPool.hpp"

namespace ombry {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using net::ErrorCode;
using net::tcp;

const std::string* HTTPRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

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
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == lowest) return std::nullopt;
    return -value;
}

namespace {

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Files up to this size go out with their head in one write.
constexpr std::int64_t smallFileBytes = 64 * 1024;

// Reads up to n bytes at a 64-bit offset; fewer only at the end of the file. -1 on an error.
std::int64_t readAt(int fd, char* data, std::size_t n, std::int64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, data + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(FileDescriptor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept {
        reset();
        fd = std::exchange(o.fd, -1);
        return *this;
    }
    ~FileDescriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The threads that open and read the files the servers send, shared by every connection.
WorkerPool& fileReaders() {
    static WorkerPool pool(2, "ombry-files");
    return pool;
}

// The head of Beast's handshake response as it goes out: a 101 as the exact text of three headers (Beast
// adds its "Server" after any decorator), and a fourth when an extension was negotiated; a refusal without
// its "Server" line. `end` is where the blank line begins. The negotiated extensions go to `extensions`.
std::string handshakeHead(const std::string& bytes, std::size_t end, std::string& extensions) {
    std::string out, accept;
    std::size_t at = 0;
    while (at <= end) {
        const std::size_t eol = bytes.find("\r\n", at);
        const std::string_view line = std::string_view(bytes).substr(at, eol - at);
        const std::size_t colon = line.find(':');
        const std::string name = lowered(line.substr(0, colon));
        if (name == "sec-websocket-accept" && colon != std::string_view::npos)
            accept = std::string(trimSpaces(line.substr(colon + 1)));
        if (name == "sec-websocket-extensions" && colon != std::string_view::npos)
            extensions = std::string(trimSpaces(line.substr(colon + 1)));
        if (name != "server") out.append(bytes, at, eol + 2 - at);
        at = eol + 2;
    }
    out.append(bytes, at, std::string::npos);
    if (bytes.starts_with("HTTP/1.1 101 ") && !accept.empty())
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " + accept + "\r\n" +
               (extensions.empty() ? "" : "Sec-WebSocket-Extensions: " + extensions + "\r\n") + "\r\n";
    extensions.clear();
    return out;
}

// Whether the negotiated extensions let this server send the shared compressed messages: permessage-deflate
// with the full window they were compressed in (Beast names server_max_window_bits only below 15; a client
// that asked for a smaller window gets text).
bool sharedDeflateFits(std::string_view extensions) {
    const std::string params = lowered(extensions);
    return params.rfind("permessage-deflate", 0) == 0 && params.find("server_max_window_bits") == std::string::npos;
}

// The extension offers of an upgrade request without those this server cannot answer: permessage-deflate
// with server_max_window_bits=8, which zlib cannot produce (Beast would answer 9, a window larger than the
// client allows). Such an offer is declined; the client's other offers stay, in order.
std::string withoutNarrowWindowOffers(std::string_view offers) {
    std::string out;
    std::size_t at = 0;
    while (at <= offers.size()) {
        std::size_t end = at;
        bool quoted = false;
        while (end < offers.size() && (quoted || offers[end] != ',')) {
            if (offers[end] == '"') quoted = !quoted;
            ++end;
        }
        const std::string offer = lowered(trimSpaces(offers.substr(at, end - at)));
        bool narrow = false;
        if (offer.rfind("permessage-deflate", 0) == 0) {
            std::size_t p = 0;
            while ((p = offer.find(';', p)) != std::string::npos) {
                ++p;
                const std::size_t next = offer.find(';', p);
                const std::string_view param = trimSpaces(std::string_view(offer).substr(p, next == std::string::npos ? std::string::npos : next - p));
                const std::size_t eq = param.find('=');
                if (eq == std::string_view::npos || trimSpaces(param.substr(0, eq)) != "server_max_window_bits") continue;
                std::string_view value = trimSpaces(param.substr(eq + 1));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
                narrow = narrow || value == "8";
            }
        }
        if (!narrow && !trimSpaces(offers.substr(at, end - at)).empty()) {
            if (!out.empty()) out += ", ";
            out += trimSpaces(offers.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

// The socket under a WebSocket: the first response head written through it is the handshake's, which goes
// out as handshakeHead makes it. Everything after goes straight through, frame by frame, except that a text
// frame marked beforehand goes out with its RSV1 bit set: Beast would compress each message once per
// connection, so a message compressed once for every connection is handed to it as an uncompressed frame
// whose header this layer marks as compressed.
class HandshakeSocket {
public:
    using executor_type = tcp::socket::executor_type;
    using next_layer_type = tcp::socket;

    explicit HandshakeSocket(tcp::socket socket) : socket_(std::move(socket)) {}
    executor_type get_executor() noexcept { return socket_.get_executor(); }
    tcp::socket& next_layer() { return socket_; }
    const tcp::socket& next_layer() const { return socket_; }

    // Bytes that came behind the upgrade request in the same read: the first frames of a client that did not
    // wait for the 101. They are read before anything more from the socket.
    void preload(std::string bytes) { pending_ = std::move(bytes); }

    // The Sec-WebSocket-Extensions value of the 101 sent; empty when none was negotiated.
    const std::string& extensions() const { return extensions_; }
    // The next text frame written is a compressed message's.
    void markNextTextCompressed() { markNext_ = true; }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        if (pending_.empty()) return socket_.async_read_some(buffers, std::forward<Handler>(handler));
        const std::size_t n = asio::buffer_copy(buffers, asio::buffer(pending_));
        pending_.erase(0, n);
        asio::post(socket_.get_executor(), [h = std::forward<Handler>(handler), n]() mutable { h(ErrorCode{}, n); });
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (!filtering_) return writeFramed(buffers, std::forward<Handler>(handler));
        const std::size_t n = asio::buffer_size(buffers);
        const std::size_t before = head_.size();
        head_.resize(before + n);
        asio::buffer_copy(asio::buffer(head_.data() + before, n), buffers);
        const std::size_t end = head_.find("\r\n\r\n");
        if (end == std::string::npos) {
            // Taken: it goes out with the rest of the head.
            asio::post(socket_.get_executor(),
                       [h = std::forward<Handler>(handler), n]() mutable { h(ErrorCode{}, n); });
            return;
        }
        filtering_ = false;
        auto out = std::make_shared<const std::string>(handshakeHead(head_, end, extensions_));
        head_ = {};
        asio::async_write(socket_, asio::buffer(*out),
                          [out, h = std::forward<Handler>(handler), n](ErrorCode ec, std::size_t) mutable {
                              h(ec, ec ? 0 : n);
                          });
    }

private:
    // Beast writes one frame with one composed write, its header at the front of the first piece: where no
    // frame is under way, the bytes begin with a header.
    template <class Buffers, class Handler>
    void writeFramed(const Buffers& buffers, Handler&& handler) {
        auto counted = [left = frameLeft_, h = std::forward<Handler>(handler)](ErrorCode ec, std::size_t n) mutable {
            *left -= std::min(*left, n);
            h(ec, n);
        };
        if (*frameLeft_ > 0) return socket_.async_write_some(buffers, std::move(counted));
        std::array<unsigned char, 10> head{};
        const std::size_t got = asio::buffer_copy(asio::buffer(head), buffers);
        std::size_t headSize = 2, payload = head[1] & 0x7F;
        if (payload == 126) {
            headSize = 4;
            payload = (std::size_t(head[2]) << 8) | head[3];
        } else if (payload == 127) {
            headSize = 10;
            payload = 0;
            for (int i = 2; i < 10; ++i) payload = (payload << 8) | head[std::size_t(i)];
        }
        if (got < headSize) return socket_.async_write_some(buffers, std::move(counted));
        *frameLeft_ = headSize + payload;
        if ((head[0] & 0x0F) != 1 || !std::exchange(markNext_, false))
            return socket_.async_write_some(buffers, std::move(counted));
        // The same bytes with RSV1 set in the first.
        firstByte_ = static_cast<unsigned char>(head[0] | 0x40);
        std::vector<asio::const_buffer> marked{asio::buffer(&firstByte_, 1)};
        bool first = true;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            asio::const_buffer piece(*it);
            if (first && piece.size() > 0) {
                piece += 1;
                first = false;
            }
            if (piece.size() > 0) marked.push_back(piece);
        }
        socket_.async_write_some(marked, std::move(counted));
    }

    tcp::socket socket_;
    bool filtering_ = true;
    std::string head_;
    std::string pending_;
    std::string extensions_;
    bool markNext_ = false;
    unsigned char firstByte_ = 0;
    // Bytes of the frame being written still to go; shared with the write in flight.
    std::shared_ptr<std::size_t> frameLeft_ = std::make_shared<std::size_t>(0);
};

template <class Handler>
void async_teardown(beast::role_type role, HandshakeSocket& socket, Handler&& handler) {
    websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

// A file opened for a reply: its head, and its body when it is small, or the descriptor to stream it from.
struct OpenedFile {
    bool found = false;
    bool shortRead = false;  // the file ended before its size: the reply is cut and the connection closed
    std::string response;
    std::shared_ptr<FileDescriptor> fd;
    std::int64_t offset = 0;
    std::int64_t remaining = 0;  // body bytes still to stream after `response`
};

// On a file thread. O_NONBLOCK: opening a FIFO without a writer or a device returns at once; fstat then
// refuses anything that is not a regular file.
OpenedFile openFile(const std::string& path, const std::optional<std::string>& range, const std::string& method) {
    OpenedFile out;
    auto fd = std::make_shared<FileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd->fd < 0 || ::fstat(fd->fd, &st) != 0 || !S_ISREG(st.st_mode)) return out;
    // Reads of a regular file wait for the disk whatever the flag; without it a read never returns EAGAIN.
    const int flags = ::fcntl(fd->fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd->fd, F_SETFL, flags & ~O_NONBLOCK);
    out.found = true;
    const std::int64_t size = st.st_size;
    std::string status = "200 OK";
    std::int64_t start = 0, end = size - 1;
    bool partial = false;
    if (range) {
        if (auto r = ClientConn::parseRange(*range, size)) {
            status = "206 Partial Content";
            partial = true;
            start = r->first;
            end = r->second;
        }
    }
    const std::int64_t length = std::max<std::int64_t>(end - start + 1, 0);
    HTTPResponseHeaders headers{{"Content-Type", ClientConn::contentType(path)},
                                {"Accept-Ranges", "bytes"},
                                {"Content-Length", std::to_string(length)},
                                {"Access-Control-Allow-Origin", "*"},
                                {"Cache-Control", "no-cache"}};
    if (partial)
        headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                  std::to_string(size));
    out.response = ClientConn::httpResponse(status, headers, {});
    if (method == "HEAD" || length < 1) return out;
    if (length <= smallFileBytes) {
        // Head and body in one write.
        const std::size_t headSize = out.response.size();
        out.response.resize(headSize + static_cast<std::size_t>(length));
        const std::int64_t got = readAt(fd->fd, out.response.data() + headSize, static_cast<std::size_t>(length), start);
        if (got < length) {
            out.response.resize(headSize + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
            out.shortRead = true;
        }
        return out;
    }
    out.offset = start;
    out.remaining = length;
    out.fd = std::move(fd);
    return out;
}

// A deadline on one timer, armed once and moved on lazily: moving it later costs nothing, and a timer that
// fires before the deadline is armed again for what is left; only an earlier deadline re-arms it at once. A
// busy connection sets its deadlines for every request and write without touching the timer each time.
class Deadline {
public:
    Deadline(net::NetTimers& timers, const net::Strand& strand) : timers_(timers), timer_(timers.make(strand)) {}
    // `expired` runs on the strand once a set deadline has passed, while `owner` (which holds this) lives.
    void bind(std::weak_ptr<void> owner, std::function<void()> expired) {
        owner_ = std::move(owner);
        expired_ = std::move(expired);
    }
    void setIn(double seconds) { setAt(timers_.now() + seconds); }
    void setAt(double at) {
        at_ = at;
        if (!armed_ || at < due_) arm(at - timers_.now());
    }
    // Nothing is due; the timer, when it fires, finds nothing to do.
    void clear() { at_.reset(); }
    void cancel() {
        at_.reset();
        armed_ = false;
        timer_->cancel();
    }

private:
    void arm(double seconds) {
        armed_ = true;
        due_ = timers_.now() + seconds;
        timer_->arm(std::max(seconds, 0.0), [this, owner = owner_] {
            const auto alive = owner.lock();
            if (!alive) return;
            armed_ = false;
            if (!at_) return;
            const double left = *at_ - timers_.now();
            if (left > 0) return arm(left);
            at_.reset();
            expired_();
        });
    }

    net::NetTimers& timers_;
    std::unique_ptr<net::NetTimer> timer_;
    std::weak_ptr<void> owner_;
    std::function<void()> expired_;
    std::optional<double> at_;
    bool armed_ = false;
    double due_ = 0;  // when the armed timer fires
};

}  // namespace

struct ClientConn::Io {
    using HeadParser = http::request_parser<http::empty_body>;
    using BodyParser = http::request_parser<http::string_body>;
    using SinkParser = http::request_parser<http::buffer_body>;
    using WebSocket = websocket::stream<HandshakeSocket>;

    struct Outgoing {
        std::shared_ptr<const std::string> bytes;
        std::function<void()> done;  // after a successful write
        bool frame = false;          // a WebSocket text message rather than raw bytes
        MessageKind kind = MessageKind::event;
        std::shared_ptr<const WireBytes> pieces{};     // instead of `bytes`
        std::shared_ptr<const WireMessage> message{};  // instead of both: a frame, compressed where negotiated
        std::size_t size() const {
            return bytes ? bytes->size() : pieces ? pieces->size : message ? message->text->size : 0;
        }
    };

    ClientConn& owner;
    tcp::socket socket;
    std::optional<WebSocket> ws;
    std::weak_ptr<ClientConnDelegate> delegate;
    net::Strand strand;
    net::NetTimers& timers;
    ConnLimits limits;

    beast::flat_buffer buffer;  // received bytes not yet consumed
    std::optional<HeadParser> head;
    std::optional<BodyParser> body;
    std::optional<SinkParser> sinkParser;
    std::shared_ptr<HTTPBodySink> sink;
    std::shared_ptr<std::string> sinkPiece;  // shared with the sink until its write is done
    std::shared_ptr<std::string> sinkSpare;  // the other of the two pieces
    bool sinkWriting = false;
    bool sinkReading = false;
    std::optional<std::size_t> sinkReady;  // bytes of sinkPiece read while the piece before is still written
    double lastSinkActivity = 0;

    Deadline requestDeadline;                     // the request must complete in time
    std::optional<double> idleStart;              // waiting for the first byte of the next request
    Deadline idleDeadline;                        // that wait must end in time
    PeerAddress peer;
    std::uint64_t serial = 0;
    std::unique_ptr<net::NetTimer> sinkTimer;     // a streamed body must keep coming
    std::unique_ptr<net::NetTimer> lingerTimer;   // after a closing reply

    std::deque<Outgoing> writes;
    std::size_t queuedBytes = 0;  // of `writes`
    bool writing = false;         // the front of `writes` is being written
    double writeStarted = 0;      // when the write in flight began; 0 when none
    bool overflowed = false;      // more was queued than the limits allow: closing
    Deadline stallDeadline;  // a client must take what is written
    bool awaitingReply = false;  // a request was handed on; the next one waits for its reply
    bool keepAlive = true;       // the client did not ask to close after this request
    bool headOnly = false;       // the request is a HEAD: its reply goes without its body
    bool continueWanted = false;  // the client waits for "100 Continue" before sending its body
    bool upgrading = false;  // the 101 is on its way: messages queue behind it
    bool upgraded = false;
    bool deflates = false;  // shared compressed messages may be sent (set when the 101 has gone)
    bool pinging = false;
    bool closing = false;  // a closing reply was sent; input is discarded
    bool closed = false;
    bool goingAway = false;  // the close frame is sent or on its way: nothing more is written
    bool finished = false;

    std::shared_ptr<FileDescriptor> file;  // shared with a read in flight on a file thread
    std::int64_t fileOffset = 0;
    std::int64_t fileRemaining = 0;
    std::shared_ptr<std::string> filePiece;

    http::request<http::string_body> upgradeRequest;
    beast::flat_buffer wsBuffer;
    std::string discard;

    Io(ClientConn& o, tcp::socket s, std::weak_ptr<ClientConnDelegate> d, net::Strand st, net::NetTimers& t,
       ConnLimits l)
        : owner(o), socket(std::move(s)), delegate(std::move(d)), strand(std::move(st)), timers(t), limits(l),
          requestDeadline(t, strand), idleDeadline(t, strand), stallDeadline(t, strand) {
        sinkTimer = timers.make(strand);
        lingerTimer = timers.make(strand);
    }

    // Once the connection is owned: the deadlines close it.
    void bindDeadlines() {
        std::weak_ptr<ClientConn> weak = self();
        auto close = [weak] {
            if (auto c = weak.lock()) c->io_->closeNow();
        };
        requestDeadline.bind(weak, close);
        idleDeadline.bind(weak, close);
        stallDeadline.bind(weak, [weak] {
            auto c = weak.lock();
            if (c && c->io_->writeStarted != 0) c->io_->closeNow();
        });
    }

    std::shared_ptr<ClientConn> self() { return owner.shared_from_this(); }
    tcp::socket& lowest() { return ws ? ws->next_layer().next_layer() : socket; }

    template <class F>
    void onStrand(F&& f) {
        asio::dispatch(strand, [self = self(), f = std::forward<F>(f)]() mutable { f(); });
    }

    // --- reading requests ---

    // Waits for the next request's first byte (idleSeconds at most), then reads its head (headSeconds at
    // most). Bytes already buffered (a pipelined request) start the head at once.
    void readHead() {
        if (closed || closing || upgraded) return;
        head.emplace();
        head->header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
        head->body_limit(boost::none);  // the body's own limit is applied once its disposition is known
        if (buffer.size() > 0) return readHeadBytes();
        idleStart = timers.now();
        idleDeadline.setAt(*idleStart + limits.idleSeconds);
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

    void readHeadBytes() {
        requestStarted = timers.now();
        requestDeadline.setIn(std::min(limits.headSeconds, limits.requestSeconds));
        http::async_read_header(socket, buffer, *head, [self = self()](ErrorCode ec, std::size_t) {
            self->io_->onHead(ec);
        });
    }

    void stopRequestWatchdog() { requestDeadline.clear(); }
    double requestStarted = 0;  // when the current request's first byte came

    void onHead(ErrorCode ec) {
        if (closed) return;
        if (closing) return discardInput(ec);
        if (ec) return closeNow();  // the peer closed, a malformed or oversized head, a read error

        HTTPRequest request;
        const auto& message = head->get();
        request.method = std::string(message.method_string());
        request.path = std::string(message.target());
        bool utf8 = isUtf8(request.path);
        for (const auto& field : message) {
            const auto value = trimSpaces(field.value());
            utf8 = utf8 && isUtf8(value);
            request.headers.insert_or_assign(lowered(field.name_string()), std::string(value));
        }
        if (!utf8) return closeNow();
        keepAlive = head->keep_alive();
        headOnly = request.method == "HEAD";
        const std::string* expect = request.header("expect");
        continueWanted = message.version() >= 11 && expect && lowered(*expect) == "100-continue";

        std::int64_t contentLength = 0;
        if (auto n = head->content_length())
            contentLength = *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                ? std::numeric_limits<std::int64_t>::max()
                                : static_cast<std::int64_t>(*n);

        auto d = delegate.lock();
        if (!d) return closeNow();
        const BodyDisposition disposition = d->disposition(request, contentLength, self());
        if (closed) return;
        switch (disposition.kind) {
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
        if (head->content_length() && *head->content_length() > limits.maxBodyBytes) return closeNow();
        body.emplace(std::move(*head));
        head.reset();
        body->body_limit(limits.maxBodyBytes);  // also bounds a chunked body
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
    void sendContinue() {
        if (!std::exchange(continueWanted, false)) return;
        enqueue({std::make_shared<const std::string>("HTTP/1.1 100 Continue\r\n\r\n"), nullptr, false});
    }

    void onRequest(HTTPRequest request) {
        stopRequestWatchdog();
        request.body = std::move(body->get().body());
        auto d = delegate.lock();
        if (!d) return closeNow();
        const std::string* upgrade = request.header("upgrade");
        if (upgrade && lowered(*upgrade) == "websocket" && request.header("sec-websocket-key")) {
            if (!d->authorizeUpgrade(request.path, request.headers)) {
                awaitingReply = true;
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
    void replyDone() {
        if (!awaitingReply) return;
        if (!keepAlive) return linger();  // "Connection: close", or HTTP/1.0 without keep-alive
        awaitingReply = false;
        readHead();
    }

    // --- streamed bodies ---

    // The delegate's later verdict on a request it took as `handled`.
    void streamBodyLater(std::shared_ptr<HTTPBodySink> s) {
        if (closed || closing || goingAway || !awaitingReply || !head) {
            if (s) s->cancel();
            return;
        }
        awaitingReply = false;
        sendContinue();
        startSink(std::move(s));
    }

    void startSink(std::shared_ptr<HTTPBodySink> s) {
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

    void armSinkWatchdog() {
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

    void readSinkPiece() {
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
    void writeSinkPiece(std::size_t n) {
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

    void sinkWritten(bool ok) {
        sinkWriting = false;
        if (!ok) return closeNow();
        if (sinkReady) {
            const std::size_t n = *sinkReady;
            sinkReady.reset();
            return writeSinkPiece(n);
        }
        readSinkPiece();
    }

    void finishSink() {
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

    // --- writing ---

    void enqueue(Outgoing out) {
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

    void writeNext() {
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

    // asio's own condition hands the kernel at most 64 KiB per call: a 182 KB state took four calls where
    // the socket's buffer takes it in one or two.
    static std::size_t largeWrites(ErrorCode ec, std::size_t) { return ec ? 0 : std::size_t(1) << 20; }

    static std::vector<asio::const_buffer> gather(const WireBytes& bytes) {
        std::vector<asio::const_buffer> out;
        out.reserve(bytes.pieces.size());
        for (auto piece : bytes.pieces) out.emplace_back(piece.data(), piece.size());
        return out;
    }

    // A reply to a HEAD is its head alone, whoever made it.
    std::shared_ptr<const std::string> headOf(std::shared_ptr<const std::string> bytes) const {
        if (!headOnly) return bytes;
        const std::size_t end = bytes->find("\r\n\r\n");
        if (end == std::string::npos || end + 4 == bytes->size()) return bytes;
        return std::make_shared<const std::string>(bytes->substr(0, end + 4));
    }

    void writeReply(std::string bytes, std::function<void()> done) {
        writeReply(std::make_shared<const std::string>(std::move(bytes)), std::move(done));
    }
    void writeReply(std::shared_ptr<const std::string> bytes, std::function<void()> done) {
        if (upgraded || ws) return;  // a stray reply after the upgrade request
        enqueue({headOf(std::move(bytes)), std::move(done), false});
    }
    void writeReply(std::shared_ptr<const WireBytes> bytes, std::function<void()> done) {
        if (upgraded || ws) return;
        if (headOnly) return writeReply(bytes->joined(), std::move(done));
        Outgoing out;
        out.pieces = std::move(bytes);
        out.done = std::move(done);
        enqueue(std::move(out));
    }

    // --- files ---

    // Opening and reading run on the file threads: a FIFO, a device or a hung network share at a clip's path
    // would otherwise hold every connection of the network thread. Nothing touches the file here.
    void serveFile(std::string path, std::optional<std::string> range, std::string method,
                   std::optional<std::string> notFoundReply) {
        if (upgraded || ws) return;
        fileReaders().submit([weak = std::weak_ptr<ClientConn>(self()), post = net::StrandPost(strand),
                              path = std::move(path), range = std::move(range), method = std::move(method),
                              notFoundReply = std::move(notFoundReply)]() mutable {
            auto opened = std::make_shared<OpenedFile>(openFile(path, range, method));
            if (!opened->found && notFoundReply) opened->response = std::move(*notFoundReply);
            post([weak, opened] {
                auto c = weak.lock();
                if (c && !c->io_->closed) c->io_->fileOpened(std::move(*opened));
            });
        });
    }

    void fileOpened(OpenedFile opened) {
        if (!opened.found) {
            if (opened.response.empty()) return notFound();
            return writeReply(std::move(opened.response), [this] { replyDone(); });
        }
        if (opened.shortRead) return writeReply(std::move(opened.response), [this] { closeNow(); });
        if (opened.remaining < 1) return writeReply(std::move(opened.response), [this] { replyDone(); });
        file = std::move(opened.fd);
        fileOffset = opened.offset;
        fileRemaining = opened.remaining;
        writeReply(std::move(opened.response), [this] { streamFilePiece(); });
    }

    void streamFilePiece() {
        if (fileRemaining < 1) {
            file.reset();
            return replyDone();
        }
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(fileRemaining, limits.chunkSize));
        if (!filePiece || filePiece.use_count() > 1) filePiece = std::make_shared<std::string>();
        fileReaders().submit([weak = std::weak_ptr<ClientConn>(self()), post = net::StrandPost(strand), fd = file,
                              piece = filePiece,
                              want, offset = fileOffset] {
            piece->resize(want);
            const std::int64_t got = readAt(fd->fd, piece->data(), want, offset);
            post([weak, got] {
                auto c = weak.lock();
                if (c && !c->io_->closed) c->io_->filePieceRead(got);
            });
        });
    }

    void filePieceRead(std::int64_t got) {
        if (!file) return;
        if (got <= 0) {
            // The reply is already shorter than its Content-Length: the next one would be read as its rest.
            file.reset();
            return closeNow();
        }
        filePiece->resize(static_cast<std::size_t>(got));
        fileOffset += got;
        fileRemaining -= got;
        enqueue({filePiece, [this] { streamFilePiece(); }, false});
    }

    void notFound() {
        writeReply(ClientConn::httpResponse("404 Not Found",
                                            {{"Content-Length", "0"}, {"Access-Control-Allow-Origin", "*"}}, {}),
                   [this] { replyDone(); });
    }

    // --- closing ---

    void sendClosing(std::string bytes) {
        if (ws) return;
        enqueue({headOf(std::make_shared<const std::string>(std::move(bytes))), [this] { linger(); }, false});
    }

    void linger() {
        if (closed || closing) return;
        closing = true;
        stopRequestWatchdog();
        std::weak_ptr<ClientConn> weak = self();
        lingerTimer->arm(limits.lingerSeconds, [weak] {
            if (auto c = weak.lock()) c->io_->closeNow();
        });
        ErrorCode ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        // Without a reply awaited a read is pending; it goes on discarding when it completes.
        if (awaitingReply) discardInput({});
    }

    void discardInput(ErrorCode ec) {
        if (closed) return;
        if (ec) return closeNow();
        buffer.consume(buffer.size());
        discard.resize(16 * 1024);
        socket.async_read_some(asio::buffer(discard), [self = self()](ErrorCode e, std::size_t) {
            self->io_->discardInput(e);
        });
    }

    void closeNow() {
        if (closed) return;
        closed = true;
        ErrorCode ignored;
        lowest().close(ignored);
        file.reset();
        finish();
    }

    // The end of the connection; harmless when run again.
    void finish() {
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
        if (auto s = std::move(sink)) {
            sink.reset();
            s->cancel();
        }
        if (auto d = delegate.lock()) d->remove(owner);
    }

    // --- WebSocket ---

    void acceptWebSocket(http::request<http::string_body> request) {
        body.reset();
        ws.emplace(std::move(socket));
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = std::chrono::seconds(5);  // also bounds the closing handshake
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws->set_option(timeout);
        ws->read_message_max(limits.maxMessageBytes);
        ws->auto_fragment(false);
        ws->text(true);
        // Negotiated so that clients may compress and read compressed messages; Beast itself compresses
        // nothing (that would cost a compression per connection): the servers' large messages come
        // compressed once for all (WireMessage), the rest goes as text.
        websocket::permessage_deflate deflate;
        deflate.server_enable = true;
        deflate.server_no_context_takeover = true;
        ws->set_option(deflate);
        ws->compress(false);
        std::weak_ptr<ClientConn> weak = self();
        ws->control_callback([weak](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::pong) return;
            if (auto c = weak.lock()) c->isAlive = true;
        });
        // A client may send its first frames right behind the upgrade request: they are read after the 101.
        ws->next_layer().preload(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        upgradeRequest = std::move(request);
        // A "100 Continue" before the 101 tells the client nothing.
        upgradeRequest.erase(http::field::expect);
        std::string offers;
        for (const auto& line : boost::make_iterator_range(upgradeRequest.equal_range(http::field::sec_websocket_extensions)))
            offers += (offers.empty() ? "" : ", ") + std::string(line.value());
        if (!offers.empty()) {
            const std::string kept = withoutNarrowWindowOffers(offers);
            if (kept.empty()) upgradeRequest.erase(http::field::sec_websocket_extensions);
            else upgradeRequest.set(http::field::sec_websocket_extensions, kept);
        }
        upgrading = true;
        ws->async_accept(upgradeRequest, [self = self()](ErrorCode ec) {
            auto& io = *self->io_;
            if (io.closed) return;
            if (ec) return io.closeNow();
            io.upgraded = true;
            io.deflates = sharedDeflateFits(io.ws->next_layer().extensions());
            self->isAlive = true;
            if (!io.writing) io.writeNext();
            if (auto d = io.delegate.lock()) d->upgraded(self);
            io.readMessage();
        });
    }

    void readMessage() {
        if (closed) return;
        ws->async_read(wsBuffer, [self = self()](ErrorCode ec, std::size_t) {
            auto& io = *self->io_;
            if (io.closed) return;
            if (ec) return io.closeNow();  // a close frame (answered), an oversized message, an error
            const auto data = io.wsBuffer.cdata();
            const std::string_view message(static_cast<const char*>(data.data()), data.size());
            if (auto d = io.delegate.lock()) d->handleFrame(message, self);
            io.wsBuffer.consume(io.wsBuffer.size());
            io.readMessage();
        });
    }

    // A stopping server: an upgraded connection gets a close frame (1001, going away) after the message
    // being written, and closes when the client answers it or the closing handshake times out (5 s).
    // Anything else closes at once.
    void goAway() {
        if (closed || goingAway) return;
        if (!upgraded) return closeNow();
        goingAway = true;
        ws->async_close(websocket::close_reason(websocket::close_code::going_away), [self = self()](ErrorCode) {
            self->io_->closeNow();
        });
    }

    void ping() {
        if (pinging || goingAway) return;
        pinging = true;
        ws->async_ping({}, [self = self()](ErrorCode ec) {
            auto& io = *self->io_;
            io.pinging = false;
            if (ec) io.closeNow();
        });
    }
};

void ClientConnDelegate::upgradeRefused(const HTTPRequest&, const std::shared_ptr<ClientConn>& conn) {
    conn->refuseUpgrade();
}

std::shared_ptr<ClientConn> ClientConn::create(tcp::socket socket, std::weak_ptr<ClientConnDelegate> delegate,
                                               net::Strand strand, net::NetTimers& timers, ConnLimits limits) {
    std::shared_ptr<ClientConn> conn(new ClientConn());
    PeerAddress peer = PeerAddress::of(socket);
    conn->io_ = std::make_unique<Io>(*conn, std::move(socket), std::move(delegate), std::move(strand), timers, limits);
    conn->io_->peer = std::move(peer);
    static std::atomic<std::uint64_t> accepted{0};
    conn->io_->serial = ++accepted;
    conn->io_->bindDeadlines();
    return conn;
}

const PeerAddress& ClientConn::peer() const { return io_->peer; }

std::uint64_t ClientConn::serial() const { return io_->serial; }

std::optional<double> ClientConn::idleSince() const {
    if (io_->closed || io_->closing) return std::nullopt;
    return io_->idleStart;
}

void ClientConn::refuseUpgrade() {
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

bool ClientConn::heartbeat() {
    if (!io_->upgraded || io_->closed) return true;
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

std::string ClientConn::contentType(std::string_view path) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"mov", "video/mp4"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"wav", "audio/wav"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
    };
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    auto it = table.find(lowered(name.substr(dot + 1)));
    return it == table.end() ? "application/octet-stream" : it->second;
}

std::optional<std::pair<std::int64_t, std::int64_t>> ClientConn::parseRange(std::string_view value,
                                                                            std::int64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (value.substr(0, prefix.size()) != prefix) return std::nullopt;
    const auto rest = value.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = trimSpaces(rest.substr(0, dash));
    const auto second = trimSpaces(rest.substr(dash + 1));
    if (first.empty() && second.empty()) return std::nullopt;
    if (first.empty()) {
        const auto n = parseDecimal(second);
        if (!n || *n <= 0 || size <= 0) return std::nullopt;
        return std::make_pair(std::max<std::int64_t>(size - *n, 0), size - 1);
    }
    const auto start = parseDecimal(first);
    if (!start || *start >= size) return std::nullopt;
    std::int64_t end = size - 1;
    if (auto last = parseDecimal(second)) end = std::min(*last, size - 1);
    if (end < *start) return std::nullopt;
    return std::make_pair(*start, end);
}

void onFileThread(std::function<void()> job) { fileReaders().submit(std::move(job)); }

}  // namespace ombry
