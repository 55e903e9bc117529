/*
 * Runs the remote-control HTTP and WebSocket server: it binds a listener (retrying the same port,
 * then later ones), hands accepted sockets to ConnTable, checks the control password or upload
 * token on each request and routes paths to the state, clips, thumbnail, upload and command
 * handlers. Commands go to the application's `perform` hook, and their answers come back onto
 * strand_ through leaveQueue. The public setters post their changes to strand_, and the timers are
 * made on it. start must run before anything is served; stop and the destructor cancel every
 * timer, withdraw waiting command replies and close all connections. Wrong passwords the gate says
 * to wait on are held in heldRefusals_ until refusalTimer_ sends their refusal.
 */
#include "Engine/Servers/ControlServer.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <boost/asio/post.hpp>

#include "Engine/Control/UriReference.hpp"
#include "Engine/Model/Issues.hpp"
#include "Engine/Model/TextBytes.hpp"
#include "Engine/Model/JsonCoding.hpp"
#include "Engine/Library/Library.hpp"
#include "Engine/Servers/ControlReplies.hpp"
#include "Engine/Servers/OutputServer.hpp"
#include "Engine/Intake/UploadSink.hpp"
#include "Engine/Library/Store.hpp"
#include "Platform/HostName.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Product.hpp"
#include "Platform/Uuid.hpp"

