/*
 * Exercises the on-disk document store: the folder layout under the data home, owner-only modes
 * inside the support folder, whole-file replacement through a "<name>.tmp" staging file, issues
 * raised by failed saves, moving unreadable documents aside on load, file-name checks, and crash
 * safety under SIGKILL. StoreTest makes a ManualQueue the main queue and clears the shared
 * IssueLog before each test. Each test runs that queue before counting projectSaveFailed entries,
 * so the counts are deterministic. The crash test forks writer children and reads the document
 * after each kill.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <thread>

#include "Engine/Model/Issues.hpp"
#include "Engine/Library/Store.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Paths.hpp"
#include "support/TestEnv.hpp"

using namespace ombry;
namespace fs = std::filesystem;
using nlohmann::json;


namespace {

// q must be declared before scope, because scope is built from q and has to be torn down before
// it.
struct StoreTest : ::testing::Test {
    ManualQueue q;
    ScopedMainQueue scope{q};
    void SetUp() override { IssueLog::shared().clear(); }
    // Only projectSaveFailed entries are kept, so issues of other codes in the shared log cannot
    // change the counts.
    std::vector<Issue> saveIssues() {
        std::vector<Issue> out;
        for (const auto& i : IssueLog::shared().recent())
            if (i.code == IssueCode::projectSaveFailed) out.push_back(i);
        return out;
    }
};

// Names are sorted so comparisons do not depend on directory order; tests use this to prove that
// no staging or aside file is left behind.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(StoreTest, FoldersLiveUnderTheDataHome) {
    const fs::path root = paths::dataHome() / "Ombry";
    EXPECT_EQ(Store::dir(), root);
    EXPECT_EQ(Store::thumbnailDir(), root / "thumbnails");
    EXPECT_EQ(Store::mediaDir(), root / "Media");
    EXPECT_EQ(Store::mediaIncomingDir(), root / "Media" / ".incoming");
    EXPECT_EQ(Store::projectsDir(), root / "Projects");
    // Taking addresses requires these accessors to return references. The checks prove the
    // accessors also create the folders; mediaIncomingDir existing implies mediaDir exists too.
    for (const auto* p : {&Store::thumbnailDir(), &Store::mediaIncomingDir(), &Store::projectsDir()})
        EXPECT_TRUE(fs::is_directory(*p)) << *p;
}

// settings.json holds the control password and the upload token: the support folder and its documents are
// the owner's alone, also where an earlier version left them open; a document saved elsewhere is not.
TEST_F(StoreTest, TheSupportFolderAndItsDocumentsAreTheOwnersAlone) {
    // Masking with perms::all drops set-id and sticky bits, so only the rwx bits are compared.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(Store::dir()), fs::perms::owner_all);
    const fs::path settings = Store::dir() / "settings.json";
    const fs::path staging = Store::dir() / "settings.json.tmp";
    // A 0644 target and a 0666 leftover staging file set up beforehand: the saved file must still
    // end at 0600, so it takes its mode from neither of them.
    test::writeFile(settings, "{}");
    fs::permissions(settings, fs::perms(0644));
    test::writeFile(staging, "left by a crash");
    fs::permissions(staging, fs::perms(0666));
    Store::saveDoc(json{{"controlPassword", "1234"}}, settings);
    EXPECT_EQ(json::parse(test::readFile(settings))["controlPassword"], "1234");
    EXPECT_EQ(mode(settings), fs::perms::owner_read | fs::perms::owner_write);
    Store::saveDoc(json{{"name", "show"}}, Store::projectsDir() / "Show.ombry");
    EXPECT_EQ(mode(Store::projectsDir() / "Show.ombry"), fs::perms::owner_read | fs::perms::owner_write);

    // The umask can only be read by setting it, so 022 is set and the real mask is put back at
    // once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const fs::path elsewhere = test::tempDir("store") / "Show.ombry";
    Store::saveDoc(json{{"name", "show"}}, elsewhere);
    // Outside the support folder the mode is the ordinary 0644 reduced by the umask; for example,
    // a mask of 022 gives 0644 and a mask of 077 gives 0600.
    EXPECT_EQ(mode(elsewhere), fs::perms(0644 & ~mask));
}

TEST_F(StoreTest, WritesPrettyJsonIntoNewFoldersAndReplacesWhole) {
    // Neither "a" nor "b" exists yet, so saveDoc must create the parent folders.
    const fs::path target = test::tempDir("store") / "a" / "b" / "doc.json";
    Store::saveDoc(json{{"name", "first"}, {"list", {1, 2, 3}}}, target);
    ASSERT_TRUE(fs::exists(target));
    const std::string text = test::readFile(target);
    // More than three newlines shows the output is indented; a compact dump of this object would
    // be one line.
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_EQ(json::parse(text)["name"], "first");

    // The second save must replace the file, not merge into it: "name" and "list" disappear, and
    // only doc.json is left in the folder.
    Store::saveDoc(json{{"other", true}}, target);
    EXPECT_EQ(json::parse(test::readFile(target)), (json{{"other", true}}));
    EXPECT_EQ(listing(target.parent_path()), std::vector<std::string>{"doc.json"});
}

TEST_F(StoreTest, FailedWriteKeepsTheOldFileAndCountsOneIssueUntilAGoodWrite) {
    const fs::path folder = test::tempDir("store");
    const fs::path target = folder / "projects.json";
    Store::saveDoc(json{{"v", 1}}, target);
    // A folder squatting on the staging name makes the write fail without touching the target.
    fs::create_directories(folder / "projects.json.tmp" / "x");

    // The staging path is a non-empty directory, so writing it fails and the old target keeps v=1.
    Store::saveDoc(json{{"v", 2}}, target);
    q.runPending();
    ASSERT_EQ(saveIssues().size(), 1u);
    // The subject is the file name alone, not the full path.
    EXPECT_EQ(saveIssues()[0].subject, "projects.json");
    EXPECT_EQ(json::parse(test::readFile(target))["v"], 1);

    Store::saveDoc(json{{"v", 3}}, target);
    q.runPending();
    ASSERT_EQ(saveIssues().size(), 1u);
    // A repeated failure on the same file folds into the existing entry and raises its count,
    // rather than adding a second entry.
    EXPECT_EQ(saveIssues()[0].count, 2);

    fs::remove_all(folder / "projects.json.tmp");
    Store::saveDoc(json{{"v", 4}}, target);
    q.runPending();
    // A successful save removes the earlier failure from the log.
    EXPECT_TRUE(saveIssues().empty());
    EXPECT_EQ(json::parse(test::readFile(target))["v"], 4);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"projects.json"});
}

TEST_F(StoreTest, ReplaceFailureRemovesTheStagingFile) {
    const fs::path folder = test::tempDir("store");
    // The staging write succeeds here but the rename fails; the staging file must still be
    // deleted, leaving only the blocking folder.
    fs::create_directories(folder / "doc.json" / "inside");  // rename over a non-empty folder fails
    Store::saveDoc(json{{"v", 1}}, folder / "doc.json");
    q.runPending();
    EXPECT_EQ(saveIssues().size(), 1u);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"doc.json"});
    EXPECT_TRUE(fs::is_directory(folder / "doc.json"));
}

TEST_F(StoreTest, NonFiniteNumbersAreNotWritten) {
    const fs::path folder = test::tempDir("store");
    for (double bad : {NAN, INFINITY}) {
        // A non-finite number nested inside an array of objects is enough to make saveDoc write
        // nothing at all, not even a staging file.
        Store::saveDoc(json{{"items", {{{"duration", bad}}}}}, folder / "bad.json");
        q.runPending();
    }
    EXPECT_TRUE(fs::is_empty(folder));
    // The NaN and infinity failures share a file name, so they fold into one entry.
    ASSERT_EQ(saveIssues().size(), 1u);
    EXPECT_EQ(saveIssues()[0].subject, "bad.json");
}

TEST_F(StoreTest, UnreadableSideDocumentIsMovedAsideNotReplaced) {
    const fs::path folder = test::tempDir("store");
    const fs::path file = folder / "savedPlaylists.json";
    // With the wall clock fixed, the aside name is predictable: the file is renamed to
    // "<name>.unreadable-<wall ms>", here "-1700000000123".
    q.clock().setWallMs(1700000000123.0);
    struct Case {
        std::string text;
        bool aside;
    };
    // Unparseable text and JSON the decoder rejects both go aside. The array fails because
    // j.at("n") throws on a non-object. A decodable file is returned and left in place.
    for (const Case& c : {Case{"{ not json", true}, Case{"[1, 2]", true}, Case{"{\"n\": 5}", false}}) {
        test::writeFile(file, c.text);
        auto read = Store::loadDoc<int>(file, [](const json& j) { return j.at("n").get<int>(); });
        if (c.aside) {
            EXPECT_FALSE(read) << c.text;
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(test::readFile(folder / "savedPlaylists.json.unreadable-1700000000123"), c.text);
            fs::remove(folder / "savedPlaylists.json.unreadable-1700000000123");
        } else {
            EXPECT_EQ(read, 5);
            EXPECT_TRUE(fs::exists(file));
        }
    }
    // A missing file yields no value and creates no aside file. The final listing shows only the
    // last, good document remains.
    EXPECT_FALSE(Store::loadDoc<int>(folder / "missing.json", [](const json& j) { return j.get<int>(); }));
    EXPECT_EQ(listing(folder), std::vector<std::string>{"savedPlaylists.json"});
}

TEST(StoreNames, SafeFileNames) {
    for (std::string ok : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "a b", ".hidden", "x..y"})
        EXPECT_TRUE(Store::isSafeFileName(ok)) << ok;
    // The NUL case is built with an explicit length of 3 so the embedded NUL is kept. Any slash,
    // whether relative or absolute, is rejected, as are empty, "." and "..". Inner ".." and a
    // leading dot are accepted.
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                            std::string("a/b"), std::string("/etc"), std::string("a\0b", 3)})
        EXPECT_FALSE(Store::isSafeFileName(bad)) << bad;
}

// A writer killed at any moment leaves the document as its old or its new version, never a mix.
TEST(StoreCrashSafety, KilledWriterNeverLeavesAPartialDocument) {
    // Each round forks a child that saves ever newer versions. The parent waits until one version
    // is done, sleeps a random 0–3000 µs, then kills the child. The document must parse, its
    // payload must match its version, and it must be newer than the last round's.
    const fs::path target = test::tempDir("crash") / "doc.json";
    auto makeDoc = [](long version) {
        // Large enough that a write spans several system calls and pages.
        return json{{"version", version}, {"payload", std::string(64 * 1024, char('a' + version % 26))}};
    };
    auto readVersion = [&]() -> long {
        json j = json::parse(test::readFile(target));  // throws on a partial file
        long v = j.at("version").get<long>();
        // Checking the payload against the version catches a file that parses but mixes two
        // versions.
        EXPECT_EQ(j.at("payload").get<std::string>(), std::string(64 * 1024, char('a' + v % 26)));
        return v;
    };
    Store::saveJson(makeDoc(0), target);

    // The fixed seed makes the kill delays repeat from run to run.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    long last = 0;
    for (int round = 0; round < 100; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child never leaves this loop, so it runs no test code after the fork; only
            // SIGKILL ends it.
            for (long v = last + 1;; ++v) {
                Store::saveJson(makeDoc(v), target);
                // The byte is sent only after version last + 1 has returned. The parent can
                // therefore require the version it reads to be greater than last. The "(void)!"
                // form discards write's result.
                if (v == last + 1) (void)!::write(ready[1], "x", 1);  // one version is in place
            }
        }
        ::close(ready[1]);
        // Wait until the writer has finished one version, then kill it somewhere in the following ones.
        pollfd pfd{ready[0], POLLIN, 0};
        // The child gets up to 10 s to signal; if it does not, the round fails instead of hanging.
        ASSERT_EQ(::poll(&pfd, 1, 10000), 1) << "round " << round;
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        long now = 0;
        ASSERT_NO_THROW(now = readVersion()) << "round " << round;
        ASSERT_GT(now, last) << "round " << round;
        last = now;
    }
}
