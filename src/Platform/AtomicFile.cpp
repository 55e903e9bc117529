/*
 * Replaces files durably. The bytes go to a ".tmp" staging file next to the target, which is
 * written, fsynced and closed, then renamed over the target before the folder is synced. Beside
 * this are helpers that fsync a file or folder and turn disk errors into user text. Others remove
 * leftover staging files, or rename an unreadable file to a fresh name without overwriting
 * anything. The thread-local lastError holds the errno of the step that failed, which
 * writeAtomically passes back to its caller.
 */
#include "Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Clock.hpp"

namespace fs = std::filesystem;

namespace ombry::files {
namespace {

// The error number of the failure last described on this thread, read before anything else can change it.
thread_local int lastError = 0;

std::string errnoText(const char* what) {
    // errno is saved before strerror, close or remove run, because any of them could change it.
    lastError = errno;
    return std::string(what) + ": " + std::strerror(lastError);
}

// Writes the bytes to `file` and flushes them to the disk. Returns an error text, empty on success.
std::string writeFlushed(const fs::path& file, const std::string& bytes, unsigned mode) {
    // O_NOFOLLOW makes the open fail if the staging path is a symlink. O_TRUNC discards any
    // content left over. `mode` applies only when the file is created.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return errnoText("open");
    // A staging file left by a crash keeps its modes: what `mode` does not allow is taken away before writing.
    struct stat st {};
    // Permission bits are only taken away, never added. A leftover file at 0644 with mode 0600
    // becomes 0600, while one at 0400 stays 0400.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~mode) != 0) ::fchmod(fd, st.st_mode & 0777 & mode);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, and a short write continues from `done`.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string err = errnoText("write");
            ::close(fd);
            return err;
        }
        done += size_t(n);
    }
    // The data must be on disk before the rename, or a crash could leave the target name pointing
    // at an empty file.
    if (::fsync(fd) != 0) {
        std::string err = errnoText("fsync");
        ::close(fd);
        return err;
    }
    if (::close(fd) != 0) return errnoText("close");
    return {};
}

}  // namespace

// Syncing the folder makes the rename itself durable.
std::error_code syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code ec;
    if (::fsync(fd) != 0) ec = {errno, std::generic_category()};
    ::close(fd);
    return ec;
}

std::error_code syncFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code ec;
    if (::fsync(fd) != 0) ec = {errno, std::generic_category()};
    ::close(fd);
    return ec;
}

// Only full-disk and no-permission errors get a text of their own. Every other error gives
// nullopt.
std::optional<std::string> diskRefusal(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EROFS:
    case EACCES:
    case EPERM: return "the disk can't be written to";
    default: return std::nullopt;
    }
}

std::string writeFailure(int err) { return diskRefusal(err).value_or(std::strerror(err)); }

std::string writeAtomically(const fs::path& target, const std::string& bytes, unsigned mode, int* errorNumber) {
    // The staging file is in the target's folder, so the rename stays within one file system. For
    // example, "data/a.json" is staged as "data/a.json.tmp".
    const fs::path staging = target.string() + ".tmp";
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(parent, ec);
    // Set even on success, to 0, so a later failure in writeFlushed or rename overwrites it with
    // its own errno.
    lastError = ec.value();
    std::string error = ec ? "create folder: " + ec.message() : writeFlushed(staging, bytes, mode);
    if (error.empty() && ::rename(staging.c_str(), target.c_str()) != 0) error = errnoText("rename");
    if (!error.empty()) {
        if (errorNumber) *errorNumber = lastError;
        // Removing the staging file is best effort; its error is ignored.
        fs::remove(staging, ec);
        return error;
    }
    // The folder sync result is ignored, so the call reports success once the rename is done.
    syncFolder(parent);
    return {};
}

void removeStaging(const fs::path& target) {
    const fs::path staging = target.string() + ".tmp";
    std::error_code ec;
    // symlink_status does not follow links, so only a real regular file is removed and never the
    // target of a link.
    if (fs::symlink_status(staging, ec).type() == fs::file_type::regular) fs::remove(staging, ec);
}

void removeStagingIn(const fs::path& folder, const std::function<bool(const fs::path&)>& keep) {
    std::error_code ec;
    // Iteration stops at the first directory error; per-entry errors use `fec` and only skip that
    // entry.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code fec;
        if (p.extension() != ".tmp" || it->symlink_status(fec).type() != fs::file_type::regular) continue;
        // With no `keep` predicate, every regular ".tmp" file in the folder is removed.
        if (!keep || !keep(p)) fs::remove(p, fec);
    }
}

std::optional<fs::path> moveAside(const fs::path& file, std::string& error) {
    const std::string base =
        file.string() + ".unreadable-" + std::to_string(static_cast<long long>(appClock().wallMs()));
    // Two set aside in the same millisecond get "-2", "-3" ...: the rename never replaces an earlier copy.
    for (int n = 1;; ++n) {
        const fs::path aside = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        // RENAME_NOREPLACE fails with EEXIST when the name is taken, and the loop then tries the
        // next suffix.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        // A file system without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
        if (::link(file.c_str(), aside.c_str()) != 0) {
            if (errno == EEXIST) continue;
            error = std::strerror(errno);
            return std::nullopt;
        }
        ::unlink(file.c_str());
        return aside;
    }
}

}  // namespace ombry::files
