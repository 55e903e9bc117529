#include "Engine/Servers/ConnectionPolicy.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "Engine/Servers/HTTPConnection.hpp"

namespace ombry {

namespace asio = boost::asio;

PeerAddress PeerAddress::of(const asio::ip::address& given) {
    auto address = given;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    PeerAddress out;
    out.key = address.to_string();
    out.loopback = address.is_loopback();
    if (address.is_v4()) {
        out.guessKey = out.key;
    } else {
        auto bytes = address.to_v6().to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        out.guessKey = asio::ip::address_v6(bytes).to_string() + "/64";
    }
    return out;
}

PeerAddress PeerAddress::of(const net::tcp::socket& socket) {
    net::ErrorCode ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return {"?", "?", false};
    return of(endpoint.address());
}

namespace {

// The order in which connections give way, smallest first: a wrong password waiting for its answer, then
// unproven before proven, idle between requests before busy; the longest idle, the oldest unproven busy one
// (a head trickled in, or a connection that has sent nothing yet), the newest proven busy one (a page that
// has been there longest stays). A newcomer whose request is still on its way (a phone behind the address
// of a guesser or of a slow head) thus goes last of its device's, not first.
std::tuple<bool, bool, bool, double, double> givingOrder(const ClientConn& conn) {
    const double serial = static_cast<double>(conn.serial());
    const auto idle = conn.requested() ? conn.idleSince() : std::nullopt;
    if (conn.guessing) return {false, false, false, serial, 0};
    if (idle) return {true, conn.proven, false, *idle, serial};
    return {true, conn.proven, true, conn.proven ? -serial : serial, 0};
}

}  // namespace

const ClientConn* ConnTable::givesWay(const PeerAddress& peer) const {
    const auto mine = byPeer_.find(peer.key);
    const std::size_t own = mine == byPeer_.end() ? 0 : mine->second.size();
    std::size_t most = 0;
    for (const auto& [key, held] : byPeer_) most = std::max(most, held.size());

    const bool full = conns_.size() >= maxConnectionsPerServer;
    const bool atCap = !peer.loopback && own >= maxConnectionsPerPeer;
    if (!full && !atCap) return nullptr;
    // A newcomer from a peer holding at least two fewer than the biggest holder, or nothing: that holder
    // gives one up, whatever it is. One fewer is as good as the biggest: else two peers that reconnect what
    // they lose would take a slot from each other for ever. A peer at its cap takes only its own.
    const bool fromBiggest = !full || atCap || (own > 0 && own + 1 >= most);
    const ClientConn* best = nullptr;
    auto consider = [&](const std::vector<const ClientConn*>& held) {
        for (const ClientConn* conn : held) {
            // Its own connections give way only when idle or unproven: a device's busy proven ones stay.
            if (fromBiggest && conn->proven && !conn->idleSince()) continue;
            if (!best || givingOrder(*conn) < givingOrder(*best)) best = conn;
        }
    };
    if (fromBiggest) {
        if (mine != byPeer_.end()) consider(mine->second);
    } else {
        for (const auto& [key, held] : byPeer_)
            if (held.size() == most) consider(held);
    }
    return best;
}

void ConnTable::insert(std::shared_ptr<ClientConn> conn) {
    byPeer_[conn->peer().key].push_back(conn.get());
    const ClientConn* key = conn.get();
    conns_.emplace(key, std::move(conn));
}

void ConnTable::erase(const ClientConn& conn) {
    if (!conns_.erase(&conn)) return;
    const auto held = byPeer_.find(conn.peer().key);
    if (held == byPeer_.end()) return;
    std::erase(held->second, &conn);
    if (held->second.empty()) byPeer_.erase(held);
}

void ConnTable::adopt(net::tcp::socket socket, bool accepting, std::weak_ptr<ClientConnDelegate> delegate,
                      const net::Strand& strand, net::NetTimers& timers, const ConnLimits& limits) {
    net::ErrorCode ignored;
    if (!accepting) {
        socket.close(ignored);
        return;
    }
    socket.set_option(net::tcp::no_delay(true), ignored);
    auto conn = ClientConn::create(std::move(socket), std::move(delegate), strand, timers, limits);
    const bool full = conns_.size() >= maxConnectionsPerServer;
    const auto mine = byPeer_.find(conn->peer().key);
    const std::size_t own = mine == byPeer_.end() ? 0 : mine->second.size();
    if (full || (!conn->peer().loopback && own >= maxConnectionsPerPeer)) {
        const ClientConn* giving = givesWay(conn->peer());
        if (!giving) {
            conn->detach();
            conn->close();
            return;
        }
        // Out of the table at once: its slot is the newcomer's, whatever its close still does.
        auto gone = conns_.at(giving);
        erase(*gone);
        gone->close();
    }
    insert(conn);
    conn->start();
}

void ConnTable::heartbeat() {
    std::vector<std::shared_ptr<ClientConn>> copy;
    for (const auto& [key, conn] : conns_) copy.push_back(conn);
    for (auto& conn : copy) conn->heartbeat();
}

void ConnTable::closeAll(std::shared_ptr<net::tcp::acceptor>& listener) {
    if (listener) {
        net::ErrorCode ignored;
        listener->close(ignored);
        listener.reset();
    }
    // Each close may call back into the table (remove): close from a copy.
    auto closing = std::move(conns_);
    conns_.clear();
    byPeer_.clear();
    for (auto& [key, conn] : closing) {
        conn->detach();
        conn->goAway();
    }
}

void acceptLoop(std::shared_ptr<net::tcp::acceptor> acceptor, std::function<void(net::tcp::socket)> adopt) {
    auto executor = acceptor->get_executor();
    acceptor->async_accept(executor, [acceptor, adopt = std::move(adopt)](net::ErrorCode ec, net::tcp::socket socket) mutable {
        if (!acceptor->is_open() || ec == asio::error::operation_aborted) return;
        if (!ec) {
            adopt(std::move(socket));
            return acceptLoop(std::move(acceptor), std::move(adopt));
        }
        // Out of descriptors or a similar passing failure: try again shortly instead of spinning.
        auto pause = std::make_shared<asio::steady_timer>(acceptor->get_executor(), std::chrono::milliseconds(50));
        pause->async_wait([pause, acceptor, adopt = std::move(adopt)](net::ErrorCode) mutable {
            if (acceptor->is_open()) acceptLoop(std::move(acceptor), std::move(adopt));
        });
    });
}

}  // namespace ombry