namespace ombry {

namespace asio = boost::asio;

namespace {

// The control passwords a request gives: the query item "k" and the header "x-control-password".
std::vector<const std::string*> givenPasswords(const std::map<std::string, std::string>& query,
                                               const HTTPHeaders& headers) {
    // The result points into `query` and `headers`, so it is only good while both live; the query
    // item comes first when both are given.
    std::vector<const std::string*> given;
    if (auto k = query.find("k"); k != query.end()) given.push_back(&k->second);
    if (auto h = headers.find("x-control-password"); h != headers.end()) given.push_back(&h->second);
    return given;
}

}  // namespace

std::string decodedPath(const std::string& target) {
    // A target that parses gives its decoded path. Otherwise everything from the first '?' or '#'
    // is cut off, so "/x?k=secret" keeps only "/x", and the rest is percent-decoded, or kept raw
    // when that fails.
    if (const auto reference = UriReference::parse(target)) return reference->path;
    const std::string raw = target.substr(0, target.find_first_of("?#"));
    return percentDecode(raw).value_or(raw);
}

HTTPResponseHeaders jsonHeaders(std::size_t bodySize) {
    // Any origin may read the reply, and no cache keeps it.
    return {{"Content-Type", "application/json; charset=utf-8"},
            {"Content-Length", std::to_string(bodySize)},
            {"Access-Control-Allow-Origin", "*"},
            {"Cache-Control", "no-cache"}};
}

ControlServer::ControlServer(Options options)
    : loop_(options.loop ? *options.loop : net::netLoop()),
      timers_(options.timers ? *options.timers : net::steadyNetTimers()),
      strand_(loop_.makeStrand()),
      options_(std::move(options)) {
    // Each timer is made on strand_, so its callbacks run there alongside everything else the
    // server touches.
    heartbeat_ = timers_.make(strand_);
    retry_ = timers_.make(strand_);
    refusalTimer_ = timers_.make(strand_);
    // Without an injected file runner, uploads get a pool of one thread of their own.
    if (!options_.fileWork) {
        fileThread_ = std::make_shared<WorkerPool>(1, "ombry-upload");
        // Weak: a sink that outlives the server drops its file's last step rather than keep the thread.
        options_.fileWork = [weak = std::weak_ptr<WorkerPool>(fileThread_)](std::function<void()> job) {
            // Once the pool is gone, the job is dropped unrun.
            if (auto pool = weak.lock()) pool->submit(std::move(job));
        };
    }
    if (!options_.fileOps) options_.fileOps = onFileThread;
    reannounce_ = timers_.make(strand_);
    stateHopTimer_ = timers_.make(strand_);
}

std::shared_ptr<ControlServer> ControlServer::create(Options options) {
    return std::shared_ptr<ControlServer>(new ControlServer(std::move(options)));
}

std::shared_ptr<ControlServer> ControlServer::create() { return create(Options{}); }

ControlServer::~ControlServer() {
    // The callbacks are cleared before stopOnStrand, so its finishStart still runs but its
    // reportClients finds no onClientsChanged and reports nothing.
    runOn(loop_, strand_, [this] {
        // The owner is going too: nothing is reported from here on.
        onClientsChanged = nullptr;
        onAdvertiseStatus = nullptr;
        onInfoChange = nullptr;
        stopOnStrand();
    });
}

// port_ is set on each successful bind.
ServerInfo ControlServer::info() const { return OutputServer::infoFor(port_); }

// MARK: lifecycle

void ControlServer::start(std::uint16_t preferredPort, std::function<void(StartResult)> done) {
    // Weak: a server destroyed before the post runs starts nothing.
    asio::post(strand_, [weak = weak_from_this(), preferredPort, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->pendingStart_ = std::move(done);
        self->wantsListening_ = true;
        self->conns_.fitOpenFiles("remote-control server");
        // Tries each port four times (once, then three retries spaced retrySeconds), then moves on
        // at once. For a busy 8080 that is 8080 through 8100, 21 ports, before StartError::noPort.
        self->bind(preferredPort, 20, 3);
    });
}

void ControlServer::bind(std::uint16_t port, int triesLeft, int samePortRetries) {
    try {
        // openListener throws system_error when the port cannot be bound; that is the only failure
        // retried.
        listener_ = std::make_shared<net::tcp::acceptor>(net::openListener(strand_, options_.bindAddress, port));
    } catch (const boost::system::system_error&) {
        return retryBind(port, triesLeft, samePortRetries);
    }
    // Ready at once: asio's listener has no later states.
    port_ = listener_->local_endpoint().port();
    // Weak: accepted sockets arriving after the server is gone are dropped.
    acceptLoop(listener_, [weak = weak_from_this()](net::tcp::socket socket) {
        if (auto s = weak.lock()) s->adopt(std::move(socket));
    });
    advertise();
    armHeartbeat();  // before the caller hears of the start, so its first tick counts from here
    // A bind with no start waiting, such as a retry whose start callback was already used, tells
    // the owner the new info instead.
    if (pendingStart_) {
        finishStart(info());
    } else if (onInfoChange) {
        onInfoChange(info());
    }
}

void ControlServer::retryBind(std::uint16_t port, int triesLeft, int samePortRetries) {
    if (samePortRetries >= 1) {
        // A retry that fires after stop does nothing, because stopOnStrand clears wantsListening_
        // and cancels retry_.
        retry_->arm(options_.retrySeconds, [weak = weak_from_this(), port, triesLeft, samePortRetries] {
            auto self = weak.lock();
            if (self && self->wantsListening_) self->bind(port, triesLeft, samePortRetries - 1);
        });
    } else if (triesLeft >= 1 && port < 65535) {
        // The next port is tried at once, with a fresh allowance of three same-port retries; 65535
        // is never stepped past.
        bind(static_cast<std::uint16_t>(port + 1), triesLeft - 1, 3);
    } else {
        finishStart(StartError::noPort);
    }
}

void ControlServer::finishStart(StartResult result) {
    // Cleared before the call, so a start is answered at most once, even when stop follows a
    // successful bind.
    if (auto done = std::move(pendingStart_)) {
        pendingStart_ = nullptr;
        done(std::move(result));
    }
}

void ControlServer::stop() {
    runOn(loop_, strand_, [this] { stopOnStrand(); });
}

void ControlServer::stopOnStrand() {
    // With wantsListening_ false, adopt closes any socket still accepted, and a pending bind retry
    // gives up.
    wantsListening_ = false;
    retry_->cancel();
    refusalTimer_->cancel();
    heldRefusals_.clear();  // their connections close now
    finishStart(StartError::cancelled);
    dnsService_.reset();
    ++registrationGeneration_;
    reannounce_->cancel();
    reannouncing_ = false;
    lastAdvertiseStatus_.reset();
    heartbeat_->cancel();
    ++run_;
    // Replies are withdrawn here because closeAll detaches the connections, so remove never runs
    // for them; a command answered later sends nothing.
    for (auto& [conn, reply] : waitingCommands_) reply.withdraw();
    waitingCommands_.clear();
    conns_.closeAll(listener_);
    // Reports zero clients when any upgraded ones were counted before.
    reportClients();
}

void ControlServer::adopt(net::tcp::socket socket) {
    ConnLimits limits = options_.limits;
    // The options may lower the message limit but never raise it above maxClientMessageBytes.
    limits.maxMessageBytes = std::min(limits.maxMessageBytes, maxClientMessageBytes);
    conns_.adopt(std::move(socket), wantsListening_, weak_from_this(), strand_, timers_, limits);
}

void ControlServer::armHeartbeat() {
    // Each tick retries advertising when neither a DNS registration nor a reannounce is under way,
    // ticks every connection, then rearms itself; the chain ends only when stop cancels
    // heartbeat_.
    heartbeat_->arm(options_.heartbeatSeconds, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->dnsService_ && !self->reannouncing_) self->advertise();
        self->conns_.heartbeat();
        self->armHeartbeat();
    });
}

