/*
 * Serves the output page folder, media and thumbnails by id, and pushes state and transport
 * messages to every upgraded WebSocket, all on one strand. start() binds a port and starts an
 * accept loop whose sockets go through adopt() into the connection table; each connection then
 * calls back route() for HTTP requests, handleFrame() for WebSocket text and remove() when it
 * ends. The heartbeat, the indexes, the latest state and its encoded text are strand-only state.
 * Work posted from other threads holds only a weak pointer, so it is dropped once the server is
 * gone.
 */
#include "Engine/Servers/OutputServer.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "Engine/Control/UriReference.hpp"

namespace ombry {

namespace asio = boost::asio;

namespace {

// True when `path` lies inside `folder`, comparing whole components (so "/a/bundle-x" is not in "/a/bundle").
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    // Walks the folder's components against the path's; the path must match every one and then
    // have at least one more, so the folder itself is not inside. For example, "/a/bundle" against
    // "/a/bundle/x.html" matches "/", "a" and "bundle", leaving "x.html", which gives true.
    auto f = folder.begin(), p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *f != *p) return false;
    }
    return p != path.end();
}

std::filesystem::path normalFolder(const std::filesystem::path& folder) {
    // lexically_normal keeps a trailing separator ("/a/bundle/" has an empty filename), which is
    // dropped here so that component walks in inside() line up; the root path keeps its separator.
    auto normal = std::filesystem::absolute(folder).lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

// The loop and timers are read from the parameter before it is moved into options_, which the
// declaration order of the members allows.
OutputServer::OutputServer(std::filesystem::path bundleDir, Options options)
    : loop_(options.loop ? *options.loop : net::outputNetLoop()),
      timers_(options.timers ? *options.timers : net::steadyNetTimers()),
      strand_(loop_.makeStrand()),
      options_(std::move(options)),
      bundleDir_(normalFolder(bundleDir)) {
    // The heartbeat timer fires on the server's strand, like every other piece of its work.
    heartbeat_ = timers_.make(strand_);
}

std::shared_ptr<OutputServer> OutputServer::create(std::filesystem::path bundleDir, Options options) {
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<OutputServer>(new OutputServer(std::move(bundleDir), std::move(options)));
}

OutputServer::~OutputServer() {
    runOn(loop_, strand_, [this] {
        // Cleared before stopOnStrand so that its last report does not call into an owner that is
        // being destroyed.
        onConnections = nullptr;  // the owner is going too
        stopOnStrand();
    });
}

std::vector<std::string> OutputServer::lanAddresses() { return net::lanIPv4Addresses(); }

ServerInfo OutputServer::info() const { return infoFor(port_); }

ServerInfo OutputServer::infoFor(std::uint16_t port) {
    ServerInfo info;
    info.port = port;
    info.outputUrl = "http://localhost:" + std::to_string(port) + "/";
    info.urls.push_back(info.outputUrl);
    for (const auto& address : lanAddresses())
        info.urls.push_back("http://" + address + ":" + std::to_string(port) + "/");
    return info;
}

void OutputServer::start(std::uint16_t preferredPort, std::function<void(StartResult)> done,
                         std::optional<std::uint16_t> reserved) {
    // If the server is gone by the time this runs, `done` is never called.
    asio::post(strand_, [weak = weak_from_this(), preferredPort, done = std::move(done), reserved] {
        auto self = weak.lock();
        if (!self) return;
        self->conns_.fitOpenFiles("output server");
        // The bound is computed in unsigned, so it cannot wrap; 65530 tries 65530 to 65535, and
        // 7340 tries up to 21 ports, 7340 to 7360. `reserved` is skipped only when it is not the
        // preferred port itself.
        for (unsigned port = preferredPort; port <= preferredPort + 20u && port <= 65535u; ++port) {
            if (reserved && port == *reserved && port != preferredPort) continue;
            try {
                self->listener_ = std::make_shared<net::tcp::acceptor>(
                    net::openListener(self->strand_, self->options_.bindAddress, static_cast<std::uint16_t>(port)));
            } catch (const boost::system::system_error&) {
                // Any bind failure, such as the port being in use, moves on to the next port.
                continue;
            }
            // Read back from the socket rather than taken from the loop, so port_ is the port
            // actually bound.
            self->port_ = self->listener_->local_endpoint().port();
            acceptLoop(self->listener_, [weak](net::tcp::socket socket) {
                if (auto s = weak.lock()) s->adopt(std::move(socket));
            });
            self->armHeartbeat();
            if (done) done(self->info());
            return;
        }
        // Every port in the range failed.
        if (done) done(ServerError::noPort);
    });
}

void OutputServer::stop() {
    runOn(loop_, strand_, [this] { stopOnStrand(); });
}

void OutputServer::stopOnStrand() {
    // Set first, so a socket accepted after this point is adopted with the flag saying the server
    // no longer takes connections.
    stopped_ = true;
    heartbeat_->cancel();
    conns_.closeAll(listener_);
    reportConnections();  // the last report: pages still closing are no longer the server's
}

void OutputServer::adopt(net::tcp::socket socket) {
    ConnLimits limits;
    limits.maxMessageBytes = options_.maxMessageBytes;
    // Each connection gets the server's message size limit; pages that send more are closed by the
    // connection.
    conns_.adopt(std::move(socket), !stopped_, weak_from_this(), strand_, timers_, limits);
}

void OutputServer::armHeartbeat() {
    // Two heartbeats decide: an upgraded connection without a role is recorded at the first and
    // closed at the next if still unknown. So a silent page lasts one to two periods. Connections
    // are closed only after the walk over the table ends, and the timer re-arms itself each time.
    heartbeat_->arm(options_.heartbeatSeconds, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Without a password, a WebSocket that never says hello would hold its slot for as long as it answers
        // pings: one heartbeat period is its time to say it.
        std::set<const ClientConn*> silent;
        std::vector<std::shared_ptr<ClientConn>> closing;
        for (const auto& [key, conn] : self->conns_) {
            if (!conn->upgraded() || conn->role != "unknown") continue;
            if (self->silent_.count(key)) closing.push_back(conn);
            else silent.insert(key);
        }
        self->silent_ = std::move(silent);
        for (auto& conn : closing) conn->close();
        self->conns_.heartbeat();
        self->armHeartbeat();
    });
}

