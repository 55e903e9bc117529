// The control server's upload routes: the upload page, the playlists it offers, and files streamed to disk
// on a file thread and handed to the intake.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "Engine/Control/UriReference.hpp"
#include "Engine/Intake/Intake.hpp"
#include "Engine/Intake/UploadSink.hpp"
#include "Engine/Library/Library.hpp"
#include "Engine/Library/Store.hpp"
#include "Engine/Model/Issues.hpp"
#include "Engine/Model/JsonCoding.hpp"
#include "Engine/Model/TextBytes.hpp"
#include "Engine/Servers/ControlReplies.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Uuid.hpp"

namespace ombry {

namespace {

std::optional<std::string> nonEmptyTrimmed(const std::map<std::string, std::string>& query, const char* name) {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    std::string value = trimWhiteSpace(it->second);
    if (value.empty()) return std::nullopt;
    return value;
}

// An upload's file, written, synced and handed on through `work`, one serial thread: a slow disk blocks
// writes for as long as it takes to flush, which would hold up every connection of the network thread. A
// cancel queues behind the write in flight rather than close the file under it. When the disk refuses a
// piece (full, read-only) the file goes and `refused` gets the error number once, on the file thread; the
// rest of the body is read and dropped while the answer saying why goes out.
class FileThreadSink final : public HTTPBodySink {
public:
    FileThreadSink(std::shared_ptr<UploadSink> file, std::function<void(std::function<void()>)> work,
                   std::function<void(int)> refused)
        : file_(std::move(file)), work_(std::move(work)), refused_(std::move(refused)) {}
    void write(std::string_view chunk) override {
        if (file_) file_->write(chunk);
    }
    void writeThen(std::string_view chunk, std::function<void(bool ok)> done) override {
        if (!file_) return done(false);
        work_([file = file_, chunk, done = std::move(done), refused = refused_] {
            bool ok = true;
            try {
                file->write(chunk);  // nothing once cancelled
            } catch (const std::system_error& e) {
                file->cancel();  // no completion follows: never an ingest
                refused(e.code().value());
            } catch (...) {
                ok = false;
            }
            done(ok);
        });
    }
    void finish() override {
        if (auto file = std::move(file_)) work_([file] { file->finish(); });
    }
    void cancel() override {
        if (auto file = std::move(file_)) work_([file] { file->cancel(); });
    }

private:
    std::shared_ptr<UploadSink> file_;
    std::function<void(std::function<void()>)> work_;
    std::function<void(int)> refused_;
};

// An upload's file refused by the disk: the status and the reason for the sender, noted in the host's log.
std::pair<std::string, std::string> diskRefused(const std::string& name, int error) {
    // Out of descriptors is the host's moment, not its disk's: the sender tries again.
    if (error == EMFILE || error == ENFILE) {
        const std::string busy = "the host has too many files open: try again shortly";
        Diag::note("NET", "Upload of " + name + " refused: " + busy);
        return {"503 Service Unavailable", busy};
    }
    const std::string why = "cannot write to disk" + (error ? ": " + files::writeFailure(error) : std::string());
    Diag::note("NET", "Upload of " + name + " refused: " + why);
    const bool full = error == ENOSPC || error == EDQUOT;
    return {full ? "507 Insufficient Storage" : "500 Internal Server Error", why};
}

}  // namespace

void ControlServer::routeUploadPage(const HTTPRequest& request, const std::shared_ptr<ClientConn>& conn) {
    if (!uploadAuthorized(queryDict(request.path), request.headers)) {
        const std::string body = "Upload link invalid, or uploads are disabled in Ombry's settings.\n";
        conn->reply(ClientConn::httpResponse(
            "401 Unauthorized",
            {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", std::to_string(body.size())}}, body));
        return;
    }
    pageWaiters_.push_back(conn);
    if (uploadPageCache_) return uploadPageRead({});
    if (pageWaiters_.size() > 1) return;  // the read under way answers this one too
    // Read once, on a file thread: a slow disk would hold every connection of the network thread.
    const auto file = options_.uploadPage.empty() ? paths::resource("UploadPage/upload.html") : options_.uploadPage;
    options_.fileOps([weak = weak_from_this(), post = net::StrandPost(strand_), file] {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        std::string page = in && !text.str().empty() ? text.str()
                                                     : "<!doctype html><p>Upload page missing from app bundle.</p>";
        post([weak, page = std::move(page)]() mutable {
            if (auto self = weak.lock()) self->uploadPageRead(std::move(page));
        });
    });
}

void ControlServer::uploadPageRead(std::string page) {
    if (!uploadPageCache_) uploadPageCache_ = std::move(page);
    const auto reply = std::make_shared<const std::string>(
        ClientConn::httpResponse("200 OK",
                                 {{"Content-Type", "text/html; charset=utf-8"},
                                  {"Content-Length", std::to_string(uploadPageCache_->size())},
                                  {"Cache-Control", "no-cache"}},
                                 *uploadPageCache_));
    for (const auto& waiter : std::exchange(pageWaiters_, {}))
        if (auto conn = waiter.lock()) conn->reply(reply);
}

void ControlServer::routeUploadMeta(const HTTPRequest& request, const std::shared_ptr<ClientConn>& conn) {
    if (!uploadAuthorized(queryDict(request.path), request.headers))
        return sendJSON(*conn, "401 Unauthorized", errorBody("bad or missing token"));
    auto ask = [hook = uploadShow](std::function<void(UploadShow)> reply) {
        if (hook)
            hook(std::move(reply));
        else
            reply({});
    };
    leaveQueue<UploadShow>(
        conn, ask, [](ControlServer&, ClientConn& c, UploadShow show) {
            std::string body = "{}";
            try {
                Json list = Json::array();
                for (const auto& p : show.playlists) list.push_back(Json{{"id", p.id}, {"name", p.name}});
                // Sets are ordered: each list comes out sorted.
                Json meta = Json::object();
                meta["playlists"] = list;
                // The page sends the show's id with each file: a file for a show no longer open is refused.
                if (!show.id.empty())
                    meta["show"] = Json{{"id", show.id}, {"name", show.name}, {"savedFrom", show.savedFrom}};
                meta["maxBytes"] = maxUploadBytes;
                meta["extensions"] = Json{{"video", Library::videoExt}, {"image", Library::imageExt},
                                          {"audio", Library::audioExt}};
                body = compactJson(meta);
            } catch (const std::exception&) {
            }
            sendJSON(c, "200 OK", body);
        });
}

BodyDisposition ControlServer::rejectUpload(ClientConn& conn, const std::string& status, const std::string& message) {
    const std::string body = errorBody(message);
    conn.sendHTTPClosing(status,
                         {{"Content-Type", "application/json; charset=utf-8"},
                          {"Content-Length", std::to_string(body.size())},
                          {"Access-Control-Allow-Origin", "*"}},
                         body);
    return BodyDisposition::handled();
}

BodyDisposition ControlServer::disposition(const HTTPRequest& request, std::int64_t contentLength,
                                           const std::shared_ptr<ClientConn>& conn) {
    if (request.method != "POST") return BodyDisposition::buffer();
    const auto reference = UriReference::parse(request.path);
    if (!reference) {
        // Buffered, a large body would close the connection unanswered.
        if (decodedPath(request.path) == "/api/upload/file")
            return rejectUpload(*conn, "400 Bad Request", "upload address not valid: its escapes must be UTF-8 text");
        return BodyDisposition::buffer();
    }
    if (reference->path != "/api/upload/file") return BodyDisposition::buffer();
    const auto query = queryDict(request.path);
    if (!uploadAuthorized(query, request.headers)) return rejectUpload(*conn, "401 Unauthorized", "bad or missing token");
    if (contentLength <= 0) return rejectUpload(*conn, "411 Length Required", "Content-Length required");
    if (contentLength > maxUploadBytes)
        return rejectUpload(*conn, "413 Payload Too Large",
                            "file exceeds " + std::to_string(maxUploadBytes >> 30) + " GB limit");
    auto filename = query.find("filename");
    const std::string name = MediaIngest::sanitizedFilename(filename == query.end() ? std::string() : filename->second);
    if (!Library::kind(name)) return rejectUpload(*conn, "415 Unsupported Media Type", "unsupported file type: " + name);
    if (!conns_.prove(*conn)) return BodyDisposition::handled();  // an upload with the right token; or sent away

    const auto folder = options_.incomingDir.empty() ? Store::mediaIncomingDir() : options_.incomingDir;
    UploadIngestRequest ingest;
    ingest.tempPath = (folder / (makeUuid() + std::filesystem::path(name).extension().string())).string();
    ingest.originalFilename = name;
    ingest.displayName = nonEmptyTrimmed(query, "title");
    ingest.playlistId = nonEmptyTrimmed(query, "playlist");
    ingest.newPlaylistName = nonEmptyTrimmed(query, "newPlaylist");
    ingest.origin = MediaOrigin::upload;
    if (auto show = nonEmptyTrimmed(query, "show")) {
        // For a show that is not open: refused before a byte of the body is read (the intake asks again).
        const bool open = uploadProject_.empty() || *show == uploadProject_ ||
                          std::find(uploadSavedFrom_.begin(), uploadSavedFrom_.end(), *show) != uploadSavedFrom_.end();
        if (!open) return rejectUpload(*conn, "409 Conflict", Intake::showChangedMessage);
        ingest.projectId = std::move(show);
    } else if (!uploadProject_.empty()) {
        ingest.projectId = uploadProject_;
    }
    // The file is made on a file thread (a slow disk would hold every connection of the network thread);
    // nothing more is read from the connection until then. The completion runs where the file was synced. It
    // goes back to the strand without locking the server there: a last release on the file thread would have
    // the server's pool wait for itself.
    options_.fileOps([weakSelf = weak_from_this(), weakConn = std::weak_ptr<ClientConn>(conn),
                      post = net::StrandPost(strand_), folder, ingest, run = run_, ops = options_.fileOps] {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        errno = 0;
        std::shared_ptr<UploadSink> file =
            UploadSink::create(ingest.tempPath, [weakSelf, weakConn, post, ingest, run](const std::filesystem::path&,
                                                                                          bool stored) {
                post([weakSelf, weakConn, ingest, run, stored] {
                    auto self = weakSelf.lock();
                    if (!self) return;
                    if (stored) return self->completeUpload(ingest, weakConn, run);
                    // The disk refused the file at its last sync: a failure, never an ingest.
                    if (auto conn = weakConn.lock(); conn && run == self->run_)
                        sendJSON(*conn, "500 Internal Server Error", errorBody("cannot write to disk"));
                });
            });
        const int error = file ? 0 : ec ? ec.value() : errno;
        post([weakSelf, weakConn, file, run, ops, post, error, name = ingest.originalFilename] {
            auto self = weakSelf.lock();
            auto conn = weakConn.lock();
            if (!self || !conn || run != self->run_) {
                // The sender has gone, or the server stopped and closed it.
                if (conn) conn->close();
                if (file) ops([file] { file->cancel(); });
                return;
            }
            if (!file) {
                // The incoming folder cannot be written (full, read-only): the sender and the host's log say why.
                const auto [status, why] = diskRefused(name, error);
                self->rejectUpload(*conn, status, why);
                return;
            }
            auto refused = [weakSelf, weakConn, post, run, name](int error) {
                post([weakSelf, weakConn, run, answer = diskRefused(name, error)] {
                    auto self = weakSelf.lock();
                    auto conn = weakConn.lock();
                    if (!self || !conn || run != self->run_) return;
                    self->rejectUpload(*conn, answer.first, answer.second);
                });
            };
            conn->streamBody(std::make_shared<FileThreadSink>(file, self->options_.fileWork, std::move(refused)));
        });
    });
    return BodyDisposition::handled();
}

void ControlServer::dropUpload(const UploadIngestRequest& request) {
    options_.fileOps([path = request.tempPath] {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    });
}

void ControlServer::completeUpload(UploadIngestRequest request, const std::weak_ptr<ClientConn>& weakConn,
                                   std::uint64_t run) {
    // Its connection was closed by a stop: the sender saw the upload fail, and the owner hears nothing more.
    if (run != run_) return dropUpload(request);
    if (!ingestUpload) {
        std::error_code ec;
        std::filesystem::remove(request.tempPath, ec);
        if (auto conn = weakConn.lock()) sendJSON(*conn, "500 Internal Server Error", errorBody("upload not wired"));
        return;
    }
    auto conn = weakConn.lock();
    auto answer = [](ControlServer&, ClientConn& c, UploadIngestResult result) {
        if (!result.ok) return sendJSON(c, "500 Internal Server Error", errorBody(result.message));
        std::string body = R"({"ok":true})";
        try {
            Json reply{{"ok", true}, {"id", result.id}, {"name", result.name}};
            // In the show, not yet saved with it: accepted, and nothing for the sender to send again.
            if (result.kept) {
                reply["kept"] = true;
                reply["message"] = result.message;
            }
            body = compactJson(reply);
        } catch (const std::exception&) {
        }
        sendJSON(c, result.kept ? "202 Accepted" : "200 OK", body);
    };
    auto ask = [hook = ingestUpload, request = std::move(request)](std::function<void(UploadIngestResult)> reply) {
        hook(request, std::move(reply));
    };
    if (conn) return leaveQueue<UploadIngestResult>(conn, ask, answer);
    ask([](UploadIngestResult) {});  // the sender has gone; the intake still takes the file
}

}  // namespace ombry