// MARK: clients

void ControlServer::reportClients() {
    if (!onClientsChanged) return;
    // Only upgraded connections count, and roles other than these two are not counted.
    int remotes = 0, companions = 0;
    for (auto& [key, conn] : conns_) {
        if (!conn->upgraded()) continue;
        if (conn->role == "remote") ++remotes;
        if (conn->role == "companion") ++companions;
    }
    // Only a change: each report is work on the main thread, and plain requests come and go by thousands.
    if (reportedClients_ == std::pair{remotes, companions}) return;
    reportedClients_ = {remotes, companions};
    onClientsChanged(remotes, companions);
}

void ControlServer::handleFrame(std::string_view message, const std::shared_ptr<ClientConn>& conn) {
    // Parsing without exceptions: malformed text yields a discarded value, which is not an object
    // and so is ignored.
    const Json parsed = Json::parse(message, nullptr, false);
    if (!parsed.is_object()) return;
    auto type = parsed.find("type");
    if (type == parsed.end() || !type->is_string() || *type != "hello") return;
    auto role = parsed.find("role");
    // A missing role, or any role but "companion", makes the connection a remote.
    const std::string next =
        (role != parsed.end() && role->is_string() && *role == "companion") ? "companion" : "remote";
    // A lesser proof; false means the connection was sent away, so its role is left and nothing is
    // sent.
    if (!conns_.prove(*conn)) return;
    const bool changed = next != conn->role;
    conn->role = next;
    if (changed) reportClients();
    // A hello repeated while the last answer still waits replaces it rather than adding one.
    if (latestSnapshotMessage_ && conn->upgraded()) conn->sendText(messageFor(*conn), MessageKind::state);
}

void ControlServer::upgraded(const std::shared_ptr<ClientConn>& conn) {
    // It gave the password; sent away: nothing follows.
    if (gate_.password() && !conns_.prove(*conn, Proof::password)) return;
    if (latestSnapshotMessage_) conn->sendText(messageFor(*conn), MessageKind::state);
    reportClients();
}

void ControlServer::remove(ClientConn& conn) {
    // Withdrawn before the connection leaves the table, so the application's later answer finds no
    // connection to reply to.
    if (const auto waiting = waitingCommands_.find(&conn); waiting != waitingCommands_.end()) {
        waiting->second.withdraw();
        waitingCommands_.erase(waiting);
    }
    conns_.erase(conn);
    reportClients();
}

// MARK: configuration

