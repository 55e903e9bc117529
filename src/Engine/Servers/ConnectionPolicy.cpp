#include "Engine/Servers/ConnectionPolicy.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "Engine/Servers/HTTPConnection.hpp"
#include "Platform/Log.hpp"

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
        out.guessKey = out.deviceKey = out.key;
    } else {
        const auto v6 = address.to_v6();
        auto bytes = v6.to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        // A link-local /64 is every link's: its zone tells them apart.
        const auto zone = v6.is_link_local() ? v6.scope_id() : 0;
        out.guessKey = asio::ip::address_v6(bytes, zone).to_string() + "/64";
        out.deviceKey = v6.is_link_local() ? out.key : out.guessKey;
    }
    return out;
}

PeerAddress PeerAddress::of(const net::tcp::socket& socket) {
    net::ErrorCode ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return {"?", "?", "?", false};
    return of(endpoint.address());
}

ServerPlaces placesFor(std::uint64_t openFiles) {
    ServerPlaces full;
    // Two servers, each with its network and its loopback places, each place two descriptors.
    const std::uint64_t spare = openFiles > filesKeptForTheApplication ? openFiles - filesKeptForTheApplication : 0;
    const std::size_t each = static_cast<std::size_t>(std::min<std::uint64_t>(spare / 8, full.network));
    // Never fewer than a network place per connection the proven ones leave to those that have shown nothing.
    const std::size_t floor = 2 * (maxConnectionsPerServer - maxProvenConnections);
    return {std::max(each, floor), std::max(each, floor)};
}

ServerPlaces placesForThisProcess() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return {};
    return placesFor(files.rlim_cur);
}

void ConnTable::fitOpenFiles(const std::string& server) {
    // What the full places need, as far as the hard limit allows (the application raises it at its start;
    // a program that embeds the servers may not have).
    rlimit files{};
    const std::uint64_t needed = filesKeptForTheApplication + 8 * maxConnectionsPerServer;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed &&
        files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, needed);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    places_ = placesForThisProcess();
    if (places_ == ServerPlaces{}) return;
    ::getrlimit(RLIMIT_NOFILE, &files);
    logLine(LogLevel::notice, "NET",
            "Open files are limited to " + std::to_string(files.rlim_cur) + " and could not be raised: the " +
                server + " admits " + std::to_string(places_.network) + " connections from the network and " +
                std::to_string(places_.loopback) + " from this computer instead of " +
                std::to_string(maxConnectionsPerServer) + " each",
            false);
}

void DevicePlaces::take(double now) {
    if (held_ < places_.size() && now - places_[held_].freed > placeMemorySeconds)
        places_.resize(held_);  // forgotten, and every place above it, let go earlier
    if (held_ == places_.size()) places_.push_back({now, 0});
    ++held_;
}

void DevicePlaces::release(double now) {
    if (!held_) return;
    places_[--held_].freed = now;
}

void DevicePlaces::forget(double now) {
    while (places_.size() > held_ && now - places_.back().freed > placeMemorySeconds) places_.pop_back();
}

std::size_t seniorCredit(const DevicePlaces& of, const DevicePlaces& against, double now) {
    std::size_t senior = 0;
    for (std::size_t j = 0; j < of.held() && senior < seniorAllowance; ++j)
        if (of.at(j, now) + seniorSeconds <= against.at(j, now)) ++senior;
    return senior;
}

bool givesWayTo(const DevicePlaces& other, const DevicePlaces& newcomer, double now) {
    if (other.held() < 2) return false;  // a device's last place is never taken
    const auto kept = static_cast<long>(other.held() - 1) - static_cast<long>(seniorCredit(other, newcomer, now));
    const auto wanted = static_cast<long>(newcomer.held()) - static_cast<long>(seniorCredit(newcomer, other, now));
    return kept >= wanted;
}

