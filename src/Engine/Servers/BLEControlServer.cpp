/*
 * Runs the Bluetooth LE control server on one serial executor: public calls post their work there
 * through onQueue, and the peripheral's delegate callbacks arrive there too. start and stop only
 * record the wanted state; applyDesiredState carries it out once the radio is powered on, either
 * adding the GATT service and advertising or removing it and dropping every subscriber. Written
 * command paths pass the password gate in handle and then become a state send, a thumbnail or a
 * ControlCommand handed to perform. Every outgoing message goes through enqueue into outbox_, and
 * drain sends it in chunks, holding a refused chunk in pendingChunk_ until the link is ready
 * again.
 */
#include "Engine/Servers/BLEControlServer.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "Engine/Model/Issues.hpp"
#include "Engine/Control/UriReference.hpp"
#include "Engine/Model/TextBytes.hpp"
#include "Platform/Media/MediaProbe.hpp"
#include "Platform/Product.hpp"

namespace ombry {

namespace {

constexpr const char* kLog = "BLE";


const char* caseName(ControlResult::Kind kind) {
    switch (kind) {
    case ControlResult::Kind::ok: return "ok";
    case ControlResult::Kind::notFound: return "notFound";
    case ControlResult::Kind::badRequest: return "badRequest";
    case ControlResult::Kind::refused: return "refused";
    }
    return "";
}

void logResult(const std::string& basePath, const ControlResult& result) {
    // Only failures reach the log; an ok result is silent.
    if (result.kind == ControlResult::Kind::ok) return;
    Diag::note(kLog, "command " + basePath + " -> " + caseName(result.kind) + "(\"" + result.message + "\")");
}

BLEBytes bytesOf(std::string_view s) { return BLEBytes(s.begin(), s.end()); }

}  // namespace

std::shared_ptr<BLEControlServer> BLEControlServer::create(boost::asio::any_io_executor queue, bt::PeripheralFactory factory,
                                                           std::optional<std::string> hostName, const Clock& clock) {
    // The constructor is private, so std::make_shared cannot reach it. The object must be owned by
    // a shared_ptr, because onQueue calls shared_from_this.
    return std::shared_ptr<BLEControlServer>(new BLEControlServer(std::move(queue), std::move(factory), std::move(hostName), clock));
}

BLEControlServer::BLEControlServer(boost::asio::any_io_executor queue, bt::PeripheralFactory factory,
                                   std::optional<std::string> hostName, const Clock& clock)
    : queue_(std::move(queue)), factory_(std::move(factory)), hostName_(std::move(hostName)), clock_(clock) {}

template <class F>
void BLEControlServer::onQueue(F&& fn) {
    // Capturing self keeps the server alive until the posted work has run, so queued lambdas that
    // capture a raw this stay valid.
    boost::asio::post(queue_, [self = shared_from_this(), fn = std::forward<F>(fn)]() mutable { fn(); });
}

void BLEControlServer::configureControl(std::optional<std::string> password) {
    onQueue([this, password = std::move(password)] {
        // The advertisement is restarted only when configure reports a change while the service is
        // up and advertising, so the marker UUID follows the password.
        const bool presenceChanged = gate_.configure(std::move(password));
        // Only the marker depends on the password, and only on whether there is one.
        if (presenceChanged && serviceUp_ && manager_ && manager_->isAdvertising()) {
            manager_->stopAdvertising();
            manager_->startAdvertising(advertisingData());
        }
    });
}

void BLEControlServer::start() {
    onQueue([this] {
        shouldRun_ = true;
        if (!manager_) {
            // The peripheral gets a weak pointer to its delegate, and this post function sends its
            // callbacks onto the server's queue.
            auto post = [q = queue_](std::function<void()> fn) { boost::asio::post(q, std::move(fn)); };
            // Its first state report applies the wanted state.
            manager_ = factory_(weak_from_this(), post);
        } else {
            // With the peripheral already made, the wanted state is applied at once; if the radio
            // is off, applyDesiredState returns and the next state report applies it.
            applyDesiredState();
        }
    });
}

void BLEControlServer::stop() {
    onQueue([this] {
        shouldRun_ = false;
        applyDesiredState();
    });
}

void BLEControlServer::push(std::shared_ptr<const LiveSnapshot> snapshot) {
    if (!snapshot) return;
    onQueue([this, snapshot = std::move(snapshot)]() mutable {
        // Stored even with no subscribers, so a later subscribe or /api/state request has
        // something to send.
        latestSnapshot_ = std::move(snapshot);
        // Every state subscriber gets it, password or not: the platform does not say who is behind a link.
        if (!stateSubscribers_.empty()) enqueueSnapshot();
    });
}

void BLEControlServer::push(ControlSnapshot snapshot) {
    try {
        // Built on the caller's thread, so an encoding failure is caught here and nothing is
        // posted.
        push(LiveSnapshot::fixed(std::move(snapshot)));
    } catch (const std::exception&) {
        // not encodable: dropped
    }
}

void BLEControlServer::updatePlayheads(std::shared_ptr<const LiveSnapshot> snapshot) {
    if (!snapshot) return;
    onQueue([this, snapshot = std::move(snapshot)]() mutable { latestSnapshot_ = std::move(snapshot); });
}

void BLEControlServer::enqueueSnapshot() {
    // The text is made with transportNow() when the message is queued, not when it was pushed.
    // Snapshots are the only compressed messages.
    enqueue(bytesOf(latestSnapshot_->text(transportNow())), MsgKind::snapshot, true, false);
}

void BLEControlServer::pushTransport(ControlTransportMessage message) {
    onQueue([this, message = std::move(message)] {
        if (stateSubscribers_.empty()) return;
        // Monotonic: a wall-clock step back must not silence ticks.
        const double now = clock_.monotonic();
        // At most one tick per second: ticks at 10.0, 10.4 and 11.0 give sent, dropped, sent,
        // since 11.0 − 10.0 is not below 1.0. The time is recorded before encoding, so a tick that
        // fails to encode still uses the slot.
        if (lastTransportSent_ && now - *lastTransportSent_ < 1.0) return;
        lastTransportSent_ = now;
        std::string json;
        try {
            json = wireText(message);
        } catch (const std::exception&) {
            return;
        }
        enqueue(bytesOf(json), MsgKind::tick, false, false);
    });
}

void BLEControlServer::updateThumbIndex(std::map<std::string, std::string> idToPath) {
    onQueue([this, index = std::move(idToPath)]() mutable { thumbIndex_ = std::move(index); });
}

// An empty host name falls back to the product name, as an absent one does.
std::string BLEControlServer::hostLabel() const { return hostName_ && !hostName_->empty() ? *hostName_ : product::name; }

bt::Advertisement BLEControlServer::advertisingData() const {
    bt::Advertisement ad;
    ad.serviceUuids.push_back(ble::serviceUuid);
    if (gate_.password()) ad.serviceUuids.push_back(ble::passwordMarkerUuid);
    ad.localName = hostLabel();
    return ad;
}

void BLEControlServer::dropLinks() {
    stateSubscribers_.clear();
    thumbSubscribers_.clear();
    outbox_.clear();
    // The half-sent chunk goes too, so a later link starts on a whole message. The sequence
    // counters are kept.
    pendingChunk_.reset();
}

void BLEControlServer::applyDesiredState() {
    // Nothing happens until a peripheral exists and the radio is on; peripheralDidUpdateState
    // calls this again when it is.
    if (!manager_ || manager_->state() != bt::BluetoothState::poweredOn) return;
    if (!shouldRun_ && serviceUp_) {
        manager_->stopAdvertising();
        manager_->removeAllServices();
        // Cleared only here, where the services are removed; a power loss keeps it.
        haveChars_ = false;
        serviceUp_ = false;
        dropLinks();
        if (onClientsChanged) onClientsChanged(0);
    } else if (shouldRun_ && !serviceUp_) {
        bt::GattService service{ble::serviceUuid,
                                {{ble::commandCharUuid, true, false}, {ble::stateCharUuid, false, true}, {ble::thumbCharUuid, false, true}}};
        manager_->addService(service);
        haveChars_ = true;
        manager_->startAdvertising(advertisingData());
        serviceUp_ = true;
        Diag::note(kLog, "control advertising as " + hostLabel());
    }
}

void BLEControlServer::peripheralDidUpdateState(bt::BluetoothState state) {
    // Leaving poweredOn drops the service and every link. applyDesiredState then returns early,
    // and on the next poweredOn it rebuilds the service because serviceUp_ is false while
    // shouldRun_ holds.
    if (state != bt::BluetoothState::poweredOn) {
        serviceUp_ = false;
        dropLinks();
        if (onClientsChanged) onClientsChanged(0);
    }
    applyDesiredState();
    if (onStateChange) onStateChange(state);
}

void BLEControlServer::peripheralDidSubscribe(const bt::Central& central, const std::string& characteristic) {
    if (characteristic == ble::stateCharUuid) {
        // Keyed by central id, so a repeated subscribe replaces the entry instead of adding one.
        stateSubscribers_[central.id] = central;
        // With a password, a new listener waits until it asks for the state with the password.
        if (!gate_.password() && latestSnapshot_) enqueueSnapshot();
        // Only state subscribers are counted; thumbnail subscribers never change the reported
        // number.
        if (onClientsChanged) onClientsChanged(int(stateSubscribers_.size()));
    } else if (characteristic == ble::thumbCharUuid) {
        thumbSubscribers_[central.id] = central;
    }
}

void BLEControlServer::peripheralDidUnsubscribe(const bt::Central& central, const std::string& characteristic) {
    if (characteristic == ble::stateCharUuid) {
        stateSubscribers_.erase(central.id);
        if (onClientsChanged) onClientsChanged(int(stateSubscribers_.size()));
    } else if (characteristic == ble::thumbCharUuid) {
        thumbSubscribers_.erase(central.id);
    }
}

void BLEControlServer::peripheralDidReceiveWrite(const std::vector<bt::WriteRequest>& requests) {
    if (requests.empty() || !manager_) return;
    for (const auto& request : requests) {
        // A missing or non-UTF-8 value fails the whole batch, although the requests before it have
        // already been handled. One answer, tied to the first request, covers the batch.
        if (!request.value || !isUtf8(std::string_view(reinterpret_cast<const char*>(request.value->data()), request.value->size()))) {
            manager_->respond(requests.front(), bt::AttResult::unlikelyError);
            return;
        }
        // The central is passed so the gate can slow down guessing per central.
        handle(std::string(request.value->begin(), request.value->end()), request.central);
    }
    manager_->respond(requests.front(), bt::AttResult::success);
}

void BLEControlServer::peripheralIsReadyToUpdateSubscribers() { drain(); }

void BLEControlServer::peripheralDidStartAdvertising(const std::optional<std::string>& error) {
    if (error) Diag::note(kLog, "advertising failed: " + *error);
}

namespace {

// The passwords a written path gives: the values of its query items "k".
std::vector<const std::string*> givenPasswords(const std::optional<UriReference>& ref) {
    std::vector<const std::string*> given;
    if (ref)
        for (const auto& item : ref->queryItems)
            if (item.name == "k" && item.value) given.push_back(&*item.value);
    return given;
}

}  // namespace

// A fresh gate keeps no guess history: with password "x", "/api/state?k=x" is admitted and
// "/api/state" is not.
bool BLEControlServer::authorized(const std::string& path, const std::optional<std::string>& password) {
    PasswordGate gate;
    gate.configure(password);
    return gate.admits(givenPasswords(UriReference::parse(path)));
}

void BLEControlServer::handle(const std::string& path, const std::string& central) {
    // The HTTP server's gate: a password reads the same over both, and a central that keeps guessing is
    // slowed down alike.
    const auto check = gate_.check(givenPasswords(UriReference::parse(path)), central, clock_.monotonic());
    // A paused central gets no answer at all, not even the unauthorized message.
    if (check.verdict == PasswordGate::Verdict::wait) return;  // paused: refused without an answer
    if (check.verdict != PasswordGate::Verdict::allowed) {
        Diag::note(kLog, "command rejected — control password required");
        sendUnauthorized();
        return;
    }
    // Dropping the query keeps the "k" items, and so the password, out of the log lines.
    const std::string basePath = path.substr(0, path.find('?'));
    if (path.starts_with("/api/thumb/")) {
        serveThumb(path);
    } else if (path == "/api/state" || path.starts_with("/api/state?")) {
        if (latestSnapshot_) enqueueSnapshot();
    } else if (auto command = ControlCommand::parse(path); !command) {
        Diag::note(kLog, "unknown route " + basePath);
    } else if (!perform) {
        logResult(basePath, ControlResult::badRequest("control not wired"));
    } else {
        // The result only reaches the log, so it needs nothing of this server.
        perform(std::move(*command), [basePath](ControlResult result) { logResult(basePath, result); });
    }
}

void BLEControlServer::sendUnauthorized() { enqueue(bytesOf(ble::unauthorizedMessage), MsgKind::authError, false, false); }

void BLEControlServer::serveThumb(const std::string& requestPath) {
    // The decoded path (the whole text when it is not a URI reference) less "/api/thumb/", decoded once more
    // when it can be.
    const auto ref = UriReference::parse(requestPath);
    const std::string path = ref ? ref->path : requestPath;
    // 11 is the length of "/api/thumb/": "/api/thumb/abc" gives "abc", and "/api/thumb/" alone
    // gives an empty id.
    std::string id = path.size() > 11 ? path.substr(11) : std::string();
    if (auto decoded = percentDecode(id)) id = std::move(*decoded);

    // Keyed by the full request text, so two spellings of one id are cached apart; an empty result
    // for an unknown id is cached too.
    auto cached = thumbCache_.find(requestPath);
    if (cached == thumbCache_.end()) {
        BLEBytes jpeg = tinyThumb(id);
        // Cleared whole once it holds more than the limit (301 entries), not trimmed one by one.
        if (thumbCache_.size() > ble::thumbCacheLimit) thumbCache_.clear();
        cached = thumbCache_.emplace(requestPath, std::move(jpeg)).first;
    }
    auto record = BLEThumbMessage::encode(id, cached->second);
    // A record that cannot be encoded sends nothing, so the phone gets no reply for that id.
    if (!record) return;
    enqueue(std::move(*record), MsgKind::thumb, false, true);
}

BLEBytes BLEControlServer::tinyThumb(const std::string& id) const {
    const auto it = thumbIndex_.find(id);
    if (it == thumbIndex_.end()) return {};
    std::error_code ec;
    // The error_code overload turns an unreadable path into a missing one instead of throwing.
    if (!std::filesystem::exists(it->second, ec)) return {};
    const auto picture = media::probe::imageThumb(it->second, ble::thumbMaxSide);
    return picture ? media::probe::jpegBytes(*picture, ble::thumbQuality) : BLEBytes{};
}

void BLEControlServer::enqueue(BLEBytes data, MsgKind kind, bool compress, bool onThumbChar) {
    if (kind == MsgKind::snapshot) {
        // The newer snapshot replaces one that has not started, and goes to the back of the queue.
        const auto waiting = std::find_if(outbox_.begin(), outbox_.end(),
                                          [](const OutMessage& m) { return m.kind == MsgKind::snapshot && !m.started; });
        // A snapshot whose chunks have begun is kept, so subscribers receive it whole; only an
        // unstarted one is replaced.
        if (waiting != outbox_.end()) outbox_.erase(waiting);
    } else if (kind == MsgKind::tick || kind == MsgKind::authError) {
        // While a tick or rejection of the same kind is queued, started or not, a new one is
        // dropped.
        if (std::any_of(outbox_.begin(), outbox_.end(), [kind](const OutMessage& m) { return m.kind == kind; })) return;
    }
    uint8_t& counter = onThumbChar ? thumbSeq_ : stateSeq_;
    const uint8_t seq = counter;
    // Each characteristic has its own sequence, which wraps modulo 32: after 31 comes 0.
    counter = uint8_t((counter + 1) % 32);
    std::optional<BLEBytes> packed = compress ? BLEFrame::compress(data) : std::nullopt;
    // When compress gives nothing, the raw bytes go out with flag 0.
    const uint8_t flag = packed ? kBLECompressed : 0;
    outbox_.push_back(OutMessage{kind, BLEMessageChunker(packed ? std::move(*packed) : std::move(data), seq, flag), onThumbChar, false});
    drain();
}

void BLEControlServer::drain() {
    // Queued messages wait here until the radio is on and the service is up.
    if (!manager_ || manager_->state() != bt::BluetoothState::poweredOn || !serviceUp_) return;
    for (;;) {
        if (pendingChunk_) {
            if (!haveChars_) {
                pendingChunk_.reset();
                continue;
            }
            const char* uuid = pendingChunk_->onThumbChar ? ble::thumbCharUuid : ble::stateCharUuid;
            // A false return means the stack took nothing; the chunk stays, and
            // peripheralIsReadyToUpdateSubscribers calls drain again.
            if (!manager_->updateValue(pendingChunk_->data, uuid)) return;  // resent when the link is ready
            pendingChunk_.reset();
            continue;
        }
        if (outbox_.empty()) return;
        OutMessage& message = outbox_.front();
        if (message.chunker.finished()) {
            outbox_.pop_front();
            continue;
        }
        const auto& subscribers = message.onThumbChar ? thumbSubscribers_ : stateSubscribers_;
        // A message for a characteristic with no subscribers is dropped, not kept for later ones.
        if (subscribers.empty()) {
            outbox_.pop_front();
            continue;
        }
        // Every subscriber must take each chunk, so the smallest maximumUpdateValueLength wins:
        // 182 and 512 give 182.
        int chunkSize = subscribers.begin()->second.maximumUpdateValueLength;
        for (const auto& [id, central] : subscribers) chunkSize = std::min(chunkSize, central.maximumUpdateValueLength);
        // Marked before the first chunk is taken, so enqueue no longer replaces this snapshot.
        message.started = true;
        auto chunk = message.chunker.next(chunkSize);
        if (!chunk) {
            outbox_.pop_front();
            continue;
        }
        pendingChunk_ = PendingChunk{std::move(*chunk), message.onThumbChar};
    }
}

}  // namespace ombry
