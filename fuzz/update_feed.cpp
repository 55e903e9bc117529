// libFuzzer target: the update feed as the server sends it and the order of versions. The input's first
// three lines are versions, the rest a feed document. Versions compare as an order (each equal to itself,
// the two ways round opposite, transitive); a feed reads into items or a sentence saying it could not; the
// update offered is newer than the running version, in an allowed channel, and no allowed item is newer.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>

#include "Engine/Update/UpdateFeed.hpp"
#include "FuzzSupport.hpp"

using namespace ombry;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

void order(const std::string& a, const std::string& b, const std::string& c) {
    FUZZ_CHECK(UpdateFeed::compareVersions(a, a) == 0);
    const int ab = sign(UpdateFeed::compareVersions(a, b)), ba = sign(UpdateFeed::compareVersions(b, a));
    FUZZ_CHECK(ab == -ba);
    const int bc = sign(UpdateFeed::compareVersions(b, c)), ac = sign(UpdateFeed::compareVersions(a, c));
    if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0);
    if (ab >= 0 && bc >= 0) FUZZ_CHECK(ac >= 0);
    if (ab == 0) FUZZ_CHECK(ac == bc);
}

void offer(const std::vector<UpdateItem>& items, const std::string& current, bool beta) {
    const auto allowed = UpdateFeed::allowedChannels(beta);
    const auto found = UpdateFeed::newest(items, current, allowed);
    for (const auto& item : items) {
        if (item.channel && !allowed.count(*item.channel)) continue;
        const bool newer = UpdateFeed::compareVersions(item.version, current) > 0;
        if (!found) FUZZ_CHECK(!newer);
        else FUZZ_CHECK(UpdateFeed::compareVersions(item.version, found->version) <= 0);
    }
    if (!found) return;
    FUZZ_CHECK(UpdateFeed::compareVersions(found->version, current) > 0);
    FUZZ_CHECK(!found->channel || allowed.count(*found->channel));
    if (const auto notes = UpdateNotes::document(found->version, found->notesHTML, found->version))
        FUZZ_CHECK(fuzz::isUtf8(*notes));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in{std::string(fuzz::text(data, size))};
    std::string a, b, c;
    std::getline(in, a);
    std::getline(in, b);
    std::getline(in, c);
    order(a, b, c);
    std::string feed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto parsed = UpdateFeed::parse(feed);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        FUZZ_CHECK(!error->empty());
        return 0;
    }
    const auto& items = std::get<std::vector<UpdateItem>>(parsed);
    for (const auto& item : items) FUZZ_CHECK(!item.version.empty());
    for (bool beta : {false, true}) offer(items, a, beta);
    return 0;
}
