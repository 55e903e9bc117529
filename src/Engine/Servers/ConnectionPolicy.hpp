#pragma once
// Who may hold one of a server's connection slots, in one place: how a peer is told apart, how many slots
// one peer and one server hold, which connection gives way to a newcomer, the heartbeat and the stop.
//
// Threads: the server's strand only.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/NetLoop.hpp"

namespace ombry {

class ClientConn;
class ClientConnDelegate;
struct ConnLimits;

// Most connections one server keeps open at once.
inline constexpr std::size_t maxConnectionsPerServer = 256;
// Most connections one peer may hold on one server, loopback excepted.
inline constexpr std::size_t maxConnectionsPerPeer = 32;

// A connection's peer as the policies count it.
struct PeerAddress {
    // The whole address (an IPv4-mapped IPv6 address as its IPv4 address): SLAAC gives every device of a
    // network the same /64, so a /64 is not one device.
    std::string key;
    // What wrong passwords are counted under: the address, an IPv6 address's /64 ("fd00::/64"). A device
    // may use any address of its /64, and the right password is never slowed, so a neighbour loses nothing.
    std::string guessKey;
    // This machine's own programs (127.0.0.0/8, ::1): no per-peer cap, since every browser source of a
    // streaming program on the machine comes from the same address; the server's fairness rule still
    // applies, and no packet from the network can carry a loopback source.
    bool loopback = false;

    static PeerAddress of(const boost::asio::ip::address& address);
    static PeerAddress of(const net::tcp::socket& socket);
};

// A server's open connections, keyed by identity, and the rules for taking a new one in.
class ConnTable {
public:
    using Map = std::map<const ClientConn*, std::shared_ptr<ClientConn>>;

    // Takes an accepted socket in and starts it, or closes it when the server is not accepting or no slot
    // can be had. A peer at its cap gets a slot when one of its own connections that is idle or unproven
    // (see ClientConn::proven) gives way. A full server takes a newcomer from a peer holding nothing or at
    // least two connections fewer than the biggest holder in the place of one of that holder's (unproven
    // before proven, the longest idle first, then the oldest unproven, then the newest proven); any other
    // newcomer only in the place of one of its own as at the cap.
    void adopt(net::tcp::socket socket, bool accepting, std::weak_ptr<ClientConnDelegate> delegate,
               const net::Strand& strand, net::NetTimers& timers, const ConnLimits& limits);
    // One heartbeat tick for every connection (those that did not answer remove themselves).
    void heartbeat();
    // A server's stop: closes the listener and sends every connection away, leaving both empty. The
    // connections are detached first: one still closing reports nothing to the server afterwards.
    void closeAll(std::shared_ptr<net::tcp::acceptor>& listener);

    void erase(const ClientConn& conn);
    std::size_t size() const { return conns_.size(); }
    Map::const_iterator begin() const { return conns_.begin(); }
    Map::const_iterator end() const { return conns_.end(); }

private:
    // The connection that gives way to a newcomer from `peer`, or null when the newcomer is refused.
    const ClientConn* givesWay(const PeerAddress& peer) const;
    void insert(std::shared_ptr<ClientConn> conn);
    Map conns_;
    // The same connections by peer: a full server meets a newcomer at every reconnect of a flood, and
    // counting each peer's connections from the whole table each time cost the network thread a third.
    std::unordered_map<std::string, std::vector<const ClientConn*>> byPeer_;
};

// Accepts connections until the acceptor is closed and hands each to `adopt` on the acceptor's strand.
// An accept error other than a closed acceptor (e.g. out of descriptors) pauses accepting briefly.
void acceptLoop(std::shared_ptr<net::tcp::acceptor> acceptor, std::function<void(net::tcp::socket)> adopt);

}  // namespace ombry
