// libFuzzer target: the remote-control server in this process over loopback, with a control password and
// uploads switched on. Each input is what one client sends on one connection (pipelined requests and
// commands, uploads of any length and name, a WebSocket upgrade and frames). As a WebSocket client does, it
// sends what follows an upgrade request once the server's answer to it came. Nothing but the upload page
// and thumbnails by id is served from disk, and the server keeps answering.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <fstream>
#include <string_view>
#include <vector>

#include "Engine/Servers/ControlServer.hpp"
#include "Engine/Servers/PasswordGate.hpp"
#include "ServerFuzz.hpp"

using namespace ombry;

namespace {

ControlSnapshot snapshot() {
    ControlSnapshot s;
    s.rev = 7;
    s.host = "Stage";
    // Enough clips for a state worth compressing: gzip replies and compressed pushes are made.
    for (int i = 1; i <= 20; ++i) {
        ControlClip c;
        c.index = i;
        c.id = "a b";
        c.name = "Clip " + std::to_string(i);
        s.clips.push_back(c);
    }
    return s;
}

// Where the head of the first upgrade request ends: the bytes up to there, then the rest.
std::vector<std::string_view> splitAtUpgrade(std::string_view bytes) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = bytes.find("\r\n\r\n", from);
        if (end == std::string_view::npos) return {bytes};
        std::string head(bytes.substr(from, end - from));
        for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (head.find("upgrade:") != std::string::npos && head.find("websocket") != std::string::npos)
            return {bytes.substr(0, end + 4), bytes.substr(end + 4)};
        from = end + 4;
    }
}

struct Served : fuzz::InProcessServer<ControlServer> {
    std::vector<std::string_view> segments(std::string_view bytes) override { return splitAtUpgrade(bytes); }
    // The upgrade's answer has come: a whole 101 head, or a refusal.
    bool answered(const std::string& received) override {
        const std::size_t at = received.find("HTTP/1.1 101 ");
        if (at != std::string::npos) return received.find("\r\n\r\n", at) != std::string::npos;
        return received.find("HTTP/1.1 401 ") != std::string::npos;
    }

    Served() {
        // A frame per input: what the server spaces by time (asking the application for the state at most
        // once a frame) comes due.
        secondsPerInput = 1.0 / 60;
        // A guesser's longest pause passes within a third of a second of waiting.
        secondsPerWait = PasswordGate::maxGuessDelay / 32;
        healthRequest = "GET /api/state?k=pw HTTP/1.1\r\nHost: x\r\n\r\n";
        healthExpect = "\"rev\":7";
        const auto root = fuzz::scratch();
        std::filesystem::create_directories(root / "thumbs");
        std::ofstream(root / "upload.html") << "<!doctype html><title>upload</title>";
        std::ofstream(root / "thumbs" / "a b.jpg") << "0123456789";
        fuzz::writeSecret(root / "secret.txt");

        auto o = options();
        o.serviceName = "Stage";
        o.uploadPage = root / "upload.html";
        o.incomingDir = root / "incoming";
        auto created = ControlServer::create(o);
        created->perform = [](ControlCommand, std::function<void(ControlResult)> reply) { reply(ControlResult::ok()); };
        created->snapshot = [](std::function<void(std::optional<ControlSnapshot>)> reply) { reply(snapshot()); };
        created->uploadShow = [](std::function<void(UploadShow)> reply) {
            reply({"show-1", "Gala", {{"p1", "Walk-in"}, {"p2", "Show"}}, {}});
        };
        created->ingestUpload = [](UploadIngestRequest request, std::function<void(UploadIngestResult)> reply) {
            std::error_code ec;
            std::filesystem::remove(request.tempPath, ec);
            reply(request.originalFilename.size() % 2 ? UploadIngestResult::success("new", request.originalFilename)
                                                      : UploadIngestResult::failed("That file isn't a clip."));
        };
        start(std::move(created));
        server->configureControl("pw");
        server->configureUpload(true, "tok");
        server->updateThumbIndex({{"a b", (root / "thumbs" / "a b.jpg").string()}});
        server->push(snapshot());
    }
};

}  // namespace

OMBRY_SERVER_FUZZ_TARGET(Served)
