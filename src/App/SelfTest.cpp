/*
 * Checks whether an installed tree carries what the application needs. runningTree derives the
 * install prefix and resource root from the running executable. run turns file-system tests under
 * that root into named pass/fail checks. report formats those checks as lines, and exitStatus
 * reduces them to 0 or 1. Every file-system error is taken through an error_code, so something
 * missing or unreadable becomes a failed check instead of an exception.
 */
#include "App/SelfTest.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "Platform/Paths.hpp"
#include "Platform/ResourcePaths.hpp"

namespace ombry::selftest {

namespace fs = std::filesystem;

namespace {

// The canonical path when it can be resolved; otherwise the path as given, for example when it
// does not exist.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::canonical(p, ec);
    return ec ? p : r;
}

// An error, such as a missing path, counts as not a file.
bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Stops at the first missing name. An empty list passes.
bool allFiles(const fs::path& folder, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (!isFile(folder / n)) return false;
    return true;
}

}  // namespace

// On Linux, /proc/self/exe resolves to <prefix>/bin/<exe>, and two parent_path steps give
// <prefix>. If it cannot be resolved, the parent of the executable folder is used instead.
Tree runningTree() {
    Tree t;
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    t.appPath = ec ? resolved(paths::executableDir()).parent_path() : exe.parent_path().parent_path();
    t.resourceRoot = paths::resourceRoot();
    return t;
}

std::vector<Check> run(const Tree& tree) {
    std::vector<Check> checks;
    // A passing check keeps no detail. The detail is only for a failure line.
    auto check = [&](std::string name, bool passed, std::string detail = {}) {
        checks.push_back({std::move(name), passed, passed ? std::string() : std::move(detail)});
    };
    const fs::path root = tree.resourceRoot;
    // Canonical, so that a symbolic link in the resource path does not defeat the prefix test
    // below.
    const std::string rootText = root.empty() ? std::string() : resolved(root).string();
    const std::string app = tree.appPath.string();
    // rfind at position 0 tests whether rootText starts with the app path. App /opt/x with root
    // /opt/x/share/x passes.
    check("resource bundle is inside the app", !root.empty() && rootText.rfind(app, 0) == 0, rootText);
    std::error_code ec;
    // is_directory reports false on error, and ec is not read afterwards.
    check("OutputBundle", !root.empty() && fs::is_directory(root / "OutputBundle", ec) &&
                              isFile(root / "OutputBundle" / "index.html"));
    check("shaders", !root.empty() && allFiles(root / "shaders", {"stageQuadVertex.glsl", "stageTexturedFragment.glsl",
                                                                   "stageSolidFragment.glsl", "stagePresentFragment.glsl"}));
    check("UploadPage/upload.html", !root.empty() && isFile(root / "UploadPage" / "upload.html"));
    // Frame sharing ships nothing of its own (its sockets belong to the desktop session, not the package), so
    // it has no line here.
    check("NDI conversion shaders",
          !root.empty() && allFiles(root / "shaders", {"ndiUYVYFragment.glsl", "ndiAlphaFragment.glsl",
                                                       "ndiStraightAlphaFragment.glsl"}));
    // Parsing with exceptions off turns malformed JSON into a discarded value. Only a JSON object
    // counts as read.
    nlohmann::json info;
    bool infoRead = false;
    if (!root.empty() && isFile(root / "app-info.json")) {
        std::ifstream in(root / "app-info.json");
        info = nlohmann::json::parse(in, nullptr, false);
        infoRead = !info.is_discarded() && info.is_object();
    }
    check("app-info.json embedded", infoRead);
    // Both keys must be strings, and both fail automatically when the file was not read.
    check("feedURL set", infoRead && info.contains("feedURL") && info["feedURL"].is_string());
    check("publicEDKey set", infoRead && info.contains("publicEDKey") && info["publicEDKey"].is_string());
    return checks;
}

// For failures "shaders" and "feedURL set", the last line reads "self-test FAILED (2): shaders,
// feedURL set".
std::vector<std::string> report(const Tree& tree, const std::vector<Check>& checks) {
    std::vector<std::string> lines{"self-test: " + tree.appPath.string()};
    std::vector<std::string> failed;
    for (const Check& c : checks) {
        std::string line = (c.passed ? "  ok    " : "  FAIL  ") + c.name;
        if (!c.passed && !c.detail.empty()) line += " \u2014 " + c.detail;
        lines.push_back(std::move(line));
        if (!c.passed) failed.push_back(c.name);
    }
    if (failed.empty()) {
        lines.push_back("self-test passed");
    } else {
        std::string s = "self-test FAILED (" + std::to_string(failed.size()) + "): ";
        for (std::size_t i = 0; i < failed.size(); ++i) s += (i ? ", " : "") + failed[i];
        lines.push_back(std::move(s));
    }
    return lines;
}

// 1 as soon as any check failed. An empty list gives 0.
int exitStatus(const std::vector<Check>& checks) {
    for (const Check& c : checks)
        if (!c.passed) return 1;
    return 0;
}

}  // namespace ombry::selftest
