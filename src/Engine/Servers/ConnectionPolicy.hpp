#pragma once
// Who may hold one of a server's connection slots, in one place: how a peer is told apart, how many slots
// one peer and one server hold, which connection gives way to a newcomer, the heartbeat and the stop.
//
// Threads: the server's strand only.
#include <cstddef>
#include <cstdint>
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

// Most connections from the network one server keeps open at once.
inline constexpr std::size_t maxConnectionsPerServer = 256;
// Most of them that connections which have shown they belong may hold: the rest always holds connections
// that have shown nothing, whose places newcomers take.
inline constexpr std::size_t maxProvenConnections = maxConnectionsPerServer - 32;
// Most connections from this machine's own programs (loopback) one server keeps open besides: what they
// hold takes none of the network's places.
inline constexpr std::size_t maxLoopbackConnections = 256;
// Most connections that have shown nothing one peer may hold on one server (loopback holds none).
inline constexpr std::size_t maxUnprovenPerPeer = 32;
// As many connections as a browser opens to one server at once: a device holding no more than that many is
// not singled out as the biggest holder, so the parallel fetches of a page stay in a flood of devices
// holding one each.
inline constexpr std::size_t browserConnectionsPerServer = 6;
// Seniority among devices whose connections have shown they belong is counted in places: a device's j-th
// place is the time it came to hold j such connections at once. A place taken this long before another
// device's j-th (or before now, for a place that device does not hold) is senior to it, and a device counts
// against that one as holding one fewer for each of its senior places, up to seniorAllowance: the show's
// devices, there before an attack, keep the places a display with two video layers needs (page, two clips,
// the next take) from what devices open after them, and an early quiet page makes only its own place senior.
inline constexpr double seniorSeconds = 10;
inline constexpr std::size_t seniorAllowance = 3;
// How long a device's places are remembered once it holds fewer (a page reloaded, a blip, a window reopened,
// a controller between its commands): back within this time it holds them again from when it first came.
inline constexpr double placeMemorySeconds = 120;
// The descriptors the application keeps for itself (files, decoders, GL, devices) besides the servers'.
inline constexpr std::size_t filesKeptForTheApplication = 256;

// The places the servers admit: network connections (of which all but networkUnprovenReserve may have shown
// they belong) and loopback ones, per server.
struct ServerPlaces {
    std::size_t network = maxConnectionsPerServer;
    std::size_t loopback = maxLoopbackConnections;
    std::size_t proven() const { return network - (maxConnectionsPerServer - maxProvenConnections); }
    bool operator==(const ServerPlaces&) const = default;
};
// The places that fit a process allowed `openFiles` descriptors: both servers' places, each costing two (its
// socket and the file it streams or receives), beside filesKeptForTheApplication; at most the full figures.
ServerPlaces placesFor(std::uint64_t openFiles);
// The same for this process's soft limit of open files now.
ServerPlaces placesForThisProcess();

// A device's places (see seniorSeconds), oldest first: held, or remembered for placeMemorySeconds.
class DevicePlaces {
public:
    // The device holds one more: its next place, remembered or new.
    void take(double now);
    // The device holds one fewer.
    void release(double now);
    // Lets go of the places remembered longer than placeMemorySeconds.
    void forget(double now);
    std::size_t held() const { return held_; }
    // Nothing held nor remembered.
    bool empty() const { return places_.empty(); }
    // When the device took its (j+1)-th place; `now` for one it neither holds nor remembers.
    double at(std::size_t j, double now) const { return j < places_.size() ? places_[j].taken : now; }
    // The newest place it holds (0 when none).
    double newest() const { return held_ ? places_[held_ - 1].taken : 0; }

private:
    struct Place {
        double taken = 0;
        double freed = 0;  // while held: unused
    };
    std::vector<Place> places_;
    std::size_t held_ = 0;
};
// How many of `of`'s held places are senior to `against`'s, up to seniorAllowance.
std::size_t seniorCredit(const DevicePlaces& of, const DevicePlaces& against, double now);
// Whether `other` gives up one of its connections to the newcomer of `newcomer` (holding it already): it
// still holds one or more and, each counted with its senior places fewer against the other, as many.
bool givesWayTo(const DevicePlaces& other, const DevicePlaces& newcomer, double now);

// How a connection has shown it belongs: with a secret any guest may hold (a page's hello, a clip's link,
// the upload token) or with the control password. One proven with the password never gives way to one proven
// only with a lesser secret.
enum class Proof { lesser, password };

// A connection's peer as the policies count it.
struct PeerAddress {
    // The whole address (an IPv4-mapped IPv6 address as its IPv4 address): SLAAC gives every device of a
    // network the same /64, so a /64 is not one device for connections that have shown nothing.
    std::string key;
    // The device as wrong passwords count it: the address, an IPv6 address's /64 ("fd00::/64", a link-local
    // one's with its zone, "fe80::%2/64"). A device may use any address of its /64, and the right password is
    // never slowed, so a neighbour loses nothing.
    std::string guessKey;
    // The device as connections that have shown they belong count it: the same, but a link-local address is
    // a device by its zone and address (fe80::/64 is every interface's, each link its own network). The
    // show's devices come by IPv4 (the addresses the servers list are IPv4 ones).
    std::string deviceKey;
    // This machine's own programs (127.0.0.0/8, ::1): every browser source of a streaming program on the
    // machine comes from the same address, and no packet from the network can carry a loopback source. Its
    // connections have shown they belong from the start and hold places of their own.
    bool loopback = false;