void OutputServer::reportConnections() {
    if (!onConnections) return;
    // Only pages with the role "output" count; previews and pages that never said hello do not.
    const auto count = static_cast<int>(std::count_if(conns_.begin(), conns_.end(), [](const auto& entry) {
        return entry.second->role == "output";
    }));
    // Only a change: each report is work on the main thread, and plain requests come and go by thousands.
    if (reportedConnections_ == count) return;
    // reportedConnections_ starts empty, so the first count is always reported, even 0.
    reportedConnections_ = count;
    onConnections(count);
}

void OutputServer::remove(ClientConn& conn) {
    conns_.erase(conn);
    // Erased from silent_ as well, so the pointer of a connection that has ended is not kept
    // between heartbeats.
    silent_.erase(&conn);
    reportConnections();
}

void OutputServer::broadcastState(ProgramState state) {
    asio::post(strand_, [weak = weak_from_this(), state = std::move(state)]() mutable {
        auto self = weak.lock();
        // A state with the same revision as the last one replaces it; only a lower one is dropped.
        if (!self || state.rev < self->latestState_.rev) return;
        self->latestState_ = std::move(state);
        // Becomes null when encoding fails, in which case the next hello tries to encode the state
        // again.
        self->latestStateText_ =
            self->sendToPages([&] { return toJson(StateMessage{self->latestState_}); }, MessageKind::state);
    });
}

std::shared_ptr<const std::string> OutputServer::sendToPages(const std::function<Json()>& message, MessageKind kind) {
    std::shared_ptr<const std::string> text;
    try {
        // The message is built inside the try, so an EncodeError raised while building it also
        // drops it.
        text = std::make_shared<const std::string>(compactJson(message()));
    } catch (const EncodeError&) {
        return nullptr;  // a message that cannot be written is dropped
    }
    // One encoding, the same bytes to every page, whether or not it said hello.
    for (auto& [key, conn] : conns_)
        if (conn->upgraded()) conn->sendText(text, kind);
    return text;
}

void OutputServer::sendTransport(TransportCommandMessage command) {
    asio::post(strand_, [weak = weak_from_this(), command = std::move(command)] {
        auto self = weak.lock();
        // Sent as events, which a connection's queue never replaces; a waiting state message is
        // replaced by a newer one.
        if (self) self->sendToPages([&] { return toJson(command); }, MessageKind::event);
    });
}

void OutputServer::updateMediaIndex(std::map<std::string, std::string> index) {
    asio::post(strand_, [weak = weak_from_this(), index = std::move(index)]() mutable {
        if (auto self = weak.lock()) self->mediaIndex_ = std::move(index);
    });
}

void OutputServer::updateThumbIndex(std::map<std::string, std::string> index) {
    asio::post(strand_, [weak = weak_from_this(), index = std::move(index)]() mutable {
        if (auto self = weak.lock()) self->thumbIndex_ = std::move(index);
    });
}