void ControlServer::configureControl(std::optional<std::string> password) {
    asio::post(strand_, [weak = weak_from_this(), password = std::move(password)] {
        auto self = weak.lock();
        if (!self) return;
        const auto before = self->gate_.password();
        const bool presenceChanged = self->gate_.configure(std::move(password));
        // A change of the password itself, not only of whether one is set, closes every upgraded
        // connection; plain requests are left alone. They are gathered into shared_ptrs first,
        // which keeps each one alive through its close.
        if (before != self->gate_.password()) {
            // Clients admitted under the old password must not keep following the show.
            std::vector<std::shared_ptr<ClientConn>> admitted;
            for (auto& [key, conn] : self->conns_)
                if (conn->upgraded()) admitted.push_back(conn);
            for (auto& conn : admitted) conn->close();
        }
        // Reannounces only when presence changed and advertising is running or pending.
        if (presenceChanged && (self->dnsService_ || self->reannouncing_)) self->reannounce();
    });
}

void ControlServer::configureUpload(bool enabled, std::optional<std::string> token) {
    asio::post(strand_, [weak = weak_from_this(), enabled, token = std::move(token)] {
        if (auto self = weak.lock()) {
            self->uploadEnabled_ = enabled;
            self->uploadToken_ = token;
        }
    });
}

void ControlServer::setUploadProject(std::string projectId, std::vector<std::string> savedFrom) {
    asio::post(strand_, [weak = weak_from_this(), projectId = std::move(projectId), savedFrom = std::move(savedFrom)]() mutable {
        if (auto self = weak.lock()) {
            self->uploadProject_ = std::move(projectId);
            self->uploadSavedFrom_ = std::move(savedFrom);
        }
    });
}

void ControlServer::updateThumbIndex(std::map<std::string, std::string> index) {
    asio::post(strand_, [weak = weak_from_this(), index = std::move(index)]() mutable {
        if (auto self = weak.lock()) self->thumbIndex_ = std::move(index);
    });
}

// MARK: authentication and replies

std::map<std::string, std::string> ControlServer::queryDict(const std::string& target) {
    // Repeated names keep the last value, and a name without a value drops any earlier one:
    // "?k=a&k=b" gives k=b, while "?k=a&k" gives no k. A target that does not parse gives an empty
    // table.
    std::map<std::string, std::string> table;
    const auto reference = UriReference::parse(target);
    if (!reference) return table;
    for (const auto& item : reference->queryItems) {
        if (item.value)
            table[item.name] = *item.value;
        else
            table.erase(item.name);
    }
    return table;
}

bool ControlServer::controlAuthorized(const std::map<std::string, std::string>& query,
                                      const HTTPHeaders& headers) const {
    return gate_.admits(givenPasswords(query, headers));
}

bool ControlServer::uploadAuthorized(const std::map<std::string, std::string>& query,
                                     const HTTPHeaders& headers) const {
    // An unset or empty token refuses every upload. The query item "k" is checked against the
    // token here, as it is against the password elsewhere.
    if (!uploadEnabled_ || !uploadToken_ || uploadToken_->empty()) return false;
    if (auto k = query.find("k"); k != query.end() && PasswordGate::secretsMatch(k->second, *uploadToken_)) return true;
    if (auto h = headers.find("x-upload-token"); h != headers.end() && PasswordGate::secretsMatch(h->second, *uploadToken_))
        return true;
    return false;
}

bool ControlServer::authorizeUpgrade(const std::string& path, const HTTPHeaders& headers) {
    // `path` is the whole request target, so its query can carry the password.
    return controlAuthorized(queryDict(path), headers);
}

void ControlServer::upgradeRefused(const HTTPRequest& request, const std::shared_ptr<ClientConn>& conn) {
    refuseControl(request, conn, true);
}

void ControlServer::refuseControl(const HTTPRequest& request, const std::shared_ptr<ClientConn>& conn, bool upgrade) {
    const auto query = queryDict(request.path);
    // Guesses are counted per guessKey, so every address of an IPv6 /64 shares one count.
    const auto& guesser = conn->peer().guessKey;
    const auto check = gate_.check(givenPasswords(query, request.headers), guesser, timers_.now());
    // Without a wait verdict the refusal goes out now, closing the connection when the gate says
    // guesses are being slowed.
    if (check.verdict != PasswordGate::Verdict::wait) return sendRefusal(*conn, upgrade, check.slowed);
    // The connection reads nothing more before its answer. Guesses sent away meanwhile are forgotten here
    // now and then, so the list stays near the number of slots.
    if (heldRefusals_.size() >= 2 * maxConnectionsPerServer)
        std::erase_if(heldRefusals_, [](const HeldRefusal& held) { return held.conn.expired(); });
    conn->guessing = true;
    heldRefusals_.push_back({conn, upgrade, check.until});
    armHeldRefusals();
}

