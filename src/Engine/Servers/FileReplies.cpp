/*
 * Serves files over HTTP without the network thread ever touching the disk. openFile runs on the
 * two file-reader threads: it opens and checks the file, applies a Range header and builds the
 * response head, and either reads a small body into the same string or hands back the descriptor,
 * offset and byte count. serveFile posts that result to the connection's strand, where fileOpened
 * writes the head. streamFilePiece and filePieceRead then take turns, one chunk read on the pool
 * and then written, until no bytes remain. A read that comes up short closes the connection,
 * because the promised Content-Length can no longer be met.
 */
#include "Engine/Servers/FileReplies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "Engine/Servers/ClientConnIo.hpp"
#include "Engine/Servers/HTTPText.hpp"
#include "Platform/WorkerPool.hpp"

namespace ombry {

// Loops pread until n bytes are read, end of file or an error, and retries EINTR. An error after
// some data returns the partial count, and an error before any data returns -1. Example: 10 bytes
// asked at offset 95 of a 100-byte file; the first pread gives 5, the next gives 0, so the result
// is 5.
std::int64_t readAt(int fd, char* data, std::size_t n, std::int64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, data + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

WorkerPool& fileReaders() {
    // A function-local static: two threads, created on first use and shared by every connection's
    // file work.
    static WorkerPool pool(2, "ombry-files");
    return pool;
}

OpenedFile openFile(const std::string& path, const std::optional<std::string>& range, const std::string& method) {
    OpenedFile out;
    // Opening with O_NONBLOCK keeps the open of a FIFO from waiting for a writer; S_ISREG then
    // turns away anything that is not a regular file, leaving found false.
    auto fd = std::make_shared<FileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd->fd < 0 || ::fstat(fd->fd, &st) != 0 || !S_ISREG(st.st_mode)) return out;
    // Reads of a regular file wait for the disk whatever the flag; without it a read never returns EAGAIN.
    const int flags = ::fcntl(fd->fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd->fd, F_SETFL, flags & ~O_NONBLOCK);
    out.found = true;
    const std::int64_t size = st.st_size;
    std::string status = "200 OK";
    // For an empty file end is -1, so the length below comes to 0 and only the head is sent.
    std::int64_t start = 0, end = size - 1;
    bool partial = false;
    if (range) {
        // A malformed or unsatisfiable Range is ignored and the whole file goes out with 200, not
        // 416.
        if (auto r = ClientConn::parseRange(*range, size)) {
            status = "206 Partial Content";
            partial = true;
            start = r->first;
            end = r->second;
        }
    }
    const std::int64_t length = std::max<std::int64_t>(end - start + 1, 0);
    HTTPResponseHeaders headers{{"Content-Type", ClientConn::contentType(path)},
                                {"Accept-Ranges", "bytes"},
                                {"Content-Length", std::to_string(length)},
                                {"Access-Control-Allow-Origin", "*"},
                                {"Cache-Control", "no-cache"}};
    if (partial)
        headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                  std::to_string(size));
    out.response = ClientConn::httpResponse(status, headers, {});
    // HEAD and empty bodies need only the head, so the descriptor is not kept.
    if (method == "HEAD" || length < 1) return out;
    if (length <= smallFileBytes) {
        // Head and body in one write.
        const std::size_t headSize = out.response.size();
        out.response.resize(headSize + static_cast<std::size_t>(length));
        const std::int64_t got = readAt(fd->fd, out.response.data() + headSize, static_cast<std::size_t>(length), start);
        // The file shrank between fstat and the read: the body is cut to what arrived and the
        // caller closes the connection after sending it.
        if (got < length) {
            out.response.resize(headSize + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
            out.shortRead = true;
        }
        return out;
    }
    // Larger bodies are streamed in chunks later from this position, the descriptor shared with
    // the readers.
    out.offset = start;
    out.remaining = length;
    out.fd = std::move(fd);
    return out;
}

// Opening and reading run on the file threads: a FIFO, a device or a hung network share at a clip's path
// would otherwise hold every connection of the network thread. Nothing touches the file here.
void ClientConn::Io::serveFile(std::string path, std::optional<std::string> range, std::string method,
               std::optional<std::string> notFoundReply) {
    // A connection that has switched to messages takes no file reply.
    if (upgraded || ws) return;
    fileReaders().submit([weak = std::weak_ptr<ClientConn>(self()), post = net::StrandPost(strand),
                          path = std::move(path), range = std::move(range), method = std::move(method),
                          notFoundReply = std::move(notFoundReply)]() mutable {
        auto opened = std::make_shared<OpenedFile>(openFile(path, range, method));
        // A caller-supplied reply replaces the default 404 for a missing file.
        if (!opened->found && notFoundReply) opened->response = std::move(*notFoundReply);
        post([weak, opened] {
            auto c = weak.lock();
            // The connection may have closed while the file thread worked; its result is then
            // dropped.
            if (c && !c->io_->closed) c->io_->fileOpened(std::move(*opened));
        });
    });
}

void ClientConn::Io::fileOpened(OpenedFile opened) {
    if (!opened.found) {
        if (opened.response.empty()) return notFound();
        return writeReply(std::move(opened.response), [this] { replyDone(); });
    }
    // The body is already shorter than its Content-Length, so the connection must close after this
    // write.
    if (opened.shortRead) return writeReply(std::move(opened.response), [this] { closeNow(); });
    if (opened.remaining < 1) return writeReply(std::move(opened.response), [this] { replyDone(); });
    file = std::move(opened.fd);
    fileOffset = opened.offset;
    fileRemaining = opened.remaining;
    // Streaming starts only in the head's completion, so the pieces follow the head in order.
    writeReply(std::move(opened.response), [this] { streamFilePiece(); });
}

void ClientConn::Io::streamFilePiece() {
    if (fileRemaining < 1) {
        file.reset();
        return replyDone();
    }
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(fileRemaining, limits.chunkSize));
    // The buffer is reused only when nothing else holds it; if a queued write still references it,
    // a fresh one keeps the next read from overwriting bytes not yet sent.
    if (!filePiece || filePiece.use_count() > 1) filePiece = std::make_shared<std::string>();
    fileReaders().submit([weak = std::weak_ptr<ClientConn>(self()), post = net::StrandPost(strand), fd = file,
                          piece = filePiece,
                          want, offset = fileOffset] {
        piece->resize(want);
        // The captured descriptor pointer keeps the file open for this read even if the connection
        // drops its own.
        const std::int64_t got = readAt(fd->fd, piece->data(), want, offset);
        post([weak, got] {
            auto c = weak.lock();
            if (c && !c->io_->closed) c->io_->filePieceRead(got);
        });
    });
}