namespace {

// The order in which connections that have shown nothing give way, smallest first: a wrong password waiting
// for its answer; the longest idle between requests; the oldest of those that have sent nothing yet or only
// part of a head, or are WebSockets that have not said hello; the oldest of those whose whole request is
// being answered (a page's file on its way), which an attacker cannot hold without sending whole requests.
// A newcomer whose request is still on its way (a phone behind the address of a guesser or of a slow head)
// thus goes after every older one of its group.
std::tuple<int, double> unprovenOrder(const ClientConn& conn) {
    const double serial = static_cast<double>(conn.serial());
    if (conn.guessing) return {0, serial};
    if (const auto idle = conn.requested() ? conn.idleSince() : std::nullopt) return {1, *idle};
    return {conn.answering() ? 3 : 2, serial};
}

// The order in which a device's connections that have shown they belong give way, smallest first: the longest
// idle between requests; then the newest (a page that has been there longest stays); then the newest of those
// whose whole request is being answered (a command waiting for the main thread, a clip on its way); last a
// display's page, which carries its takes.
std::tuple<int, double> provenOrder(const ClientConn& conn) {
    if (const auto idle = conn.idleSince()) return {0, *idle};
    return {conn.goesLast ? 3 : conn.answering() ? 2 : 1, -static_cast<double>(conn.serial())};
}

bool unproven(const ClientConn& conn) { return !conn.proven(); }

}  // namespace

template <class Pool, class Order>
const ClientConn* ConnTable::firstOfBiggest(Pool pool, Order order, const std::string* newcomer) const {
    auto held = [&](const std::string& key, const std::vector<const ClientConn*>& conns) {
        std::size_t n = newcomer && key == *newcomer ? 1 : 0;
        for (const ClientConn* conn : conns) n += pool(*conn) ? 1 : 0;
        return n;
    };
    std::size_t most = newcomer ? 1 : 0;
    for (const auto& [key, conns] : byPeer_) most = std::max(most, held(key, conns));
    const std::size_t least = most > browserConnectionsPerServer ? most : 0;
    const ClientConn* first = nullptr;
    for (const auto& [key, conns] : byPeer_) {
        if (least && held(key, conns) < least) continue;
        for (const ClientConn* conn : conns)
            if (pool(*conn) && (!first || order(*conn) < order(*first))) first = conn;
    }
    return first;
}

const ClientConn* ConnTable::unprovenGivesWay(const PeerAddress& peer) const {
    if (!peer.loopback) {
        if (const auto mine = byPeer_.find(peer.key); mine != byPeer_.end()) {
            std::size_t held = 0;
            const ClientConn* first = nullptr;
            for (const ClientConn* conn : mine->second) {
                if (conn->proven()) continue;
                ++held;
                if (!first || unprovenOrder(*conn) < unprovenOrder(*first)) first = conn;
            }
            // A peer at its cap: in the place of one of its own.
            if (held >= maxUnprovenPerPeer) return first;
        }
    }
    if (network() < places_.network) return nullptr;
    return firstOfBiggest(unproven, unprovenOrder, &peer.key);
}

const ClientConn* ConnTable::idlestLoopback() const {
    const ClientConn* first = nullptr;
    for (const auto& [key, conn] : conns_) {
        const auto idle = conn->peer().loopback ? conn->idleSince() : std::nullopt;
        if (idle && (!first || *idle < *first->idleSince())) first = conn.get();
    }
    return first;
}

double ConnTable::now() const { return timers_ ? timers_->now() : 0; }

void ConnTable::forgetPlaces() {
    const double at = now();
    for (auto device = provenByDevice_.begin(); device != provenByDevice_.end();) {
        device->second.places.forget(at);
        if (device->second.conns.empty() && device->second.places.empty()) device = provenByDevice_.erase(device);
        else ++device;
    }
}

