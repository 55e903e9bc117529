#pragma once
// The state of one connection (ClientConn::Io), shared by the files that hold its parts: reading requests
// and closing (HTTPConnection.cpp), streamed bodies (HTTPBodyStream.cpp), the write queue
// (HTTPWriteQueue.cpp), files (FileReplies.cpp) and the WebSocket (WebSocketConnection.cpp).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "Engine/Servers/Deadline.hpp"
#include "Engine/Servers/FileReplies.hpp"
#include "Engine/Servers/HTTPConnection.hpp"
#include "Engine/Servers/HandshakeSocket.hpp"
#include "Engine/Servers/WireBytes.hpp"

namespace ombry {

namespace http = boost::beast::http;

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
    void bindDeadlines();

    std::shared_ptr<ClientConn> self() { return owner.shared_from_this(); }
    tcp::socket& lowest() { return ws ? ws->next_layer().next_layer() : socket; }

    template <class F>
    void onStrand(F&& f) {
        asio::dispatch(strand, [self = self(), f = std::forward<F>(f)]() mutable { f(); });
    }

    // --- reading requests ---

    // Waits for the next request's first byte (idleSeconds at most), then reads its head (headSeconds at
    // most). Bytes already buffered (a pipelined request) start the head at once.
    void readHead();
    void readHeadBytes();

    void stopRequestWatchdog() { requestDeadline.clear(); }
    double requestStarted = 0;  // when the current request's first byte came
    bool requested = false;     // a first byte of a request came
    void onHead(ErrorCode ec);

    // A client that waits for leave to send its body gets it once the head is accepted (a refusal is the
    // final status instead, sent by the delegate).
    void sendContinue();
    void onRequest(HTTPRequest request);

    // The reply to the current request has been written: read the next one.
    void replyDone();

    // --- streamed bodies ---

    // The delegate's later verdict on a request it took as `handled`.
    void streamBodyLater(std::shared_ptr<HTTPBodySink> s);
    void startSink(std::shared_ptr<HTTPBodySink> s);
    void armSinkWatchdog();
    void readSinkPiece();

    // One piece is written while the next is read, and no third is read before the first is stored: an upload
    // to a slow disk holds two pieces at most, and a fast disk is not kept waiting for the network. A sink
    // that answers within the call goes on at once; a later answer, from the thread that wrote, comes back
    // through the strand to a connection that may have closed meanwhile.
    void writeSinkPiece(std::size_t n);
    void sinkWritten(bool ok);
    void finishSink();

    // --- writing ---
    void enqueue(Outgoing out);
    void writeNext();

    // asio's own condition hands the kernel at most 64 KiB per call: a 182 KB state took four calls where
    // the socket's buffer takes it in one or two.
    static std::size_t largeWrites(ErrorCode ec, std::size_t) { return ec ? 0 : std::size_t(1) << 20; }
    static std::vector<asio::const_buffer> gather(const WireBytes& bytes);

    // A reply to a HEAD is its head alone, whoever made it.
    std::shared_ptr<const std::string> headOf(std::shared_ptr<const std::string> bytes) const;
    void writeReply(std::string bytes, std::function<void()> done);
    void writeReply(std::shared_ptr<const std::string> bytes, std::function<void()> done);
    void writeReply(std::shared_ptr<const WireBytes> bytes, std::function<void()> done);

    // --- files ---

    // Opening and reading run on the file threads: a FIFO, a device or a hung network share at a clip's path
    // would otherwise hold every connection of the network thread. Nothing touches the file here.
    void serveFile(std::string path, std::optional<std::string> range, std::string method,
                   std::optional<std::string> notFoundReply);
    void fileOpened(OpenedFile opened);
    void streamFilePiece();
    void filePieceRead(std::int64_t got);
    void notFound();

    // --- closing ---
    void sendClosing(std::string bytes);
    void linger();
    void discardInput(ErrorCode ec);
    void closeNow();

    // The end of the connection; harmless when run again.
    void finish();

    // --- WebSocket ---
    void acceptWebSocket(http::request<http::string_body> request);
    void readMessage();

    // A stopping server: an upgraded connection gets a close frame (1001, going away) after the message
    // being written, and closes when the client answers it or the closing handshake times out (5 s).
    // Anything else closes at once.
    void goAway();
    void ping();
};

}  // namespace ombry
