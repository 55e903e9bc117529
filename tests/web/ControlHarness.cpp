// One remote-control server on loopback, for the upload-page tests, driven by JSON lines on standard input:
//   {"op":"upload","enabled":bool,"token":"..."}     switches uploads and sets the token
//   {"op":"playlists","playlists":[{"id","name"}]}   what the server offers uploaders
//   {"op":"show","id":"...","name":"...","playlists":[...],"savedFrom":[...]}   another show opened (default
//                                                    "show-1", "Gala"), or the open one saved under a new
//                                                    name and id (savedFrom: the ids it had)
//   {"op":"ingest","ok":bool,"kept":bool,"message":"..."}   how the intake answers later uploads (default: ok;
//                                                    kept: in the show, not yet saved, with the message)
//   {"op":"showAfterNextIngest", ...as "show"}       the operator opens that show (or saves under a new
//                                                    name) right after the next file is taken in, before
//                                                    it is answered
// It prints {"port":N} (or {"error":...}) once started, and {"ingest":{...}} for every file handed to the
// intake: what the request said, and the size, SHA-256 and first bytes (hex) of the file it received. Like
// the application, an upload naming a show that is not the open one is refused with the intake's sentence
// (by the server before its body, as the application tells it the show open),
// and an accepted file asking for a new playlist makes one ("new-1", …) that later meta replies offer. End
// of input or SIGTERM stops it.
#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "Engine/Servers/ControlServer.hpp"
#include "Engine/Intake/ContentHash.hpp"
#include "Engine/Intake/Intake.hpp"
#include "HarnessLines.hpp"

using namespace ombry;

namespace {

// The intake's side of the harness: touched from the hooks' threads and the reading thread.
struct Receiver {
    std::mutex mutex;
    std::string showId = "show-1";
    std::string showName = "Gala";
    std::vector<std::string> savedFrom;
    std::optional<Json> showAfterIngest;
    std::vector<UploadPlaylistInfo> playlists;
    bool accept = true;
    bool kept = false;
    std::string message;
    int made = 0;
};

std::string firstBytesHex(const std::filesystem::path& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

int main(int argc, char** argv) {
    harness::installSignals();
    auto args = harness::options(argc, argv);
    Receiver intake;

    ControlServer::Options options;
    options.bindAddress = "127.0.0.1";
    options.uploadPage = args["page"];
    options.incomingDir = args["incoming"];
    auto server = ControlServer::create(options);
    server->uploadShow = [&intake](std::function<void(UploadShow)> reply) {
        UploadShow show;
        {
            std::lock_guard lock(intake.mutex);
            show = {intake.showId, intake.showName, intake.playlists, intake.savedFrom};
        }
        reply(std::move(show));
    };
    // Under the receiver's lock.
    auto openShow = [&intake, srv = server.get()](const Json& j) {
        intake.showId = j.at("id").get<std::string>();
        intake.showName = j.at("name").get<std::string>();
        intake.playlists.clear();
        for (const auto& p : j.at("playlists")) intake.playlists.push_back({p.at("id"), p.at("name")});
        intake.savedFrom = j.value("savedFrom", std::vector<std::string>{});
        srv->setUploadProject(intake.showId, intake.savedFrom);
    };
    server->ingestUpload = [&intake, openShow](UploadIngestRequest request, std::function<void(UploadIngestResult)> reply) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(request.tempPath, ec);
        harness::emit({{"ingest",
                        {{"tempPath", request.tempPath},
                         {"originalFilename", request.originalFilename},
                         {"displayName", optionalText(request.displayName)},
                         {"playlistId", optionalText(request.playlistId)},
                         {"newPlaylistName", optionalText(request.newPlaylistName)},
                         {"projectId", optionalText(request.projectId)},
                         {"size", ec ? Json(nullptr) : Json(size)},
                         {"sha256", optionalText(ContentHash::sha256(request.tempPath))},
                         {"head", firstBytesHex(request.tempPath, 16)}}}});
        std::filesystem::remove(request.tempPath, ec);
        UploadIngestResult result;
        {
            std::lock_guard lock(intake.mutex);
            if (request.projectId && *request.projectId != intake.showId &&
                std::find(intake.savedFrom.begin(), intake.savedFrom.end(), *request.projectId) == intake.savedFrom.end()) {
                result = UploadIngestResult::failed(Intake::showChangedMessage);
            } else if (!intake.accept) {
                result = UploadIngestResult::failed(intake.message);
            } else {
                const std::string id = "clip-" + std::to_string(++intake.made);
                if (request.newPlaylistName && !request.playlistId)
                    intake.playlists.push_back({"new-" + std::to_string(intake.made), *request.newPlaylistName});
                const std::string name = request.displayName.value_or(request.originalFilename);
                result = intake.kept ? UploadIngestResult::keptUnsaved(id, name, intake.message)
                                     : UploadIngestResult::success(id, name);
            }
            if (intake.showAfterIngest) openShow(*std::exchange(intake.showAfterIngest, std::nullopt));
        }
        reply(std::move(result));
    };

    server->setUploadProject(intake.showId);
    const auto port = static_cast<std::uint16_t>(args.count("port") ? std::stoi(args["port"]) : 0);
    if (!harness::startAndAnnounce(*server, port)) return 1;

    harness::readOperations([&](const Json& j) {
        const std::string op = j.at("op");
        if (op == "upload") {
            std::optional<std::string> token;
            if (j.contains("token") && !j.at("token").is_null()) token = j.at("token").get<std::string>();
            server->configureUpload(j.at("enabled").get<bool>(), token);
        } else if (op == "playlists") {
            std::lock_guard lock(intake.mutex);
            intake.playlists.clear();
            for (const auto& p : j.at("playlists")) intake.playlists.push_back({p.at("id"), p.at("name")});
        } else if (op == "show") {
            std::lock_guard lock(intake.mutex);
            openShow(j);
        } else if (op == "showAfterNextIngest") {
            std::lock_guard lock(intake.mutex);
            intake.showAfterIngest = j;
        } else if (op == "ingest") {
            std::lock_guard lock(intake.mutex);
            intake.accept = j.at("ok").get<bool>();
            intake.kept = j.value("kept", false);
            intake.message = j.value("message", "");
        }
        // The server's strand takes a change before any request that comes after this answer.
        harness::emit({{"done", op}});
    });
    server->stop();
    return 0;
}