const ClientConn* ConnTable::provenGivesWay(const ClientConn& proven) const {
    const Device& mine = provenByDevice_.at(proven.peer().deviceKey);
    const double at = now();
    // Of the connections that may give way to `proven`: those of its class or below.
    auto mayGo = [&](const ClientConn& conn) { return proven.password_ || !conn.password_; };
    auto firstOf = [&](const Device& device, auto pool) {
        const ClientConn* first = nullptr;
        for (const ClientConn* conn : device.conns)
            if (pool(*conn) && (!first || provenOrder(*conn) < provenOrder(*first))) first = conn;
        return first;
    };
    auto count = [](const Device& device, auto pool) {
        return static_cast<std::size_t>(std::count_if(device.conns.begin(), device.conns.end(),
                                                       [&](const ClientConn* conn) { return pool(*conn); }));
    };
    // The device chosen among those that give way, by how many of `pool` it holds, the newest place on a tie.
    auto biggest = [&](auto pool, auto gives) {
        const Device* giving = nullptr;
        std::size_t most = 0;
        for (const auto& [key, device] : provenByDevice_) {
            const std::size_t held = count(device, pool);
            if (!held || !gives(device)) continue;
            if (!giving || held > most || (held == most && device.places.newest() > giving->places.newest())) {
                giving = &device;
                most = held;
            }
        }
        return giving ? firstOf(*giving, pool) : nullptr;
    };
    // The password never gives way to a lesser secret: while one holds a place, one of them goes.
    auto lesser = [](const ClientConn& conn) { return conn.proven_ && !conn.password_; };
    if (proven.password_)
        if (const ClientConn* first = biggest(lesser, [](const Device&) { return true; })) return first;
    auto pool = [&](const ClientConn& conn) { return &conn != &proven && mayGo(conn); };
    if (const ClientConn* first = biggest(pool, [&](const Device& device) {
            return &device != &mine && givesWayTo(device.places, mine.places, at);
        }))
        return first;
    // Else the newcomer's device: its longest idle connection, which a browser reopens unseen, else the newcomer.
    const ClientConn* first = &proven;
    for (const ClientConn* conn : mine.conns)
        if (const auto idle = conn->idleSince(); idle && mayGo(*conn) && conn != &proven &&
                                                  (first == &proven || *idle < *first->idleSince()))
            first = conn;
    return first;
}

void ConnTable::insert(std::shared_ptr<ClientConn> conn) {
    byPeer_[conn->peer().key].push_back(conn.get());
    if (conn->peer().loopback) ++loopback_;
    const ClientConn* key = conn.get();
    conns_.emplace(key, std::move(conn));
}

void ConnTable::erase(const ClientConn& conn) {
    if (!conns_.erase(&conn)) return;
    if (conn.peer().loopback) {
        --loopback_;
    } else if (conn.proven()) {
        --proven_;
        // The device stays while it remembers its places (forgetPlaces).
        if (const auto device = provenByDevice_.find(conn.peer().deviceKey); device != provenByDevice_.end()) {
            std::erase(device->second.conns, &conn);
            device->second.places.release(now());
        }
    }
    const auto held = byPeer_.find(conn.peer().key);
    if (held == byPeer_.end()) return;
    std::erase(held->second, &conn);
    if (held->second.empty()) byPeer_.erase(held);
}

void ConnTable::sendAway(const ClientConn* conn) {
    // Out of the table at once: its slot is the newcomer's, whatever its close still does.
    auto gone = conns_.at(conn);
    erase(*gone);
    gone->close();
}

void ConnTable::adopt(net::tcp::socket socket, bool accepting, std::weak_ptr<ClientConnDelegate> delegate,
                      const net::Strand& strand, net::NetTimers& timers, const ConnLimits& limits) {
    net::ErrorCode ignored;
    if (!accepting) {
        socket.close(ignored);
        return;
    }
    socket.set_option(net::tcp::no_delay(true), ignored);
    timers_ = &timers;
    auto conn = ClientConn::create(std::move(socket), std::move(delegate), strand, timers, limits);
    const PeerAddress& peer = conn->peer();
    // Loopback and the network never take each other's places.
    const ClientConn* giving = nullptr;
    bool room = false;
    if (peer.loopback) {
        room = loopback_ < places_.loopback || (giving = idlestLoopback());
    } else {
        giving = unprovenGivesWay(peer);
        room = giving || network() < places_.network;
    }
    if (!room) {
        conn->detach();
        conn->close();
        return;
    }
    if (giving) sendAway(giving);
    insert(conn);
    if (peer.loopback) prove(*conn);
    conn->start();
}

bool ConnTable::prove(ClientConn& conn, Proof proof) {
    // One already sent away still finishing what it was doing counts for nothing.
    if (!conns_.count(&conn)) return false;
    if (proof == Proof::password) conn.password_ = true;
    if (conn.proven_) return true;
    conn.proven_ = true;
    if (conn.peer().loopback) return true;
    Device& device = provenByDevice_[conn.peer().deviceKey];
    device.conns.push_back(&conn);
    device.places.take(now());
    if (++proven_ <= places_.proven()) return true;
    forgetPlaces();
    const ClientConn* giving = provenGivesWay(conn);
    if (giving) sendAway(giving);
    return giving != &conn;
}

void ConnTable::heartbeat() {
    forgetPlaces();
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
    provenByDevice_.clear();
    proven_ = 0;
    loopback_ = 0;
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