void ClientConn::Io::filePieceRead(std::int64_t got) {
    // file was reset because the reply ended or was aborted while the read ran.
    if (!file) return;
    if (got <= 0) {
        // The reply is already shorter than its Content-Length: the next one would be read as its rest.
        file.reset();
        return closeNow();
    }
    filePiece->resize(static_cast<std::size_t>(got));
    fileOffset += got;
    fileRemaining -= got;
    // The next read starts from this piece's completion, so at most one piece is in flight per
    // connection.
    enqueue({filePiece, [this] { streamFilePiece(); }, false});
}
std::string ClientConn::contentType(std::string_view path) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"mov", "video/mp4"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"wav", "audio/wav"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
    };
    // Example: "/media/Clip.MOV" gives the name "Clip.MOV" and the extension "mov", which is
    // video/mp4; ".hidden" has its dot at 0 and "a.b/file" has no dot in its name, so both get
    // application/octet-stream.
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    auto it = table.find(lowered(name.substr(dot + 1)));
    return it == table.end() ? "application/octet-stream" : it->second;
}

std::optional<std::pair<std::int64_t, std::int64_t>> ClientConn::parseRange(std::string_view value,
                                                                            std::int64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (value.substr(0, prefix.size()) != prefix) return std::nullopt;
    const auto rest = value.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = trimSpaces(rest.substr(0, dash));
    const auto second = trimSpaces(rest.substr(dash + 1));
    if (first.empty() && second.empty()) return std::nullopt;
    // Suffix form: "bytes=-500" on a 1000-byte file gives (500, 999); a suffix longer than the
    // file starts at 0.
    if (first.empty()) {
        const auto n = parseDecimal(second);
        if (!n || *n <= 0 || size <= 0) return std::nullopt;
        return std::make_pair(std::max<std::int64_t>(size - *n, 0), size - 1);
    }
    const auto start = parseDecimal(first);
    // A start at or past the end is unsatisfiable. Example: "bytes=900-5000" on 1000 bytes clamps
    // to (900, 999), and "bytes=900-" also ends at 999.
    if (!start || *start >= size) return std::nullopt;
    std::int64_t end = size - 1;
    if (auto last = parseDecimal(second)) end = std::min(*last, size - 1);
    if (end < *start) return std::nullopt;
    return std::make_pair(*start, end);
}

// Lets other code queue work on the same two file-reader threads.
void onFileThread(std::function<void()> job) { fileReaders().submit(std::move(job)); }

}  // namespace ombry
