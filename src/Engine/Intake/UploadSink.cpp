/*
 * Streams an HTTP upload body into a file through a raw descriptor: create opens it, write appends
 * each chunk, and finish or cancel ends it. Both ending calls set fd_ to -1, so any later write,
 * finish or cancel does nothing.
 */
#include "Engine/Intake/UploadSink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace ombry {

std::shared_ptr<UploadSink> UploadSink::create(fs::path tempPath, Completion onComplete) {
    // O_TRUNC empties a leftover file of the same name, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::shared_ptr<UploadSink>(new UploadSink(std::move(tempPath), fd, std::move(onComplete)));
}

UploadSink::UploadSink(fs::path tempPath, int fd, Completion onComplete)
    : tempPath_(std::move(tempPath)), fd_(fd), onComplete_(std::move(onComplete)) {}

UploadSink::~UploadSink() { close(); }

void UploadSink::close() {
    if (fd_ >= 0) ::close(fd_);  // a failing close changes nothing for the caller
    fd_ = -1;
}

void UploadSink::write(std::string_view chunk) {
    const char* data = chunk.data();
    std::size_t size = chunk.size();
    while (fd_ >= 0 && size > 0) {
        // write may store fewer bytes than asked, so the loop moves past what was stored; after
        // EINTR it retries.
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot write to disk");
        }
        data += n;
        size -= std::size_t(n);
    }
}

void UploadSink::finish() {
    if (fd_ < 0) return;
    // Space and write errors the kernel held back come out here: such a file is not the sender's.
    bool stored = ::fsync(fd_) == 0;
    // close runs even after a failed fsync, and either failure makes stored false.
    stored = ::close(fd_) == 0 && stored;
    fd_ = -1;
    if (!stored) {
        std::error_code ec;
        fs::remove(tempPath_, ec);
    }
    if (onComplete_) onComplete_(tempPath_, stored);
}

void UploadSink::cancel() {
    if (fd_ < 0) return;
    close();
    std::error_code ec;
    fs::remove(tempPath_, ec);
}

}  // namespace ombry
