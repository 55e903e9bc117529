// The control server's advertising on the local network, and the status it reports.
#include "Engine/Model/Issues.hpp"
#include "Engine/Servers/ControlServer.hpp"
#include "Platform/HostName.hpp"
#include "Platform/Product.hpp"

namespace ombry {

// Each call withdraws the previous registration and bumps registrationGeneration_, so a late reply
// to the old one fails the generation check in the callback and is dropped; the reply is posted
// back onto the strand before it is handled.
void ControlServer::advertise() {
    if (!options_.advertiser) return;
    dnsService_.reset();
    const std::uint64_t generation = ++registrationGeneration_;
    std::string name = options_.serviceName;
    if (name.empty()) name = queryHostName().value_or(product::name);
    // Reports starting only on the first advertise or after a success, so a failed status stays
    // shown until the new registration answers.
    if (!lastAdvertiseStatus_ || lastAdvertiseStatus_->kind == AdvertiseStatus::Kind::registered)
        setAdvertiseStatus({AdvertiseStatus::Kind::starting, {}, 0});
    dnssd::ServiceSpec service{name, serviceType, port_, {}};
    if (gate_.password()) service.txt.push_back("auth=1");
    auto result = options_.advertiser->registerService(
        service, [weak = weak_from_this(), post = net::StrandPost(strand_), generation](int error, std::string confirmed) {
            post([weak, generation, error, confirmed = std::move(confirmed)] {
                auto self = weak.lock();
                // A reply for a registration withdrawn since is not this one's.
                if (self && generation == self->registrationGeneration_) self->handleRegisterReply(error, confirmed);
            });
        });
    // A refusal at the call itself is handled at once; a zero error without a registration is
    // reported as -1.
    if (result.registration && result.error == 0)
        dnsService_ = std::move(result.registration);
    else
        handleRegisterReply(result.error ? result.error : -1, name);
}

void ControlServer::reannounce() {
    dnsService_.reset();
    ++registrationGeneration_;
    if (lastAdvertiseStatus_ && lastAdvertiseStatus_->kind == AdvertiseStatus::Kind::registered)
        setAdvertiseStatus({AdvertiseStatus::Kind::starting, {}, 0});
    reannouncing_ = true;
    // Re-registers only if the server still wants to listen when the timer fires.
    reannounce_->arm(options_.reannounceSeconds, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->wantsListening_) return;
        self->reannouncing_ = false;
        self->advertise();
    });
}

void ControlServer::handleRegisterReply(int error, const std::string& name) {
    if (error == 0) {
        setAdvertiseStatus({AdvertiseStatus::Kind::registered, name, 0});
    } else {
        dnsService_.reset();  // registered again by the next heartbeat
        ++registrationGeneration_;
        // Notes only an error that differs from the previous reply's; a success resets
        // lastAdvertiseErr_ to 0, so the same error after a success is noted again.
        if (error != lastAdvertiseErr_) Diag::note("NET", "Bonjour registration failed (" + std::to_string(error) + ")");
        setAdvertiseStatus({AdvertiseStatus::Kind::failed, {}, error});
    }
    lastAdvertiseErr_ = error;
}

void ControlServer::setAdvertiseStatus(AdvertiseStatus status) {
    // An unchanged status is not reported again.
    if (lastAdvertiseStatus_ == status) return;
    lastAdvertiseStatus_ = status;
    if (onAdvertiseStatus) onAdvertiseStatus(status);
}

}  // namespace ombry