void ControlServer::sendRefusal(ClientConn& conn, bool upgrade, bool closing) {
    // An upgrade refusal goes through refuseUpgrade whatever `closing` says.
    if (upgrade) return conn.refuseUpgrade();
    const std::string body = errorBody("control password required");
    if (!closing) return sendJSON(conn, "401 Unauthorized", body);
    conn.sendHTTPClosing("401 Unauthorized", jsonHeaders(body.size()), body);
}

void ControlServer::armHeldRefusals() {
    // One timer serves the whole list: it is armed for the earliest `until`, and cancelled when
    // the list is empty.
    if (heldRefusals_.empty()) return refusalTimer_->cancel();
    double first = heldRefusals_.front().until;
    for (const auto& held : heldRefusals_) first = std::min(first, held.until);
    refusalTimer_->arm(std::max(0.0, first - timers_.now()), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        const double now = self->timers_.now();
        std::vector<HeldRefusal> due;
        // Due entries are taken out before any refusal is sent, then the timer is rearmed for
        // those left; entries whose connection has gone are dropped silently.
        std::erase_if(self->heldRefusals_, [&](const HeldRefusal& held) {
            if (held.until > now) return false;
            due.push_back(held);
            return true;
        });
        for (const auto& held : due)
            if (auto conn = held.conn.lock()) self->sendRefusal(*conn, held.upgrade, true);
        self->armHeldRefusals();
    });
}

std::string ControlServer::errorBody(const std::string& message) {
    // When the message cannot be encoded as JSON, the body falls back to one without the error
    // text.
    try {
        return R"({"ok":false,"error":)" + compactJson(Json(message)) + "}";
    } catch (const std::exception&) {
        return R"({"ok":false})";
    }
}

std::string ControlServer::jsonResponse(const std::string& status, std::string_view body) {
    return ClientConn::httpResponse(status, jsonHeaders(body.size()), body);
}

void ControlServer::sendJSON(ClientConn& conn, const std::string& status, const std::string& body) {
    conn.reply(jsonResponse(status, body));
}

// MARK: routes

