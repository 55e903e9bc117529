#pragma once
// The files a connection sends: opened without blocking and read with pread on the file threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

namespace ombry {

class WorkerPool;

// Files up to this size go out with their head in one write.
constexpr std::int64_t smallFileBytes = 64 * 1024;

// Reads up to n bytes at a 64-bit offset; fewer only at the end of the file. -1 on an error.
std::int64_t readAt(int fd, char* data, std::size_t n, std::int64_t offset);

struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(FileDescriptor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept {
        reset();
        fd = std::exchange(o.fd, -1);
        return *this;
    }
    ~FileDescriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The threads that open and read the files the servers send, shared by every connection.
WorkerPool& fileReaders();

// A file opened for a reply: its head, and its body when it is small, or the descriptor to stream it from.
struct OpenedFile {
    bool found = false;
    bool shortRead = false;  // the file ended before its size: the reply is cut and the connection closed
    std::string response;
    std::shared_ptr<FileDescriptor> fd;
    std::int64_t offset = 0;
    std::int64_t remaining = 0;  // body bytes still to stream after `response`
};

// On a file thread. O_NONBLOCK: opening a FIFO without a writer or a device returns at once; fstat then
// refuses anything that is not a regular file.
OpenedFile openFile(const std::string& path, const std::optional<std::string>& range, const std::string& method);

}  // namespace ombry