void OutputServer::route(HTTPRequest request, const std::shared_ptr<ClientConn>& conn) {
    if (request.method == "OPTIONS") {
        conn->reply(ClientConn::httpResponse("204 No Content",
                                             {{"Access-Control-Allow-Origin", "*"},
                                              {"Access-Control-Allow-Methods", "GET, OPTIONS"},
                                              {"Content-Length", "0"}},
                                             {}));
        return;
    }
    // The query and fragment are cut off before matching, so "/media/x?t=1" looks up "x".
    const std::string path = request.path.substr(0, request.path.find_first_of("?#"));
    const std::string* range = request.header("range");
    const std::optional<std::string> rangeValue = range ? std::optional<std::string>(*range) : std::nullopt;
    auto idAfter = [&](std::size_t prefix) {
        // Both prefixes are 7 characters. A bare "/media" looks up an empty id, and an id whose
        // percent-decoding fails is looked up as it stands; for example, "a%20b" looks up "a b".
        const std::string raw = path.size() > prefix ? path.substr(prefix) : std::string();
        return percentDecode(raw).value_or(raw);
    };

    if (path == "/media" || path.rfind("/media/", 0) == 0) {
        auto it = mediaIndex_.find(idAfter(7));
        if (it == mediaIndex_.end()) return conn->sendNotFound();
        // A page's media: only the state sent to pages names it.
        if (!conns_.prove(*conn)) return;
        return conn->serveFile(it->second, rangeValue, request.method);
    }
    if (path.rfind("/thumb/", 0) == 0) {
        auto it = thumbIndex_.find(idAfter(7));
        if (it == thumbIndex_.end()) return conn->sendNotFound();
        return conn->serveFile(it->second, rangeValue, request.method);
    }
    routeBundleFile(path, request, conn);
}

void OutputServer::routeBundleFile(const std::string& path, const HTTPRequest& request,
                                   const std::shared_ptr<ClientConn>& conn) {
    std::string relative = path;
    // Leading slashes are stripped so that the path is joined under bundleDir_ rather than
    // replacing it. "/" becomes index.html, and "//" is left empty, which gives 404.
    relative.erase(0, relative.find_first_not_of('/'));
    if (path.empty() || path == "/") relative = "index.html";
    if (relative.empty()) return conn->sendNotFound();
    const auto file = (bundleDir_ / relative).lexically_normal();
    // Rejects anything ".." leads out of the folder; for example, "/../x" normalizes to a sibling
    // of the folder.
    if (!inside(bundleDir_, file)) return conn->sendNotFound();
    const std::string* range = request.header("range");
    conn->serveFile(file.string(), range ? std::optional<std::string>(*range) : std::nullopt, request.method);
}

namespace {

// The top-level "type" and "role" of a page's message, read as the text is scanned: nothing else of it is
// kept. Empty type when the text is not a JSON object or has no such string.
class PageMessageHead final : public nlohmann::json_sax<Json> {
public:
    // Filled only from string values whose key is at depth 1, so a "type" nested inside another
    // value is ignored.
    std::string type, role;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& text) override {
        if (depth_ == 1 && key_ == "type") type = text;
        if (depth_ == 1 && key_ == "role") role = text;
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) object_ = true;
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) key_ = name;
        return true;
    }
    bool end_object() override { return end(); }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override { return end(); }
    // Returning false makes sax_parse return false, so handleFrame ignores text that is not valid
    // JSON.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool isObject() const { return object_; }

private:
    int depth_ = 0;
    bool object_ = false;
    std::string key_;
    // Clears the depth-1 key after each value at that depth. end() calls it too, so an object or
    // array given as a key's value consumes that key.
    bool value() {
        if (depth_ == 1) key_.clear();
        return true;
    }
    bool end() {
        --depth_;
        return value();
    }
};

}  // namespace

void OutputServer::handleFrame(std::string_view message, const std::shared_ptr<ClientConn>& conn) {
    // Only the type (and a hello's role) matter here: the message is scanned in place, not built into a tree.
    PageMessageHead head;
    // A top-level array or scalar is rejected, even one that parses.
    if (!Json::sax_parse(message.begin(), message.end(), &head) || !head.isObject()) return;
    if (head.type == "hello") {
        if (!conns_.prove(*conn)) return;  // sent away: its device holds its share
        conn->goesLast = true;
        // Any role other than "preview", or none at all, counts as "output".
        const std::string role = head.role == "preview" ? "preview" : "output";
        const bool changed = role != conn->role;
        conn->role = role;
        // The state as last encoded, the same bytes for every hello. A hello repeated while the last answer
        // still waits replaces it rather than adding one.
        if (!latestStateText_) {
            try {
                latestStateText_ = std::make_shared<const std::string>(compactJson(toJson(StateMessage{latestState_})));
            } catch (const EncodeError&) {
            }
        }
        if (latestStateText_) conn->sendText(latestStateText_, MessageKind::state);
        // Only a change of role changes the output count, so a repeated hello does not trigger a
        // report.
        if (changed) reportConnections();
    } else if (head.type == "pong") {
        // A pong only sets the flag; the table's heartbeat is what reads it.
        conn->isAlive = true;
    }
}

}  // namespace ombry
