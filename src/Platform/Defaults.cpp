/*
 * Stores user settings as one JSON object keyed by strings. The typed getters fall back when a key
 * is missing or holds another JSON type. MemoryDefaults keeps the values only in memory;
 * FileDefaults loads the object when constructed and rewrites the whole file atomically after each
 * set or remove. Both take their mutex around every change. standardDefaults hands out an
 * installed store if one was set, else a file store built on first use under the config folder.
 */
#include "Platform/Defaults.hpp"

#include <atomic>
#include <fstream>

#include "Platform/AtomicFile.hpp"
#include "Platform/Log.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Product.hpp"

namespace fs = std::filesystem;

namespace ombry {

// A stored value of another JSON type (the string "true", say) yields the fallback rather than a
// conversion.
bool Defaults::boolValue(const std::string& key, bool fallback) const {
    auto v = value(key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}
// is_number is true for integers as well, so a stored 3 reads as 3.0.
double Defaults::number(const std::string& key, double fallback) const {
    auto v = value(key);
    return v && v->is_number() ? v->get<double>() : fallback;
}
std::string Defaults::string(const std::string& key, const std::string& fallback) const {
    auto v = value(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

std::optional<nlohmann::json> MemoryDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}
void MemoryDefaults::set(const std::string& key, const nlohmann::json& v) {
    std::lock_guard lock(mutex_);
    values_[key] = v;
}
void MemoryDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

FileDefaults::FileDefaults(fs::path file) : file_(std::move(file)) {
    files::removeStaging(file_);  // what a crash mid-write left
    std::error_code ec;
    // A missing file, or one whose existence can't be checked, leaves the store empty; the first
    // set writes the file, and writeAtomically creates the folder.
    if (!fs::exists(file_, ec)) return;
    std::ifstream in(file_);
    // With exceptions off, malformed text gives a discarded value that is not an object. Valid
    // JSON that isn't an object, such as an array, also falls through to the move-aside below.
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Moving the bad file aside keeps the next save, which writes only what is in memory, from
    // overwriting it.
    std::string error;
    if (auto aside = files::moveAside(file_, error))
        logLine(LogLevel::error, "DEF", "unreadable user defaults moved aside to " + aside->filename().string(), false);
    else
        logLine(LogLevel::error, "DEF", "unreadable user defaults could not be moved aside: " + error, false);
}

void FileDefaults::set(const std::string& key, const nlohmann::json& v) {
    std::lock_guard lock(mutex_);
    values_[key] = v;
    // Saving under the lock keeps two concurrent changes from interleaving their writes; every
    // change costs a full rewrite.
    save();
}
void FileDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    save();
}

void FileDefaults::save() {
    // dump(2) writes the whole object indented by two spaces. A failure is only logged, so the
    // change stays in memory but not on disk.
    const std::string error = files::writeAtomically(file_, values_.dump(2));
    if (!error.empty()) logLine(LogLevel::error, "DEF", "could not write user defaults: " + error, false);
}

namespace {
std::atomic<Defaults*> installedDefaults{nullptr};
}

// An installed store wins. Otherwise the file store is built on the first call (the language makes
// that static initialisation happen once) and lives until exit.
Defaults& standardDefaults() {
    if (Defaults* d = installedDefaults.load()) return *d;
    static FileDefaults fileDefaults(paths::configHome() / product::name / "defaults.json");
    return fileDefaults;
}
// Only the pointer is stored, so the caller keeps ownership and must keep d alive while it is
// installed; nullptr brings back the file store.
void setStandardDefaults(Defaults* d) { installedDefaults.store(d); }

}  // namespace ombry