    static PeerAddress of(const boost::asio::ip::address& address);
    static PeerAddress of(const net::tcp::socket& socket);
};

// A server's open connections, keyed by identity, and the one rule of who gives way when a newcomer needs
// a slot. A connection that has shown it belongs (loopback, the password, the upload token, a page's hello
// or its media stream: see prove) never gives way to a newcomer that has shown nothing; room for newcomers
// comes from connections that have shown nothing, and those that have shown it belong give way only to one
// another, beyond maxProvenConnections, never to a device holding more of them (seniority aside: see
// seniorSeconds), and one proven with the password never to one proven with a lesser secret. Loopback
// connections hold places of their own (maxLoopbackConnections). The places fit the process's descriptors
// (setPlaces).
class ConnTable {
public:
    using Map = std::map<const ClientConn*, std::shared_ptr<ClientConn>>;

    // Takes an accepted socket in and starts it, or closes it when the server is not accepting or no slot
    // can be had. A newcomer from a peer holding maxUnprovenPerPeer connections that have shown nothing takes
    // the place of one of those; on a full server, of one held by the peer holding most such connections
    // (see unprovenGivesWay). A loopback newcomer beyond maxLoopbackConnections takes the place of the
    // longest idle loopback connection, else is refused.
    void adopt(net::tcp::socket socket, bool accepting, std::weak_ptr<ClientConnDelegate> delegate,
               const net::Strand& strand, net::NetTimers& timers, const ConnLimits& limits);
    // `conn` has shown it belongs; false when it was sent away (now, or before: it is closed). Beyond the
    // places for proven connections one network connection that has shown it belongs gives way. To one proven
    // with the password: one proven only with a lesser secret, of the device holding most of those, while
    // there is one. Otherwise one of the newcomer's class or below, of the device (PeerAddress::deviceKey)
    // holding the most of those that give way to `conn`'s device (givesWayTo), the newest place on a tie:
    // the longest idle between requests, else the newest, else the newest whose request is being answered,
    // a display's page last (provenOrder); otherwise `conn`'s device's longest idle one of those, else `conn`
    // itself. Loopback ones count apart.
    bool prove(ClientConn& conn, Proof proof = Proof::lesser);
    // The places to admit (by default the full figures); set before the first connection.
    void setPlaces(ServerPlaces places) { places_ = places; }
    // The places that fit this process's open files (placesForThisProcess), its soft limit first raised
    // towards what the full figures need as far as the hard limit allows, with a log line naming `server`
    // when they are fewer.
    void fitOpenFiles(const std::string& server);
    const ServerPlaces& places() const { return places_; }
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
    // The connection that has shown nothing whose place a newcomer from `peer` takes, or null.
    const ClientConn* unprovenGivesWay(const PeerAddress& peer) const;
    // The network connection that has shown it belongs and gives way to `proven` (perhaps `proven`), or null.
    const ClientConn* provenGivesWay(const ClientConn& proven) const;
    // The loopback connection idle longest between requests, or null.
    const ClientConn* idlestLoopback() const;
    std::size_t network() const { return conns_.size() - loopback_; }
    // Of the connections `pool` admits, the first in `order` (smallest) among those of the peers holding
    // the most of them (`newcomer`'s counted with one more: two peers that reconnect what they lose then
    // give way oldest first rather than take a slot from each other for ever), or of every peer while none
    // holds more than browserConnectionsPerServer.
    template <class Pool, class Order>
    const ClientConn* firstOfBiggest(Pool pool, Order order, const std::string* newcomer) const;
    void insert(std::shared_ptr<ClientConn> conn);
    void sendAway(const ClientConn* conn);
    Map conns_;
    // The same connections by peer: a full server meets a newcomer at every reconnect of a flood, and
    // counting each peer's connections from the whole table each time cost the network thread a third.
    std::unordered_map<std::string, std::vector<const ClientConn*>> byPeer_;
    // The network connections that have shown they belong by device (PeerAddress::deviceKey), and its places
    // (held and remembered).
    struct Device {
        std::vector<const ClientConn*> conns;
        DevicePlaces places;
    };
    double now() const;
    // Lets go of places remembered too long, and of devices that hold and remember none.
    void forgetPlaces();
    std::unordered_map<std::string, Device> provenByDevice_;
    std::size_t proven_ = 0;    // how many network connections of conns_ have shown they belong
    std::size_t loopback_ = 0;  // how many of conns_ are loopback ones
    net::NetTimers* timers_ = nullptr;  // the servers' clock, from the first adopt
    ServerPlaces places_;
};

// Accepts connections until the acceptor is closed and hands each to `adopt` on the acceptor's strand.
// An accept error other than a closed acceptor (e.g. out of descriptors) pauses accepting briefly.
void acceptLoop(std::shared_ptr<net::tcp::acceptor> acceptor, std::function<void(net::tcp::socket)> adopt);

}  // namespace ombry
