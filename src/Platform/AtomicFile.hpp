#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace ombry::files {

// Writes `bytes` to "<target>.tmp", flushes it to the disk, renames it over `target` and flushes the
// folder, so a crash leaves either the old or the new file. Creates the folder. Returns an error text,
// empty on success; on failure the target is untouched and the staging file removed. The new file has `mode`
// (less the umask) from its creation on. `errorNumber`, when given, gets the system's error number of a failure.
std::string writeAtomically(const std::filesystem::path& target, const std::string& bytes, unsigned mode = 0644,
                            int* errorNumber = nullptr);

// Flushes a file already written to the disk, so that a rename of it into place that follows never leaves
// a shorter file after a crash; the error, none on success.
std::error_code syncFile(const std::filesystem::path& file);
// Makes a rename into `folder` durable; the error, none on success.
std::error_code syncFolder(const std::filesystem::path& folder);

// A write refused by the disk itself, as the operator reads it: "the disk is full", "the disk can't be
// written to" (read only, or refused); nothing for other errors.
std::optional<std::string> diskRefusal(int err);
// Why a write failed: diskRefusal's words, else the system's own description.
std::string writeFailure(int err);

// Removes the staging file a crash mid-write left beside `target` ("<target>.tmp"). Only for start-up,
// before anything writes `target`.
void removeStaging(const std::filesystem::path& target);
// The same for every "*.tmp" file directly in a folder of the application's own documents, but those `keep`
// names (a writer that may still be at it).
void removeStagingIn(const std::filesystem::path& folder,
                     const std::function<bool(const std::filesystem::path&)>& keep = {});

// Renames an unreadable file to "<file>.unreadable-<ms since 1970>" so nothing writes over it; when that
// name is taken (two in one millisecond), "-2", "-3" ... is appended. An earlier copy is never replaced.
// The new path, or nothing (with `error` set) when the rename failed.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string& error);

}  // namespace ombry::files
