#pragma once
// The socket layer under a connection's WebSocket: the handshake's head as it goes out, and the shared
// compressed messages marked as compressed.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include "Platform/NetLoop.hpp"

namespace ombry {

// The head of Beast's handshake response as it goes out: a 101 as the exact text of three headers (Beast
// adds its "Server" after any decorator), and a fourth when an extension was negotiated; a refusal without
// its "Server" line. `end` is where the blank line begins. The negotiated extensions go to `extensions`.
std::string handshakeHead(const std::string& bytes, std::size_t end, std::string& extensions);

// Whether the negotiated extensions let this server send the shared compressed messages: permessage-deflate
// with the full window they were compressed in (Beast names server_max_window_bits only below 15; a client
// that asked for a smaller window gets text).
bool sharedDeflateFits(std::string_view extensions);

// The extension offers of an upgrade request without those this server cannot answer: permessage-deflate
// with server_max_window_bits=8, which zlib cannot produce (Beast would answer 9, a window larger than the
// client allows). Such an offer is declined; the client's other offers stay, in order.
std::string withoutNarrowWindowOffers(std::string_view offers);

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using net::ErrorCode;
using net::tcp;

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

}  // namespace ombry