void ControlServer::route(HTTPRequest request, const std::shared_ptr<ClientConn>& conn) {
    // CORS preflight is answered before any password check.
    if (request.method == "OPTIONS") {
        conn->reply(ClientConn::httpResponse("204 No Content",
                                             {{"Access-Control-Allow-Origin", "*"},
                                              {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                                              {"Content-Length", "0"}},
                                             {}));
        return;
    }
    const std::string path = decodedPath(request.path);
    // The root, the upload page and the /api/upload/ routes are reachable without the control
    // password; every other path needs it.
    const bool open = path.empty() || path == "/" || path == "/upload" || path.rfind("/api/upload/", 0) == 0;
    if (!open && !controlAuthorized(queryDict(request.path), request.headers))
        return refuseControl(request, conn, false);
    // Sent away, the request goes unanswered and undone; one sent away later, while it waits for the
    // application, has its reply withdrawn (remove): a command never acts without its reply.
    if (!open && gate_.password() && !conns_.prove(*conn, Proof::password)) return;

    if (path.empty() || path == "/") {
        const std::string body = "Ombry control API \u2014 see /api/state\n";
        conn->reply(ClientConn::httpResponse("200 OK",
                                             {{"Content-Type", "text/plain; charset=utf-8"},
                                              {"Content-Length", std::to_string(body.size())},
                                              {"Access-Control-Allow-Origin", "*"}},
                                             body));
        return;
    }
    // The client's accept-encoding decides which of the cached replies is sent.
    const bool gzip = acceptsGzip(request.header("accept-encoding"));
    if (path == "/api/state") return routeState(conn, gzip);
    if (path == "/api/clips") {
        // The clips body is built once from latestSnapshot_, then reused. A snapshot that fails to
        // convert leaves "{}", and no snapshot yields an empty clips array.
        if (!clipsText_.owner) {
            std::string body = "{}";
            try {
                Json clips = Json::array();
                if (latestSnapshot_) clips = toJson(latestSnapshot_->built()).at("clips");
                body = compactJson(Json{{"clips", clips}});
            } catch (const std::exception&) {
            }
            clipsText_ = piecesOf(std::make_shared<const std::string>(std::move(body)));
        }
        // A plain and a gzip reply are cached apart, each built on the first request that asks for
        // it.
        auto& reply = gzip ? clipsGzipReply_ : clipsReply_;
        if (!reply) reply = jsonReply(clipsText_, gzip);
        return conn->reply(reply);
    }
    if (path == "/upload") return routeUploadPage(request, conn);
    if (path == "/api/upload/meta") return routeUploadMeta(request, conn);
    static const std::string thumbPrefix = "/api/thumb/";
    if (path.rfind(thumbPrefix, 0) == 0) {
        const std::string rest = path.substr(thumbPrefix.size());
        // The id is decoded once more after decodedPath: "/api/thumb/a%2520b" becomes path
        // "/api/thumb/a%20b" and id "a b"; an id that fails to decode is looked up as it stands.
        const std::string id = percentDecode(rest).value_or(rest);
        const std::string body = errorBody("no thumbnail for " + id);
        // The same not-found reply serves an id missing from thumbIndex_ and, through serveFile,
        // an indexed file that cannot be opened.
        const std::string missing = ClientConn::httpResponse("404 Not Found",
                                                             {{"Content-Type", "application/json; charset=utf-8"},
                                                              {"Content-Length", std::to_string(body.size())},
                                                              {"Access-Control-Allow-Origin", "*"},
                                                              {"Cache-Control", "no-cache"}},
                                                             body);
        auto it = thumbIndex_.find(id);
        if (it == thumbIndex_.end()) return conn->reply(missing);
        // Whether the file is there is found out off the network thread, where it is opened.
        const std::string* range = request.header("range");
        // A Range header is passed on, so partial requests of a thumbnail are served in part.
        return conn->serveFile(it->second, range ? std::optional<std::string>(*range) : std::nullopt, request.method,
                               missing);
    }
    // Commands are parsed from the raw target, with its query, not from the decoded path.
    if (auto command = ControlCommand::parse(request.path)) return routeCommand(*command, conn);
    sendJSON(*conn, "404 Not Found", errorBody("unknown route " + path));
}

void ControlServer::routeCommand(const ControlCommand& command, const std::shared_ptr<ClientConn>& conn) {
    // Without a perform hook, commands are refused at once.
    if (!perform) return sendJSON(*conn, "400 Bad Request", errorBody("control not wired"));
    leaveQueue<ControlResult>(
        conn,
        [&](auto answer) {
            const auto reply = ControlReply::withdrawable(std::move(answer));
            waitingCommands_[conn.get()] = reply;
            perform(command, reply);
        },
        [](ControlServer& s, ClientConn& c, ControlResult result) {
            // Runs on strand_ only while both the server and the connection live. The entry is
            // dropped first, so the connection has none left.
            s.waitingCommands_.erase(&c);
            // Each result kind maps to one status: ok to 200 with {"ok":true}, notFound to 404,
            // badRequest to 400, refused to 409 with the message as error.
            switch (result.kind) {
                case ControlResult::Kind::ok: return sendJSON(c, "200 OK", R"({"ok":true})");
                case ControlResult::Kind::notFound: return sendJSON(c, "404 Not Found", errorBody(result.message));
                case ControlResult::Kind::badRequest: return sendJSON(c, "400 Bad Request", errorBody(result.message));
                case ControlResult::Kind::refused: return sendJSON(c, "409 Conflict", errorBody(result.message));
            }
        });
}

}  // namespace ombry
