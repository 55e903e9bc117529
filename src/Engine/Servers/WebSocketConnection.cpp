// A connection after its upgrade: the handshake, messages read and handed to the delegate, pings and the
// closing handshake.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/range/iterator_range.hpp>

#include "Engine/Servers/ClientConnIo.hpp"
#include "Engine/Servers/HTTPText.hpp"

namespace ombry {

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

bool sharedDeflateFits(std::string_view extensions) {
    const std::string params = lowered(extensions);
    return params.rfind("permessage-deflate", 0) == 0 && params.find("server_max_window_bits") == std::string::npos;
}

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
void ClientConn::Io::acceptWebSocket(http::request<http::string_body> request) {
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

void ClientConn::Io::readMessage() {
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
void ClientConn::Io::goAway() {
    if (closed || goingAway) return;
    if (!upgraded) return closeNow();
    goingAway = true;
    ws->async_close(websocket::close_reason(websocket::close_code::going_away), [self = self()](ErrorCode) {
        self->io_->closeNow();
    });
}

void ClientConn::Io::ping() {
    if (pinging || goingAway) return;
    pinging = true;
    ws->async_ping({}, [self = self()](ErrorCode ec) {
        auto& io = *self->io_;
        io.pinging = false;
        if (ec) io.closeNow();
    });
}
}  // namespace ombry
