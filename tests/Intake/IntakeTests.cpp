// The intake engine over a real library, registry and tombstones, real generated media and the virtual
// main queue; probes and hashing run on their real threads and are waited for as events.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Engine/Intake/ContentHash.hpp"
#include "Engine/Intake/Intake.hpp"
#include "Engine/Intake/MediaProbe.hpp"
#include "Engine/Intake/UploadSink.hpp"
#include "Engine/Model/Issues.hpp"
#include "Engine/Library/Store.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Log.hpp"
#include "MediaFixtures.hpp"
#include "Platform/Media/PictureHeader.hpp"
#include "Platform/Media/StillDecoder.hpp"
#include "Platform/Uuid.hpp"
#include "support/PeakMemory.hpp"
#include "support/Processes.hpp"
#include "support/TestEnv.hpp"

using namespace ombry;
namespace fs = std::filesystem;

namespace {

fs::path fixture(const std::string& name, const std::string& args) {
    auto p = test::mediaFixture(name, args);
    EXPECT_FALSE(p.empty()) << name;
    return p;
}
fs::path videoA() { return fixture("ia.mp4", "-f lavfi -i testsrc2=s=64x48:r=30:d=0.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p"); }
fs::path videoB() { return fixture("ib.mp4", "-f lavfi -i color=c=blue:s=64x48:r=30:d=0.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p"); }
fs::path still() { return fixture("is.png", "-f lavfi -i color=c=red:s=40x30 -frames:v 1"); }
fs::path song() { return fixture("plain.mp3", "-f lavfi -i sine=d=0.5 -c:a libmp3lame"); }

// 85 bytes of WAV whose sound is good but whose LIST chunk names a title of 1.6 GB: probing it allocated that
// much (and wrote zeros over it) before reading the few bytes that are there.
std::string wavAskingForGigabytes() {
    auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
        return s;
    };
    const std::string format = "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
    const std::string sound = "data" + le(16, 4) + std::string(16, '\0');
    const std::string info = "LIST" + le(0x7FFFFFF0, 4) + "INFO" + "INAM" + le(1'600'000'000, 4) + "Ombry";
    const std::string body = "WAVE" + format + sound + info;
    return "RIFF" + le(std::uint32_t(body.size()), 4) + body;
}

void clearFolder(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

// Managed files (side files and the incoming folder left out).
std::vector<std::string> managedFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Store::mediaDir())) {
        const auto n = e.path().filename().string();
        if (!n.starts_with(".") && !MediaIngest::isSideFile(n)) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> folderNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct IntakeTest : ::testing::Test {
    ManualQueue q;
    ScopedMainQueue scope{q};
    Library library;
    MediaRegistry registry;
    MediaTombstones tombstones;
    std::optional<std::string> relinkFolder;
    std::vector<std::vector<std::string>> unusable;  // each announced batch of unusable paths
    std::unique_ptr<Intake> intake;
    // The flushes, when a test watches them.
    std::function<std::error_code(const fs::path&)> syncFile;
    std::function<std::error_code(const fs::path&)> syncFolder;

    void SetUp() override {
        IssueLog::shared().clear();
        clearFolder(Store::mediaDir());
        fs::create_directories(Store::mediaIncomingDir());
        clearFolder(Store::mediaIncomingDir());
        clearFolder(Store::thumbnailDir());
        make();
    }
    void TearDown() override {
        settle();
        intake.reset();
        q.runPending();
    }
    void make(int limit = 2) {
        Intake::Environment env;
        env.probeLimit = limit;
        env.relinkFolder = [this] { return relinkFolder; };
        env.syncFile = syncFile;
        env.syncFolder = syncFolder;
        intake = std::make_unique<Intake>(library, registry, tombstones, env);
        intake->unusableFileMessage = [this](const std::vector<std::string>& paths) {
            unusable.push_back(paths);
            return std::to_string(paths.size()) + " couldn't be added";
        };
    }
    // Every probe landed and its slot given back.
    void settle() {
        ASSERT_TRUE(q.waitUntil([&] {
            return intake->probesInFlight() == 0 && intake->probeGate().active() == 0 && !intake->rescanInFlight();
        }, 60.0)) << "probes did not finish";
    }

    // The start-up scan, and every ingest it resumes finished.
    void scan() {
        intake->scanIngestFolder();
        ASSERT_TRUE(q.waitUntil([&] { return intake->ingestsResuming() == 0; }, 60.0)) << "the scan never finished";
    }
    // A file left in the media folder with its side file, as a run that stopped mid-ingest leaves it.
    fs::path interrupted(const fs::path& source, const std::string& name, const std::string& side = "{}") {
        const fs::path file = Store::mediaDir() / name;
        fs::copy_file(source, file);
        test::writeFile(MediaIngest::sideFile(file), side);
        return file;
    }
    // The same for a large upload: a sparse file of `bytes` (of zeros, taking no room on the disk).
    fs::path interruptedLarge(const std::string& name, std::uintmax_t bytes) {
        const fs::path file = Store::mediaDir() / name;
        test::writeFile(file, "");
        fs::resize_file(file, bytes);
        test::writeFile(MediaIngest::sideFile(file), "{}");
        return file;
    }

    // A file landed in the incoming folder under a temporary name, handed to the ingest.
    UploadIngestResult upload(const fs::path& source, const std::string& filename, std::optional<std::string> displayName = {},
                              std::optional<std::string> playlistId = {}, std::optional<std::string> newPlaylist = {},
                              MediaOrigin origin = MediaOrigin::upload, fs::path* tempOut = nullptr) {
        const fs::path temp = Store::mediaIncomingDir() / (makeUuid() + fs::path(filename).extension().string());
        fs::copy_file(source, temp);
        if (tempOut) *tempOut = temp;
        return ingest({temp.string(), filename, std::move(displayName), std::move(playlistId), std::move(newPlaylist), origin, std::nullopt});
    }
    UploadIngestResult ingest(UploadIngestRequest request) {
        std::optional<UploadIngestResult> result;
        intake->ingestUploadedFile(std::move(request), [&](UploadIngestResult r) { result = std::move(r); });
        EXPECT_TRUE(q.waitUntil([&] { return result.has_value(); }, 60.0)) << "ingest never answered";
        return result.value_or(UploadIngestResult::failed("no answer"));
    }
    const Group* group(const std::string& name) {
        for (const auto& g : library.groups())
            if (g.name == name) return &g;
        return nullptr;
    }
    // The library's one clip, a picture whose file has gone.
    MediaItem offlinePicture(const std::string& id, const fs::path& path) {
        MediaItem m;
        m.id = id;
        m.kind = MediaKind::image;
        m.name = path.filename().string();
        m.path = path.string();
        library.setMedia({m});
        library.markOffline(id);
        return m;
    }
    void fill(std::size_t n) {
        std::vector<MediaItem> items(n);
        for (std::size_t i = 0; i < n; ++i) {
            items[i].id = "filler-" + std::to_string(i);
            items[i].path = "/nowhere/" + std::to_string(i) + ".png";
            items[i].kind = MediaKind::image;
        }
        library.setMedia(std::move(items));
    }
};

// ---- The probe gate ----

TEST(ProbeGateTest, NewestWaiterIsServedFirst) {
    ManualQueue q;
    ScopedMainQueue scope{q};
    ProbeGate gate(2);
    std::vector<std::string> ran;
    for (const char* name : {"A", "B", "C", "D", "E"}) gate.acquire([&, name] { ran.push_back(name); });
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(gate.active(), 2);
    EXPECT_EQ(gate.waiting(), 3u);
    for (int i = 0; i < 3; ++i) {
        gate.release();
        q.runPending();
        EXPECT_EQ(gate.active(), 2) << "the slot passes straight on";
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "E", "D", "C"}));
    gate.release();
    gate.release();
    EXPECT_EQ(gate.active(), 0);
    gate.release();
    EXPECT_EQ(gate.active(), 0) << "never below zero";
}

TEST_F(IntakeTest, ProbeGateHoldsItsLimitUnderABatch) {
    // Five stills selected at once with two slots: never more than two probes, all of them done.
    std::vector<std::string> paths;
    const fs::path dir = test::tempDir("batch");
    for (int i = 0; i < 5; ++i) {
        paths.push_back((dir / ("s" + std::to_string(i) + ".png")).string());
        fs::copy_file(still(), paths.back());
    }
    const auto items = intake->addMedia(paths, std::nullopt, true, true);
    ASSERT_EQ(items.size(), 5u);
    int most = 0;
    ASSERT_TRUE(q.waitUntil([&] {
        most = std::max(most, intake->probeGate().active());
        return intake->probesInFlight() == 0 && intake->probeGate().active() == 0;
    }, 60.0));
    EXPECT_LE(most, 2);
    for (const auto& m : library.media()) {
        EXPECT_EQ(m.probed, true);
        EXPECT_EQ(m.probeVersion, 2);
        EXPECT_EQ(m.width, 40);
        EXPECT_TRUE(m.thumbAt);
    }
}

// ---- Probing ----

TEST_F(IntakeTest, WithOneSlotTheFirstItemProbesThenTheRestFromTheEndBackwards) {
    make(1);
    const fs::path dir = test::tempDir("order");
    std::vector<MediaItem> items;
    for (const char* id : {"A", "B", "C", "D", "E"}) {
        MediaItem m;
        m.id = id;
        m.kind = MediaKind::image;
        m.path = (dir / (std::string(id) + ".png")).string();
        fs::copy_file(still(), m.path);
        items.push_back(m);
    }
    library.setMedia(items);
    std::vector<std::string> order;
    intake->onProbed = [&](const std::string& id) { order.push_back(id); };
    intake->probeMissing();
    ASSERT_TRUE(q.waitUntil([&] { return order.size() == 5; }, 60.0));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "E", "D", "C", "B"}));
}

TEST_F(IntakeTest, ProbeMissingSkipsSettledItemsOnly) {
    const fs::path dir = test::tempDir("skip");
    struct Case {
        std::string id;
        std::optional<bool> probed;
        std::optional<std::int64_t> version;
        std::optional<double> thumbAt;
        bool thumbFile;
        bool offline;
        bool probedAgain;
    };
    const Case cases[] = {
        {"settled", true, 2, 5.0, true, false, false},
        {"thumb-deleted", true, 2, 5.0, false, false, true},
        {"no-thumb-claimed", true, 2, std::nullopt, false, false, false},
        {"old-version", true, 1, 5.0, true, false, true},
        {"no-version", true, std::nullopt, 5.0, true, false, true},
        {"never-probed", std::nullopt, std::nullopt, std::nullopt, false, false, true},
        {"offline", std::nullopt, std::nullopt, std::nullopt, false, true, false},
    };
    std::vector<MediaItem> items;
    std::set<std::string> offline;
    for (const auto& c : cases) {
        MediaItem m;
        m.id = c.id;
        m.kind = MediaKind::image;
        m.path = (dir / (c.id + ".png")).string();
        fs::copy_file(still(), m.path);
        m.probed = c.probed;
        m.probeVersion = c.version;
        m.thumbAt = c.thumbAt;
        if (c.thumbFile) test::writeFile(MediaProbe::thumbnailFile(c.id), "old");
        if (c.offline) offline.insert(c.id);
        items.push_back(m);
    }
    library.setMedia(items);
    library.setOfflineIds(offline);
    intake->probeMissing();
    settle();
    for (const auto& c : cases) {
        const MediaItem* m = library.item(c.id);
        ASSERT_TRUE(m);
        const bool again = m->thumbAt != c.thumbAt;
        EXPECT_EQ(again, c.probedAgain) << c.id;
        if (c.probedAgain) {
            EXPECT_EQ(m->probeVersion, 2) << c.id;
            EXPECT_EQ(m->width, 40) << c.id;
        }
    }
}

TEST_F(IntakeTest, ProbeKeepsEarlierValuesAndSetsNoThumbnailWithoutArtwork) {
    const fs::path dir = test::tempDir("keep");
    MediaItem m;
    m.id = "song";
    m.kind = MediaKind::audio;
    m.path = (dir / "plain.mp3").string();
    fs::copy_file(song(), m.path);
    m.fps = 25;  // a rate the sound cannot give: kept
    library.setMedia({m});
    bool done = false;
    intake->probeAndThumbnail(m, [&] { done = true; });
    ASSERT_TRUE(q.waitUntil([&] { return done; }, 60.0));
    const MediaItem* after = library.item("song");
    EXPECT_EQ(after->fps, 25);
    EXPECT_EQ(after->probed, true);
    EXPECT_EQ(after->probeVersion, 2);
    EXPECT_EQ(after->sampleRate, 44100);
    EXPECT_FALSE(after->bitDepth);
    EXPECT_FALSE(after->thumbAt);
    q.runPending();
    EXPECT_EQ(intake->probeGate().active(), 0);
    // An item removed while its probe ran is left alone.
    MediaItem gone = m;
    gone.id = "gone";
    done = false;
    intake->probeAndThumbnail(gone, [&] { done = true; });
    ASSERT_TRUE(q.waitUntil([&] { return done; }, 60.0));
    EXPECT_FALSE(library.item("gone"));
}

TEST_F(IntakeTest, OfflineRescanRunsOnceAtATimeAndRelinksOnlyFromTheFolder) {
    const fs::path dir = test::tempDir("rescan");
    offlinePicture("lost", dir / "old" / "lost.png");

    intake->cascadeOfflineRescan();
    EXPECT_TRUE(intake->rescanInFlight());
    intake->cascadeOfflineRescan();  // dropped, not queued
    ASSERT_TRUE(q.waitUntil([&] { return !intake->rescanInFlight(); }, 30.0));
    EXPECT_TRUE(library.offlineIds().count("lost")) << "no folder: nothing relinked";
    EXPECT_FALSE(library.item("lost")->probed);

    fs::create_directories(dir / "found");
    fs::copy_file(still(), dir / "found" / "lost.png");
    relinkFolder = (dir / "found").string();
    intake->cascadeOfflineRescan();
    EXPECT_TRUE(intake->rescanInFlight());
    ASSERT_TRUE(q.waitUntil([&] { return !intake->rescanInFlight(); }, 30.0));
    settle();
    EXPECT_FALSE(library.offlineIds().count("lost"));
    EXPECT_EQ(library.item("lost")->path, (dir / "found" / "lost.png").string());
    EXPECT_EQ(library.item("lost")->probed, true) << "a relinked clip is probed again";
}

// A picture larger than a still can be shown is no file a clip can be relinked to, by hand (refused with its
// size) or from the search folder (passed over for a copy that can be shown).
TEST_F(IntakeTest, PicturesTooLargeToShowAreNeverRelinked) {
    const fs::path dir = test::tempDir("relink-size");
    const MediaItem m = offlinePicture("poster", dir / "old" / "poster.png");
    fs::create_directories(dir / "found" / "Show");
    fs::copy_file(fixture("tall.png", "-f lavfi -i color=c=red:s=1200x9000 -frames:v 1"), dir / "found" / "Show" / "poster.png");

    std::string why;
    EXPECT_FALSE(library.relink("poster", (dir / "found" / "Show" / "poster.png").string(), true, &why));
    EXPECT_EQ(why, "\u201Cposter.png\u201D can't be used: the picture is 1200 \u00D7 9000 pixels; pictures up to 8192 "
                   "pixels on a side can be shown. Make it smaller, then add it again.");
    EXPECT_EQ(library.item("poster")->path, m.path);

    relinkFolder = (dir / "found").string();
    intake->cascadeOfflineRescan();
    ASSERT_TRUE(q.waitUntil([&] { return !intake->rescanInFlight(); }, 30.0));
    EXPECT_TRUE(library.offlineIds().count("poster"));
    EXPECT_EQ(library.item("poster")->path, m.path);
    // The operator is told why the clip stays offline, once: the next rescan finds the same copy.
    EXPECT_EQ(intake->unsupportedFilePrompt(),
              "\u201Cposter.png\u201D in the search folder can't be used: the picture is 1200 \u00D7 9000 pixels; "
              "pictures up to 8192 pixels on a side can be shown. Make it smaller, then add it again.");
    intake->clearUnsupportedFilePrompt();
    intake->cascadeOfflineRescan();
    ASSERT_TRUE(q.waitUntil([&] { return !intake->rescanInFlight(); }, 30.0));
    EXPECT_FALSE(intake->unsupportedFilePrompt());

    // A copy that can be shown is the one taken.
    fs::create_directories(dir / "found" / "Backup");
    fs::copy_file(still(), dir / "found" / "Backup" / "poster.png");
    intake->cascadeOfflineRescan();
    ASSERT_TRUE(q.waitUntil([&] { return !intake->rescanInFlight(); }, 30.0));
    settle();
    EXPECT_FALSE(library.offlineIds().count("poster"));
    EXPECT_EQ(library.item("poster")->path, (dir / "found" / "Backup" / "poster.png").string());
}

// ---- Adding media ----

TEST_F(IntakeTest, DecksGoToTheirRouteAndFoldersOpenOneLevel) {
    const fs::path dir = test::tempDir("add");
    std::vector<std::pair<std::string, std::optional<std::string>>> decks;
    intake->routeDeck = [&](const std::string& p, const std::optional<std::string>& t) { decks.push_back({p, t}); };
    test::writeFile(dir / "talk.PDF", "%PDF");
    fs::copy_file(videoA(), dir / "one.mp4");
    fs::copy_file(videoB(), dir / "two.mov");
    auto items = intake->addMedia({(dir / "talk.PDF").string(), (dir / "one.mp4").string(), (dir / "two.mov").string()},
                                  "p1", true, true);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "one.mp4");
    EXPECT_EQ(items[1].name, "two.mov");
    ASSERT_EQ(decks.size(), 1u);
    EXPECT_EQ(decks[0], (std::pair<std::string, std::optional<std::string>>{(dir / "talk.PDF").string(), "p1"}));
    EXPECT_FALSE(intake->unsupportedFilePrompt());

    // A folder: the video goes in, the PDF inside it is not a deck but a file that couldn't be added.
    const fs::path folder = dir / "drop";
    fs::create_directories(folder / "sub");
    test::writeFile(folder / "notes.pdf", "%PDF");
    test::writeFile(folder / ".hidden.mp4", "x");
    fs::copy_file(videoA(), folder / "clip.mp4");
    decks.clear();
    items = intake->addMedia({folder.string()}, std::nullopt, true, true);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "clip.mp4");
    EXPECT_TRUE(decks.empty());
    EXPECT_EQ(intake->unsupportedFilePrompt(), "2 couldn't be added");
    ASSERT_EQ(unusable.size(), 1u);
    auto names = unusable[0];
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{(folder / "notes.pdf").string(), (folder / "sub").string()}))
        << "hidden entries are not opened; a folder inside is not added";
}

TEST_F(IntakeTest, SequencesAreQueuedAndTheirFramesLeftOut) {
    const fs::path dir = test::tempDir("seq");
    std::vector<std::string> frames;
    for (int i = 1; i <= 8; ++i) {
        frames.push_back((dir / ("shot_000" + std::to_string(i) + ".png")).string());
        fs::copy_file(still(), frames.back());
    }
    fs::copy_file(song(), dir / "music.mp3");
    std::vector<std::string> seen;
    intake->detectSequence = [&](const std::vector<std::string>& list) -> std::optional<DetectedSequence> {
        seen = list;
        return DetectedSequence{frames, "shot"};
    };
    std::vector<std::pair<DetectedSequence, std::optional<std::string>>> queued;
    intake->queueSequence = [&](DetectedSequence s, const std::optional<std::string>& t) { queued.push_back({s, t}); };
    auto all = frames;
    all.push_back((dir / "music.mp3").string());
    auto items = intake->addMedia(all, "p2", true, true);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, MediaKind::audio);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first.frames, frames);
    EXPECT_EQ(queued[0].second, "p2");
    EXPECT_EQ(seen.size(), 9u);
    // Separate images (detection off): every frame is a clip; announcing off also skips detection.
    queued.clear();
    EXPECT_EQ(intake->addMedia(frames, "p2", true, false).size(), 8u);
    EXPECT_EQ(intake->addMedia(frames, std::nullopt, false, true).size(), 8u);
    EXPECT_TRUE(queued.empty());
}

TEST_F(IntakeTest, TheItemLimitCutsAndSays) {
    const fs::path dir = test::tempDir("limit");
    std::vector<std::string> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back((dir / ("v" + std::to_string(i) + ".mp4")).string());
        fs::copy_file(videoA(), five.back());
    }
    fill(998);
    auto items = intake->addMedia(five, std::nullopt, true, true);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].path, five[0]);
    EXPECT_EQ(intake->capacityAlert(), "Added 2 of 5 files \u2014 a project holds up to 1000 media items.");
    intake->clearCapacityAlert();
    EXPECT_TRUE(intake->addMedia(five, std::nullopt, true, true).empty());
    EXPECT_EQ(intake->capacityAlert(), "This project is full \u2014 a project holds up to 1000 media items.");
    EXPECT_EQ(library.media().size(), 1000u);
    library.setMedia({});
}

TEST_F(IntakeTest, AnIngestCallOfAnUnknownTypeSaysNothing) {
    const fs::path dir = test::tempDir("quiet");
    test::writeFile(dir / "readme.txt", "hi");
    EXPECT_TRUE(intake->addMedia({(dir / "readme.txt").string()}, std::nullopt, false, true).empty());
    EXPECT_FALSE(intake->unsupportedFilePrompt());
    EXPECT_TRUE(unusable.empty());
    EXPECT_TRUE(intake->addMedia({(dir / "readme.txt").string()}, std::nullopt, true, true).empty());
    EXPECT_EQ(intake->unsupportedFilePrompt(), "1 couldn't be added");
}

TEST_F(IntakeTest, ANameThatIsNotUtf8ReplacesAnUnansweredPrompt) {
    const fs::path dir = test::tempDir("bytes");
    test::writeFile(dir / "readme.txt", "hi");
    EXPECT_TRUE(intake->addMedia({(dir / "readme.txt").string()}, std::nullopt, true, true).empty());
    EXPECT_EQ(intake->unsupportedFilePrompt(), "1 couldn't be added");
    // Not answered; the next call refuses a name that is not UTF-8.
    const fs::path bad = dir / "caf\xE9.mp4";
    fs::copy_file(videoA(), bad);
    EXPECT_TRUE(intake->addMedia({bad.string()}, std::nullopt, true, true).empty());
    EXPECT_EQ(intake->unsupportedFilePrompt(), Library::refusal(bad));
    // Within one call both go into the one prompt.
    EXPECT_TRUE(intake->addMedia({(dir / "readme.txt").string(), bad.string()}, std::nullopt, true, true).empty());
    EXPECT_EQ(intake->unsupportedFilePrompt(), "1 couldn't be added " + *Library::refusal(bad));
}

// ---- Ingest ----

TEST_F(IntakeTest, SameContentTwiceIsOneFileAndTwoClips) {
    const auto first = upload(videoA(), "clip.mp4");
    ASSERT_TRUE(first.ok) << first.message;
    const auto second = upload(videoA(), "other name.mp4");
    ASSERT_TRUE(second.ok) << second.message;
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"clip.mp4"}));
    EXPECT_TRUE(folderNames(Store::mediaIncomingDir()).empty()) << "the temporary files are gone";
    ASSERT_EQ(registry.entries.size(), 1u);
    const auto& entry = registry.entries.begin()->second;
    EXPECT_EQ(entry.filename, "clip.mp4");
    EXPECT_EQ(entry.origin, MediaOrigin::upload);
    EXPECT_EQ(entry.size, std::int64_t(fs::file_size(videoA())));
    EXPECT_EQ(entry.contentHash, ContentHash::sha256(videoA()));
    EXPECT_EQ(MediaRegistry::load(), registry) << "saved";
    EXPECT_EQ(library.item(first.id)->path, library.item(second.id)->path);
    EXPECT_EQ(library.item(second.id)->contentHash, entry.contentHash);
    EXPECT_EQ(library.item(second.id)->origin, MediaOrigin::upload);
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(Store::mediaDir() / "clip.mp4"))) << "removed once a clip";
    settle();
    EXPECT_EQ(library.item(first.id)->probed, true);
    EXPECT_TRUE(library.item(first.id)->thumbAt);
    EXPECT_TRUE(fs::exists(MediaProbe::thumbnailFile(first.id)));
}

TEST_F(IntakeTest, TombstonedContentIsTakenInAgainAndTheTombstoneLifted) {
    tombstones.hashes = {*ContentHash::sha256(videoB()), "other"};
    tombstones.save();
    const auto r = upload(videoB(), "back.mp4", std::nullopt, std::nullopt, std::nullopt, MediaOrigin::cloud);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"back.mp4"}));
    EXPECT_EQ(tombstones.hashes, (std::set<std::string>{"other"}));
    EXPECT_EQ(MediaTombstones::load(), tombstones);
    EXPECT_EQ(library.item(r.id)->origin, MediaOrigin::cloud);
}

TEST_F(IntakeTest, SameNameDifferentContentGetsANumber) {
    ASSERT_TRUE(upload(videoA(), "clip.mp4").ok);
    const auto r = upload(videoB(), "clip.mp4");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"clip 2.mp4", "clip.mp4"}));
    EXPECT_EQ(fs::path(library.item(r.id)->path).filename(), "clip 2.mp4");
    EXPECT_EQ(r.name, "clip 2.mp4");
}

TEST_F(IntakeTest, PlaylistByIdElseByNameElseNew) {
    const Group walkIn = library.createGroup("Walk-in");
    const Group other = library.createGroup("Other");
    library.deleteGroup(other.id);
    struct Case {
        std::optional<std::string> id, name;
        std::string expectedPlaylist;  // empty: none
    };
    const Case cases[] = {
        {walkIn.id, "Something else", "Walk-in"},
        {other.id, "WALK-IN", "Walk-in"},    // a deleted id falls through to the name, any letter case
        {std::nullopt, "Encore", "Encore"},  // created under the requested spelling
        {std::nullopt, "encore", "Encore"},  // and found again
        {std::nullopt, "", ""},
        {std::nullopt, std::nullopt, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path unique = test::tempDir("pl") / "f.png";
        // Distinct content, so that each case is its own file.
        test::writeFile(unique, test::readFile(still()) + std::string(size_t(++n), '\0'));
        const auto r = upload(unique, "f.png", std::nullopt, c.id, c.name);
        ASSERT_TRUE(r.ok) << r.message;
        std::string in;
        int memberships = 0;
        for (const auto& g : library.groups())
            if (std::count(g.mediaIds.begin(), g.mediaIds.end(), r.id)) {
                in = g.name;
                ++memberships;
            }
        EXPECT_EQ(in, c.expectedPlaylist) << n;
        EXPECT_LE(memberships, 1);
    }
    EXPECT_EQ(library.groups().size(), 2u) << "Walk-in and Encore";
}

TEST_F(IntakeTest, ResultNameIsTheDisplayNameOrElseTheFileName) {
    const auto named = upload(videoA(), "a.mp4", "Intro");
    ASSERT_TRUE(named.ok);
    EXPECT_EQ(named.name, "Intro");
    EXPECT_EQ(library.item(named.id)->name, "Intro");
    const auto blank = upload(videoB(), "b.mp4", "");
    ASSERT_TRUE(blank.ok);
    EXPECT_EQ(blank.name, "b.mp4") << "never an empty name to the sender";
    EXPECT_EQ(library.item(blank.id)->name, "b.mp4");
    // The same through a duplicate: the existing file's clip gets the name asked for.
    const auto again = upload(videoB(), "whatever.mp4", "");
    EXPECT_EQ(again.name, "b.mp4");
}

TEST_F(IntakeTest, RefusalsDeleteTheTemporaryFile) {
    struct Case {
        fs::path source;
        std::string filename;
        std::string message;
    };
    const fs::path dir = test::tempDir("refuse");
    test::writeFile(dir / "letter.docx", "PK word processor");
    test::writeFile(dir / "fake.mp4", "not a movie, only text that claims to be one");
    const Case cases[] = {
        {dir / "letter.docx", "letter.docx", "unsupported file type"},
        {dir / "fake.mp4", "fake.mp4", "file does not contain readable video data"},
        {song(), "song.png", "file does not contain readable image data"},
        {videoA(), ".mp4", "unsupported file type"},  // cleaned to "mp4": no extension
    };
    for (const auto& c : cases) {
        fs::path temp;
        const auto r = upload(c.source, c.filename, std::nullopt, std::nullopt, std::nullopt, MediaOrigin::upload, &temp);
        EXPECT_FALSE(r.ok) << c.filename;
        EXPECT_EQ(r.message, c.message) << c.filename;
        EXPECT_FALSE(fs::exists(temp)) << c.filename;
    }
    EXPECT_TRUE(managedFiles().empty());
    EXPECT_TRUE(library.media().empty());
}

// FFmpeg refuses the title's allocation and reads on without it: the sound is good, so the file is taken in,
// and probing it costs no more memory than any small file.
TEST_F(IntakeTest, AWavWhoseHeaderAsksForGigabytesIsProbedInLittleMemory) {
    const fs::path file = test::tempDir("crafted") / "title.wav";
    const std::string crafted = wavAskingForGigabytes();
    ASSERT_EQ(crafted.size(), 85u);
    test::writeFile(file, crafted);
    const test::PeakGrowth growth;
    const auto r = upload(file, "title.wav");
    EXPECT_LT(growth.now(), 256 * 1024) << "peak growth in kB";
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(managedFiles(), std::vector<std::string>{"title.wav"});
}

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; }
std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// 68 bytes of PNG whose header declares the size: no file that small can hold 8192 by 8192 pixels.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    png += be32(13) + "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
    png += be32(11) + "IDAT" + std::string("\x78\x9C\x63\x60\x00\x02\x00\x00\x05\x00\x01", 11) + be32(0);
    png += be32(0) + "IEND" + be32(0xAE426082);
    return png;
}

// 35 bytes of GIF: a screen (8192 by 8192 by default) holding a one-pixel frame; the decoder fills the whole
// screen.
std::string gifDeclaringFullSize(std::uint32_t side = 8192) {
    std::string gif = "GIF89a" + le(side, 2) + le(side, 2) + std::string("\x80\x00\x00", 3);
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);                                  // two colours
    gif += "," + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + std::string(1, '\0');           // one pixel
    gif += std::string("\x02\x02\x44\x01\x00", 5) + ";";                                   // clear, 0, end
    return gif;
}

// 64 bytes of run-length BMP declaring 8192 by 8192 whose only run ends the bitmap.
std::string rleBmpDeclaringFullSize() {
    std::string info = le(40, 4) + le(8192, 4) + le(8192, 4) + le(1, 2) + le(8, 2) + le(1, 4) + le(2, 4) +
                       le(2835, 4) + le(2835, 4) + le(2, 4) + le(0, 4);
    std::string bmp = "BM" + le(64, 4) + le(0, 4) + le(62, 4) + info + le(0, 4) + le(0xFFFFFF, 4);
    return bmp + std::string("\x00\x01", 2);
}

// 38 bytes of lossy WebP whose key frame declares 8192 by 8192.
std::string lossyWebpDeclaringFullSize() {
    const std::string frame = std::string("\x10\x01\x00\x9D\x01\x2A", 6) + le(8192, 2) + le(8192, 2) + std::string(8, '\0');
    return "RIFF" + le(std::uint32_t(4 + 8 + frame.size()), 4) + "WEBP" + "VP8 " + le(std::uint32_t(frame.size()), 4) + frame;
}

// Pictures larger than can be shown are refused when they arrive, with their size, up to the largest a header
// can declare.
TEST_F(IntakeTest, PicturesTooLargeToShowAreRefusedAtOnceWithTheirSize) {
    const std::string tooLarge = " pixels; pictures up to 8192 pixels on a side can be shown. Make it smaller, then add it again";
    struct Case {
        fs::path file;
        std::string name;
        std::string message;  // empty: taken in
    } cases[] = {
        {fixture("tall.png", "-f lavfi -i color=c=red:s=1200x9000 -frames:v 1"), "infographic.png",
         "the picture is 1200 \u00D7 9000" + tooLarge},
        {fixture("wide.jpg", "-f lavfi -i color=c=red:s=9000x64 -frames:v 1"), "banner.jpg",
         "the picture is 9000 \u00D7 64" + tooLarge},
        {fixture("wide.gif", "-f lavfi -i color=c=red:s=8200x16 -frames:v 1"), "strip.gif",
         "the picture is 8200 \u00D7 16" + tooLarge},
        {fixture("wider.bmp", "-f lavfi -i color=c=red:s=8200x8 -frames:v 1"), "line.bmp",
         "the picture is 8200 \u00D7 8" + tooLarge},
        // Readable, and too large: AV1's decoder here gives no size over its cap, the file's own boxes do.
        {fixture("wide-9000x8000.avif",
                 "-f lavfi -i color=c=black:s=9000x8000 -frames:v 1 -c:v libaom-av1 -still-picture 1 -cpu-used 8"),
         "backdrop.avif", "the picture is 9000 \u00D7 8000" + tooLarge},
        {fixture("edge.png", "-f lavfi -i color=c=red:s=8192x16 -frames:v 1"), "edge.png", ""},
        {test::tempDir("crafted") / "widest.png", "widest.png", "the picture is 2147483647 \u00D7 2147483647" + tooLarge},
    };
    test::writeFile(cases[6].file, pngDeclaring(INT32_MAX, INT32_MAX));
    // Its size read from its boxes, without decoding it (which could not be done).
    EXPECT_EQ(media::stillPixelSize(cases[4].file.string()), (media::PixelSize{9000, 8000}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = upload(c.file, c.name);
        EXPECT_EQ(r.ok, c.message.empty()) << r.message;
        EXPECT_EQ(r.message, c.message);
    }
    EXPECT_EQ(managedFiles(), std::vector<std::string>{"edge.png"});
}

// A picture whose header declares more pixels than its bytes could hold at its format's densest coding (never
// denser than a one-bit PNG's) is refused wherever it comes in, with one sentence that says so: an upload, an
// add from disk, and the next start finishing an upload. Nothing decodes the declared picture, which takes up
// to 256 MB for its pixels alone.
TEST_F(IntakeTest, PicturesDeclaringMoreThanTheirBytesHoldAreRefusedWithoutDecoding) {
    const fs::path dir = test::tempDir("crafted");
    struct Case {
        std::string name;
        std::string bytes;
        int side = 8192;
    } cases[] = {
        {"huge.png", pngDeclaring(8192, 8192)},
        {"screen.gif", gifDeclaringFullSize()},
        // LZW's longest code gives 4096 pixels a byte at the most.
        {"square.gif", gifDeclaringFullSize(4096), 4096},
        {"runs.bmp", rleBmpDeclaringFullSize()},
        {"lossy.webp", lossyWebpDeclaringFullSize()},
        // What the WebP encoder makes of one colour at that size, losslessly: 2.6 kB.
        {"solid.webp", test::readFile(fixture("solid-8192.webp", "-f lavfi -i color=c=red:s=8192x8192 -frames:v 1 "
                                                                   "-c:v libwebp -lossless 1"))},
    };
    auto sentence = [](const Case& c) {
        return "the file declares a picture of " + std::to_string(c.side) + " \u00D7 " + std::to_string(c.side) +
               " pixels in only " + std::to_string(c.bytes.size()) +
               " bytes, more than its bytes can hold, so it is never decoded. Save it as PNG or JPEG, then add it again";
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back((dir / c.name).string());
        test::writeFile(paths.back(), c.bytes);
    }
    const test::PeakGrowth growth;
    std::string added;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 3000u);
        EXPECT_EQ(upload(dir / c.name, c.name).message, sentence(c));
        added += std::string(added.empty() ? "" : " ") + "\u201C" + c.name + "\u201D couldn't be added: " + sentence(c) + ".";
        interrupted(dir / c.name, c.name);
    }
    EXPECT_EQ(intake->addMedia(paths, std::nullopt, true, true).size(), 0u);
    EXPECT_EQ(intake->unsupportedFilePrompt(), added);

    // Left by a run that stopped mid-upload: the next start refuses each with the same words, and keeps neither
    // the file nor its side file to try again.
    intake->clearUnsupportedFilePrompt();
    scan();
    ASSERT_TRUE(intake->unsupportedFilePrompt());
    for (const auto& c : cases)
        EXPECT_NE(intake->unsupportedFilePrompt()->find("\u201C" + c.name + "\u201D couldn't be added: " + sentence(c) + "."),
                  std::string::npos)
            << c.name;
    EXPECT_TRUE(library.media().empty());
    EXPECT_TRUE(managedFiles().empty());
    for (const auto& c : cases) EXPECT_FALSE(fs::exists(MediaIngest::sideFile(Store::mediaDir() / c.name))) << c.name;
    EXPECT_LT(growth.now(), 64 * 1024) << "peak growth in kB";

    // The largest sides a header can declare need more bytes than any file has (in 64 bits: their product
    // does not fit an int).
    test::writeFile(dir / "widest.png", pngDeclaring(INT32_MAX, INT32_MAX));
    const auto declared = media::declaredImage((dir / "widest.png").string());
    ASSERT_TRUE(declared);
    EXPECT_GT(declared->leastFileBytes, std::int64_t(1) << 50);
    EXPECT_GT(media::leastBytesFor(65536, 65536), 500000);
}

// Flat pictures as encoders write them (a black slide, a matte): codings without a floor put millions of
// pixels in a few hundred bytes. Uploaded and added from disk, they are taken in with a thumbnail.
TEST_F(IntakeTest, FlatPicturesAsEncodersWriteThemAreTakenInWithAThumbnail) {
    struct Case {
        const char* name;
        std::string args;
        int width, height;
    } cases[] = {
        {"black-1080.webp", "-f lavfi -i color=c=black:s=1920x1080 -frames:v 1 -c:v libwebp -lossless 1", 1920, 1080},
        {"blue-2160.webp", "-f lavfi -i color=c=blue:s=3840x2160 -frames:v 1 -c:v libwebp -lossless 1", 3840, 2160},
        {"clear-1080.webp", "-f lavfi -i color=c=black@0.0:s=1920x1080,format=rgba -frames:v 1 -c:v libwebp -lossless 1",
         1920, 1080},
        {"matte-2160.webp", "-f lavfi -i color=c=black@0.5:s=3840x2160,format=yuva420p -frames:v 1 -c:v libwebp", 3840,
         2160},
        {"black-1080.avif", "-f lavfi -i color=c=black:s=1920x1080 -frames:v 1 -c:v libaom-av1 -still-picture 1 -cpu-used 8",
         1920, 1080},
        {"black-2160.avif", "-f lavfi -i color=c=black:s=3840x2160 -frames:v 1 -c:v libaom-av1 -still-picture 1 -cpu-used 8",
         3840, 2160},
        // A background of 35 million pixels in a few hundred bytes: AV1 is far denser than a one-bit PNG.
        {"blue-8192x4320.avif",
         "-f lavfi -i color=c=0x204080:s=8192x4320 -frames:v 1 -c:v libaom-av1 -still-picture 1 -cpu-used 8", 8192, 4320},
        {"black-1080.png", "-f lavfi -i color=c=black:s=1920x1080 -frames:v 1", 1920, 1080},
        {"black-2160.png", "-f lavfi -i color=c=black:s=3840x2160 -frames:v 1", 3840, 2160},
        {"mono-2160.png", "-f lavfi -i color=c=black:s=3840x2160,format=monob -frames:v 1", 3840, 2160},
    };
    std::vector<std::string> onDisk;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = fixture(c.name, c.args);
        ASSERT_FALSE(file.empty());
        onDisk.push_back(file.string());
        const auto r = upload(file, c.name);
        EXPECT_TRUE(r.ok) << r.message;
    }
    ASSERT_EQ(intake->addMedia(onDisk, std::nullopt, true, true).size(), std::size(cases));
    EXPECT_FALSE(intake->unsupportedFilePrompt());
    settle();
    ASSERT_EQ(library.media().size(), 2 * std::size(cases));
    for (const auto& m : library.media()) {
        SCOPED_TRACE(m.path);
        const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return m.name == k.name; });
        ASSERT_NE(c, std::end(cases));
        EXPECT_EQ(m.width, c->width);
        EXPECT_EQ(m.height, c->height);
        EXPECT_TRUE(m.thumbAt);
        EXPECT_TRUE(fs::exists(MediaProbe::thumbnailFile(m.id)));
    }
}

TEST_F(IntakeTest, AFailedMoveReportsMed05AndDeletesTheUpload) {
    // The media folder gone: the move has nowhere to go.
    const fs::path outside = test::tempDir("outside") / "u.mp4";
    fs::copy_file(videoA(), outside);
    const fs::path media = Store::mediaDir();
    const fs::path aside = media.string() + "-aside";
    fs::rename(media, aside);
    const auto r = ingest({outside.string(), "my clip.mp4", std::nullopt, std::nullopt, std::nullopt, MediaOrigin::upload, std::nullopt});
    fs::rename(aside, media);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.notStored) << "nothing wrong with the file: it may be sent again";
    EXPECT_EQ(r.message, "MED-05 \u2014 the host couldn't store this file: the media folder is missing");
    EXPECT_FALSE(fs::exists(outside));
    ASSERT_FALSE(IssueLog::shared().recent().empty());
    const Issue& issue = IssueLog::shared().recent().front();
    EXPECT_EQ(issue.code, IssueCode::mediaStoreFailed);
    EXPECT_EQ(issue.subject, "my clip.mp4");
    EXPECT_TRUE(library.media().empty());
}

// The file and its name in the media folder are on the disk before the sender is told it is stored: a copy
// from another disk is flushed under its staging name before it takes its own, and the folder is flushed
// once the name is in place, on one disk as across two. A flush that fails refuses the upload with the
// reason, and nothing of it stays.
TEST_F(IntakeTest, AStoredUploadIsOnTheDiskBeforeItIsAnswered) {
    std::vector<std::string> flushed;
    std::optional<std::errc> fileFails;
    syncFile = [&](const fs::path& p) -> std::error_code {
        flushed.push_back("file " + p.filename().string());
        return fileFails ? std::make_error_code(*fileFails) : files::syncFile(p);
    };
    std::optional<std::errc> folderFails;
    syncFolder = [&](const fs::path& p) -> std::error_code {
        std::string names;
        for (const auto& n : managedFiles()) names += " " + n;
        flushed.push_back("folder " + p.filename().string() + " with" + names);
        return folderFails ? std::make_error_code(*folderFails) : files::syncFolder(p);
    };
    make();
    // On the same disk, a rename the folder's flush did not take is refused with the reason, nothing kept.
    folderFails = std::errc::io_error;
    const auto unsynced = upload(videoA(), "same.mp4");
    EXPECT_FALSE(unsynced.ok);
    EXPECT_TRUE(unsynced.notStored);
    EXPECT_EQ(unsynced.message, "MED-05 \u2014 the host couldn't store this file: " + files::writeFailure(EIO));
    EXPECT_EQ(folderNames(Store::mediaDir()), std::vector<std::string>{".incoming"}) << "nothing of it stays";
    EXPECT_TRUE(library.media().empty());
    folderFails.reset();
    registry = MediaRegistry{};
    flushed.clear();
    const auto same = upload(videoA(), "same.mp4");
    ASSERT_TRUE(same.ok) << same.message;
    EXPECT_EQ(flushed, std::vector<std::string>{"folder Media with same.mp4"});

    // From another disk (a tmpfs of its own): copied, flushed, renamed, the folder flushed.
    const fs::path other = fs::path("/dev/shm") / ("ombry-intake-" + makeUuid());
    std::error_code ec;
    fs::create_directories(other, ec);
    struct Gone {
        fs::path p;
        ~Gone() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } gone{other};
    struct stat a {}, b {};
    if (ec || ::stat(other.c_str(), &a) != 0 || ::stat(Store::mediaDir().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second disk for the temporary file";
    auto sendFrom = [&](const std::string& name) {
        fs::copy_file(videoB(), other / name, fs::copy_options::overwrite_existing);
        return ingest({(other / name).string(), name, std::nullopt, std::nullopt, std::nullopt, MediaOrigin::upload,
                       std::nullopt});
    };
    flushed.clear();
    const auto across = sendFrom("across.mp4");
    ASSERT_TRUE(across.ok) << across.message;
    EXPECT_EQ(flushed, (std::vector<std::string>{"file across.mp4.tmp", "folder Media with across.mp4 same.mp4"}));
    EXPECT_EQ(test::readFile(Store::mediaDir() / "across.mp4"), test::readFile(videoB()));

    fileFails = std::errc::io_error;
    fs::remove(Store::mediaDir() / "across.mp4");
    registry = MediaRegistry{};
    const auto refused = sendFrom("refused.mp4");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.notStored);
    EXPECT_EQ(refused.message, "MED-05 \u2014 the host couldn't store this file: " + files::writeFailure(EIO));
    EXPECT_EQ(folderNames(Store::mediaDir()), (std::vector<std::string>{".incoming", "same.mp4"})) << "nothing of it stays";
    EXPECT_FALSE(fs::exists(other / "refused.mp4"));
    EXPECT_EQ(library.media().size(), 2u);
}

// A side file that cannot be written (here a folder is in its place) refuses the upload with the reason,
// before the file is moved: a file without its record would be in no clip after a crash.
TEST_F(IntakeTest, AnUploadWhoseSideFileCannotBeWrittenIsRefusedWithTheReason) {
    fs::create_directories(MediaIngest::sideFile(Store::mediaDir() / "clip.mp4"));
    const auto r = upload(videoA(), "clip.mp4");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.notStored);
    EXPECT_EQ(r.message.rfind("MED-05 \u2014 the host couldn't store this file: ", 0), 0u) << r.message;
    EXPECT_GT(r.message.size(), std::string("MED-05 \u2014 the host couldn't store this file: ").size());
    EXPECT_TRUE(managedFiles().empty()) << "the file went without its record";
    EXPECT_TRUE(library.media().empty());
    EXPECT_TRUE(fs::is_empty(Store::mediaIncomingDir()));
    ASSERT_FALSE(IssueLog::shared().recent().empty());
    EXPECT_EQ(IssueLog::shared().recent().front().code, IssueCode::mediaStoreFailed);
}

TEST_F(IntakeTest, AFullProjectLeavesTheLandedFileForTheNextStart) {
    fill(1000);
    const auto r = upload(videoA(), "late.mp4", std::nullopt, std::nullopt, "Later");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "unsupported or unreadable file");
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"late.mp4"}));
    const auto record = MediaIngest::readManifest(Store::mediaDir() / "late.mp4");
    ASSERT_TRUE(record && record->clipId) << "the record names the clip to make";
    EXPECT_EQ(record, (MediaIngest::Manifest{std::nullopt, std::nullopt, "Later", library.projectId(), record->clipId}));
    // The next start, with room again, finishes it, under that id.
    library.setMedia({});
    make();
    scan();
    ASSERT_EQ(library.media().size(), 1u);
    EXPECT_EQ(library.media()[0].name, "late.mp4");
    EXPECT_EQ(library.media()[0].id, *record->clipId);
    ASSERT_TRUE(group("Later"));
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(Store::mediaDir() / "late.mp4")));
}

// ---- The start-up scan ----

TEST_F(IntakeTest, StartUpScanFinishesDeletesAndLeavesAsTheSideFilesSay) {
    const fs::path media = Store::mediaDir();
    auto land = [&](const fs::path& source, const std::string& name, std::optional<std::string> side) {
        fs::copy_file(source, media / name);
        if (side) test::writeFile(MediaIngest::sideFile(media / name), *side);
    };
    land(videoA(), "resume.mp4", R"({"displayName":"Resumed","newPlaylistName":"Scan"})");
    land(videoB(), "deleted.mp4", "{}");
    tombstones.hashes.insert(*ContentHash::sha256(videoB()));
    land(still(), "done.png", "{}");
    land(song(), "garbled.mp3", "{not json");
    const fs::path unrelated = test::tempDir("u") / "alone.png";
    test::writeFile(unrelated, test::readFile(still()) + "x");
    land(unrelated, "alone.png", std::nullopt);
    test::writeFile(media / "notes.txt.obingest.json", "{}");
    MediaItem existing;
    existing.id = "existing";
    existing.kind = MediaKind::image;
    existing.path = (media / "done.png").string();
    library.setMedia({existing});

    // Left by an earlier run in the incoming folder: old enough to go.
    const fs::path incoming = Store::mediaIncomingDir();
    test::writeFile(incoming / "half.mp4", "partial");
    fs::create_directories(incoming / "stale-dir");
    test::writeFile(incoming / ".hidden", "h");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& n : {"half.mp4", ".hidden"}) fs::last_write_time(incoming / n, past);
    // Also what was written in the same second, moments before this run.
    test::writeFile(incoming / "moments.mp4", "partial");
    fs::last_write_time(incoming / "moments.mp4", fs::file_time_type::clock::now() - std::chrono::milliseconds(50));
    make();  // this run starts now
    // An upload that began streaming after this run started: it must survive the scan.
    std::optional<fs::path> handed;
    auto sink = UploadSink::create(incoming / "streaming.mp4", [&](const fs::path& p, bool) { handed = p; });
    ASSERT_TRUE(sink);
    sink->write("abc");

    scan();

    EXPECT_EQ(folderNames(incoming), (std::vector<std::string>{"streaming.mp4"}));
    sink->finish();
    EXPECT_EQ(test::readFile(*handed), "abc");

    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"alone.png", "done.png", "garbled.mp3", "resume.mp4"}));
    for (const auto& n : {"resume.mp4", "deleted.mp4", "done.png"})
        EXPECT_FALSE(fs::exists(MediaIngest::sideFile(media / n))) << n;
    EXPECT_TRUE(fs::exists(MediaIngest::sideFile(media / "garbled.mp3")));
    EXPECT_TRUE(fs::exists(media / "notes.txt.obingest.json")) << "not a media name: not the scan's";
    std::map<std::string, const MediaItem*> byFile;
    for (const auto& m : library.media()) byFile[fs::path(m.path).filename().string()] = &m;
    EXPECT_EQ(byFile.size(), 2u);
    ASSERT_TRUE(byFile.count("resume.mp4"));
    EXPECT_EQ(byFile["resume.mp4"]->name, "Resumed");
    EXPECT_EQ(byFile["resume.mp4"]->origin, MediaOrigin::upload);
    ASSERT_TRUE(group("Scan"));
    EXPECT_EQ(group("Scan")->mediaIds, (std::vector<std::string>{byFile["resume.mp4"]->id}));
    EXPECT_FALSE(byFile.count("garbled.mp3")) << "an unreadable side file finishes nothing";
    EXPECT_EQ(library.groups().size(), 1u);
    EXPECT_FALSE(byFile.count("alone.png")) << "no side file: never touched";
    EXPECT_EQ(registry.entries.size(), 3u)
        << "resume, done, which was a clip already, and garbled, so that it is not stored again";
}

// A side file that cannot be read (empty, or cut short) no longer says where the sender wanted the clip: the
// ingest is not finished as if it named no playlist; the file stays with it, the operator is told, and the
// upload sent again is a clip of that file, as it asks: never a second copy, and the warning goes.
TEST_F(IntakeTest, AnUnreadableSideFileIsReportedAndNeverFinishedIntoNoPlaylist) {
    const fs::path media = Store::mediaDir();
    struct Case {
        const char* file;
        std::string side;
        fs::path (*content)();
    } cases[] = {
        {"empty.mp4", "", videoA},
        {"cut.png", R"({"displayName":"Walk-in loop","newPlaylistName":"Wal)", still},
    };
    for (const auto& c : cases) interrupted(c.content(), c.file, c.side);
    make();
    scan();
    EXPECT_TRUE(library.media().empty());
    EXPECT_TRUE(library.groups().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_TRUE(fs::exists(media / c.file));
        EXPECT_EQ(test::readFile(MediaIngest::sideFile(media / c.file)), c.side);
        const auto& issues = IssueLog::shared().recent();
        const auto said = std::find_if(issues.begin(), issues.end(), [&](const Issue& i) {
            return i.code == IssueCode::mediaStoreFailed && i.subject == c.file;
        });
        EXPECT_NE(said, issues.end());
    }

    // The sender, never answered, sends it again: one stored file, in the playlist it names, at once and
    // after the next start.
    const auto again = upload(still(), "cut.png", "Walk-in loop", std::nullopt, "Walk-in");
    ASSERT_TRUE(again.ok) << again.message;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "sent again" : "next start");
        EXPECT_EQ(managedFiles(), (std::vector<std::string>{"cut.png", "empty.mp4"}));
        EXPECT_FALSE(fs::exists(MediaIngest::sideFile(media / "cut.png")));
        ASSERT_EQ(library.media().size(), 1u);
        EXPECT_EQ(library.media()[0].path, (media / "cut.png").string());
        ASSERT_TRUE(group("Walk-in"));
        EXPECT_EQ(group("Walk-in")->mediaIds, std::vector<std::string>{again.id});
        const auto& issues = IssueLog::shared().recent();
        EXPECT_FALSE(std::any_of(issues.begin(), issues.end(), [](const Issue& i) {
            return i.code == IssueCode::mediaStoreFailed && i.subject == "cut.png";
        })) << "no warning for content that is in its playlist";
        make();
        scan();
    }
}

// Wherever a run stops during an upload's ingest, the next start finds the upload whole and placed as asked,
// or finds nothing of it (the sender had no answer and sends it again), and leaves nothing behind: before the
// side file is in place, between it and the move, and after the move.
TEST_F(IntakeTest, AnIngestStoppedAtAnyStepIsFinishedOrLeavesNothing) {
    const fs::path media = Store::mediaDir();
    const std::string side = R"({"displayName":"Opener","newPlaylistName":"Act 1"})";
    // The side file half written: only its staging file.
    test::writeFile(fs::path(MediaIngest::sideFile(media / "staged.mp4").native() + ".tmp"), side.substr(0, 9));
    // The side file in place, the file not moved yet (still in the incoming folder, which the start empties).
    test::writeFile(MediaIngest::sideFile(media / "unmoved.mp4"), side);
    // Both in place.
    const fs::path moved = interrupted(videoA(), "moved.mp4", side);
    // A copy across file systems stopped half way: its staging file.
    test::writeFile(media / "copied.mp4.tmp", "partial");
    make();
    scan();

    EXPECT_EQ(managedFiles(), std::vector<std::string>{"moved.mp4"});
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(media / "unmoved.mp4")));
    ASSERT_EQ(library.media().size(), 1u);
    EXPECT_EQ(library.media()[0].name, "Opener");
    ASSERT_TRUE(group("Act 1"));
    EXPECT_EQ(group("Act 1")->mediaIds, std::vector<std::string>{library.media()[0].id});

    // What an upload writes: the side file whole, before the file arrives.
    MediaIngest::Manifest wish{"Closer", std::nullopt, "Act 2", std::nullopt, std::nullopt};
    ASSERT_EQ(MediaIngest::writeManifest(wish, media / "next.mp4"), std::nullopt);
    EXPECT_EQ(MediaIngest::readManifest(media / "next.mp4"), wish);
    EXPECT_FALSE(fs::exists(fs::path(MediaIngest::sideFile(media / "next.mp4").native() + ".tmp")));
}

// What an upload's ingest does in the media folder, in order, as the kernel saw it: the side file appears
// whole, by a rename from its staging name, before the file arrives; a run stopped at any moment finds the
// file only with its side file, and never a side file cut short.
TEST_F(IntakeTest, TheSideFileIsInPlaceWholeBeforeTheFileArrives) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, Store::mediaDir().c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    const auto r = upload(videoB(), "arrival.mp4", "Arrival", std::nullopt, "Doors");
    ASSERT_TRUE(r.ok) << r.message;
    std::vector<std::string> seen;  // "<event> <name>"
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            const std::string name = e->len ? e->name : "";
            if (name.starts_with("arrival.mp4"))
                seen.push_back(std::string(e->mask & IN_MOVED_TO ? "moved" : e->mask & IN_CREATE ? "created" : "written") +
                               " " + name);
            p += sizeof(inotify_event) + e->len;
        }
    ::close(watch);
    const std::string side = "arrival.mp4" + std::string(MediaIngest::sideFileSuffix);
    const auto at = [&](const std::string& event) { return std::find(seen.begin(), seen.end(), event); };
    std::string all;
    for (const auto& e : seen) all += e + "; ";
    ASSERT_NE(at("moved " + side), seen.end()) << all;
    ASSERT_NE(at("moved arrival.mp4"), seen.end()) << all;
    EXPECT_LT(at("moved " + side), at("moved arrival.mp4")) << "the side file first: " << all;
    EXPECT_EQ(at("created " + side), seen.end()) << "never written under its own name: " << all;
    EXPECT_EQ(at("written " + side), seen.end()) << "never written under its own name: " << all;
    EXPECT_FALSE(fs::exists(Store::mediaDir() / side)) << "gone once the clip is saved";
}

// An upload recorded for one project, met while another is open: refused with the reason and nothing kept;
// its interrupted ingest is left at the start, and finished, in its playlist, once its project is opened.
TEST_F(IntakeTest, AnIngestSentToAnotherProjectGoesOnlyIntoThatProject) {
    const fs::path dir = test::tempDir("projects");
    library.adopt(ProjectDoc::make("X"), dir / "X.ombry", false);
    const Group b = library.createGroup("B");
    const ProjectDoc x = library.document();
    library.adopt(ProjectDoc::make("Y"), dir / "Y.ombry", false);
    const fs::path media = Store::mediaDir();

    fs::path temp;
    UploadIngestRequest request{"", "sent.mp4", std::nullopt, b.id, std::nullopt, MediaOrigin::upload, x.id};
    temp = Store::mediaIncomingDir() / "sent.mp4";
    fs::copy_file(videoA(), temp);
    request.tempPath = temp.string();
    const auto refused = ingest(request);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, Intake::showChangedMessage);
    EXPECT_TRUE(managedFiles().empty());
    EXPECT_FALSE(fs::exists(temp));

    const fs::path file = interrupted(videoA(), "left.mp4", R"({"playlistId":")" + b.id + R"(","projectId":")" + x.id + R"("})");
    make();
    scan();
    EXPECT_TRUE(library.media().empty()) << "nothing in the project open at the start";
    EXPECT_TRUE(library.groups().empty());
    EXPECT_TRUE(fs::exists(MediaIngest::sideFile(file)));
    EXPECT_TRUE(registry.entries.empty());

    library.adopt(x, dir / "X.ombry", true);
    intake->resumeOpenProject();
    ASSERT_TRUE(q.waitUntil([&] { return intake->ingestsResuming() == 0 && !library.media().empty(); }, 60.0));
    ASSERT_EQ(library.media().size(), 1u);
    EXPECT_EQ(library.groups()[0].mediaIds, std::vector<std::string>{library.media()[0].id});
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(file)));
    const auto onDisk = Store::readDoc<ProjectDoc>(dir / "X.ombry").value;
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->groups[0].mediaIds, std::vector<std::string>{library.media()[0].id});
}

// Another show's pending upload of a gigabyte is left unread by the start-up scan (no hash is read for it:
// its side file names its show first), and is finished when that show is opened.
TEST_F(IntakeTest, StartUpScanLeavesAnotherShowsPendingUploadUnread) {
    const fs::path dir = test::tempDir("projects");
    library.adopt(ProjectDoc::make("X"), dir / "X.ombry", false);
    const ProjectDoc x = library.document();
    library.adopt(ProjectDoc::make("Y"), dir / "Y.ombry", false);
    const fs::path large = interruptedLarge("other show.mp4", std::uintmax_t(1) << 30);
    test::writeFile(MediaIngest::sideFile(large), R"({"projectId":")" + x.id + R"("})");
    make();
    intake->scanIngestFolder();
    EXPECT_EQ(intake->ingestsResuming(), 0u) << "another show's upload was queued for hashing";
    q.runPending();
    EXPECT_TRUE(library.media().empty());
    EXPECT_TRUE(fs::exists(MediaIngest::sideFile(large)));

    library.adopt(x, dir / "X.ombry", true);
    intake->resumeOpenProject();
    EXPECT_EQ(intake->ingestsResuming(), 1u);
    ASSERT_TRUE(q.waitUntil([&] { return intake->ingestsResuming() == 0 && !library.media().empty(); }, 60.0));
    EXPECT_EQ(library.media()[0].path, large.string());
}

// Content held in the media folder that no clip shows (its reference removed from the project): an
// interrupted copy of it becomes a clip of the held file, placed as its side file says, and the copy goes.
TEST_F(IntakeTest, AnInterruptedCopyOfHeldContentThatNoClipShowsBecomesItsClip) {
    const fs::path held = Store::mediaDir() / "held.mp4";
    fs::copy_file(videoA(), held);
    registry.registerFile(*ContentHash::sha256(held), held, MediaOrigin::upload);
    const fs::path copy = interrupted(videoA(), "copy.mp4", R"({"displayName":"Back","newPlaylistName":"Returns"})");
    make();
    scan();
    EXPECT_EQ(managedFiles(), std::vector<std::string>{"held.mp4"});
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(copy)));
    ASSERT_EQ(library.media().size(), 1u);
    EXPECT_EQ(library.media()[0].path, held.string());
    EXPECT_EQ(library.media()[0].name, "Back");
    ASSERT_TRUE(group("Returns"));
    EXPECT_EQ(group("Returns")->mediaIds, std::vector<std::string>{library.media()[0].id});
}

// Beside a copy of held content, a record names the clip of the held file its sender was answered with
// (kept, unsaved). A start that finds that clip in the project (the run stopped between the write that
// held it and the record's going) adds nothing; else it makes the clip under that id, of the held file, in
// its playlist, or of the copy when the held file has gone. The copy and record go once it is saved.
TEST_F(IntakeTest, AStartMakesAKeptClipOfHeldContentOnceUnderItsId) {
    const struct {
        const char* name;
        bool inProject, heldThere;
    } cases[] = {{"saved before the stop", true, true}, {"never saved", false, true}, {"held file gone", false, false}};
    const fs::path held = Store::mediaDir() / "fd.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearFolder(Store::mediaDir());
        registry.entries.clear();
        library.setMedia({});
        library.setGroups({});
        const Group b = library.createGroup("B");
        fs::copy_file(still(), held);
        registry.registerFile(*ContentHash::sha256(held), held, MediaOrigin::upload);
        if (c.inProject) {
            MediaItem m;
            m.id = "kept-1";
            m.kind = MediaKind::image;
            m.name = "fd.png";
            m.path = held.string();
            library.setMedia({m});
            library.addToGroup(b.id, m.id);
        }
        if (!c.heldThere) fs::remove(held);
        const fs::path copy = interrupted(still(), "fd 2.png", R"({"playlistId":")" + b.id + R"(","clipId":"kept-1"})");
        make();
        scan();
        ASSERT_EQ(library.media().size(), 1u) << "no second clip";
        ASSERT_TRUE(library.item("kept-1"));
        EXPECT_EQ(library.item("kept-1")->path, (c.heldThere ? held : copy).string());
        EXPECT_EQ(group("B")->mediaIds, std::vector<std::string>{"kept-1"});
        EXPECT_EQ(managedFiles(), std::vector<std::string>{c.heldThere ? "fd.png" : "fd 2.png"});
        EXPECT_FALSE(fs::exists(MediaIngest::sideFile(copy)));
        settle();
    }
}

// The project cannot be written and the media disk fills once the body is in: the same content, held
// already, sent to another playlist would be kept in memory only, which a crash loses. It is refused with
// MED-05 as new content is (the sender, or the inbox, sends it again later), its clip taken out again and
// nothing of it left in the media folder; with room back, the same send is kept and saved.
TEST_F(IntakeTest, HeldContentWhoseKeptRecordTheFullDiskRefusesIsRefusedWithMed05AndNothingKept) {
    OMBRY_IN_MOUNT_NAMESPACE();
    const fs::path projects = test::tempDir("projects");
    ASSERT_TRUE(test::mountSmallDisk(projects, false, false));
    ASSERT_TRUE(test::mountSmallDisk(Store::mediaDir(), false, false));
    fs::create_directories(Store::mediaIncomingDir());
    const ProjectDoc doc = ProjectDoc::make("Show");
    ASSERT_TRUE(Store::saveDoc(doc, projects / "Show.ombry"));
    library.adopt(doc, projects / "Show.ombry", false);
    const Group a = library.createGroup("A"), b = library.createGroup("B");
    const auto first = upload(still(), "fd.png", std::nullopt, a.id);
    ASSERT_TRUE(first.ok && !first.kept) << first.message;

    ASSERT_TRUE(test::fillDisk(projects));
    const fs::path temp = Store::mediaIncomingDir() / (makeUuid() + ".png");
    fs::copy_file(still(), temp);
    ASSERT_TRUE(test::fillDisk(Store::mediaDir()));
    const auto refused = ingest({temp.string(), "fd.png", std::nullopt, b.id, std::nullopt, MediaOrigin::upload, std::nullopt});
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.kept);
    EXPECT_TRUE(refused.notStored) << "the inbox keeps such an item";
    EXPECT_EQ(refused.message, "MED-05 \u2014 the host couldn't store this file: the disk is full");
    EXPECT_TRUE(group("B")->mediaIds.empty());
    EXPECT_EQ(library.media().size(), 1u) << "the clip taken out again";
    EXPECT_EQ(intake->keptUnsaved(), 0u);
    EXPECT_EQ(folderNames(Store::mediaDir()), (std::vector<std::string>{".filler", ".incoming", "fd.png"}));
    EXPECT_TRUE(fs::is_empty(Store::mediaIncomingDir()));
    const auto& issues = IssueLog::shared().recent();
    EXPECT_TRUE(std::any_of(issues.begin(), issues.end(), [](const Issue& i) {
        return i.code == IssueCode::mediaStoreFailed && i.subject == "fd.png";
    })) << "the operator is told";

    fs::remove(Store::mediaDir() / ".filler");
    const fs::path again = Store::mediaIncomingDir() / (makeUuid() + ".png");
    fs::copy_file(still(), again);
    const auto kept = ingest({again.string(), "fd.png", std::nullopt, b.id, std::nullopt, MediaOrigin::upload, std::nullopt});
    ASSERT_TRUE(kept.ok) << kept.message;
    EXPECT_TRUE(kept.kept);
    fs::remove(projects / ".filler");
    library.createGroup("Encore");
    EXPECT_EQ(intake->keptUnsaved(), 0u);
    const ProjectDoc saved = Store::readDoc<ProjectDoc>(projects / "Show.ombry").value.value_or(ProjectDoc{});
    ASSERT_EQ(saved.groups.size(), 3u);
    EXPECT_EQ(saved.groups[1].mediaIds, std::vector<std::string>{kept.id});
    settle();
    test::unmountDisk(Store::mediaDir());
    test::unmountDisk(projects);
}

// An interrupted upload to one playlist, and the same bytes sent to another while the start-up scan still
// hashes the interrupted copy: stored once, a clip in each playlist, and the copy goes.
TEST_F(IntakeTest, TheSameBytesSentElsewhereWhileTheScanHashesTheirCopyAreStoredOnceAndClippedInBoth) {
    const fs::path copy = interrupted(videoA(), "clip.mp4", R"({"displayName":"First try","newPlaylistName":"First"})");
    make();
    // Both hashing threads busy before the scan asks for one: a long sound (a gigabyte of silence, taking no
    // room on the disk) and the upload sent again, which is done long before the sound.
    const fs::path longSound = Store::mediaIncomingDir() / "long.wav";
    {
        auto le = [](std::uint32_t v, int bytes) {
            std::string out;
            for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
            return out;
        };
        const std::uint32_t data = 1u << 30;
        const std::string format = "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2);
        test::writeFile(longSound, "RIFF" + le(4 + 24 + 8 + data, 4) + "WAVE" + format + "data" + le(data, 4));
        fs::resize_file(longSound, 44 + std::uintmax_t(data));
    }
    std::optional<UploadIngestResult> sound, again;
    intake->ingestUploadedFile({longSound.string(), "long.wav", std::nullopt, std::nullopt, std::nullopt, MediaOrigin::upload, std::nullopt},
                               [&](UploadIngestResult r) { sound = std::move(r); });
    const fs::path temp = Store::mediaIncomingDir() / (makeUuid() + ".mp4");
    fs::copy_file(videoA(), temp);
    intake->ingestUploadedFile({temp.string(), "clip.mp4", "Sent again", std::nullopt, "Second", MediaOrigin::upload, std::nullopt},
                               [&](UploadIngestResult r) { again = std::move(r); });
    intake->scanIngestFolder();
    ASSERT_TRUE(q.waitUntil([&] { return sound && again && intake->ingestsResuming() == 0; }, 120.0));
    ASSERT_TRUE(again->ok) << again->message;
    ASSERT_TRUE(sound->ok) << sound->message;

    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"clip 2.mp4", "long.wav"}));
    const auto hash = ContentHash::sha256(videoA());
    std::vector<const MediaItem*> clips;
    for (const auto& m : library.media())
        if (m.contentHash == hash) clips.push_back(&m);
    ASSERT_EQ(clips.size(), 2u);
    for (const auto* c : clips) EXPECT_EQ(c->path, (Store::mediaDir() / "clip 2.mp4").string());
    ASSERT_TRUE(group("Second"));
    EXPECT_EQ(group("Second")->mediaIds, std::vector<std::string>{again->id});
    EXPECT_EQ(library.item(again->id)->name, "Sent again");
    ASSERT_TRUE(group("First")) << "the interrupted upload keeps its own playlist";
    ASSERT_EQ(group("First")->mediaIds.size(), 1u);
    EXPECT_EQ(library.item(group("First")->mediaIds[0])->name, "First try");
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(copy)));
    EXPECT_EQ(registry.existingFile(*hash), Store::mediaDir() / "clip 2.mp4");
}

// An upload whose run stopped after the project held its clip and before the side file went: the next start
// finishes what came after (playlist, registry), so the same content later is not stored a second time.
TEST_F(IntakeTest, StartUpScanFinishesAnIngestWhoseClipWasAlreadyWritten) {
    const fs::path media = Store::mediaDir();
    const Group walkIn = library.createGroup("Walk-in");
    struct Case {
        const char* file;
        std::string side;
        std::string playlist;
    } cases[] = {
        {"by-id.mp4", R"({"playlistId":")" + walkIn.id + R"("})", "Walk-in"},
        {"by-name.png", R"({"newPlaylistName":"Late"})", "Late"},
    };
    std::vector<MediaItem> clips;
    for (const auto& c : cases) {
        fs::copy_file(std::string(c.file).ends_with(".png") ? still() : videoA(), media / c.file);
        test::writeFile(MediaIngest::sideFile(media / c.file), c.side);
        MediaItem m;  // as the project holds it: no hash, no playlist yet
        m.id = std::string("clip-") + c.file;
        m.kind = *Library::kind(c.file);
        m.name = c.file;
        m.path = (media / c.file).string();
        clips.push_back(m);
    }
    library.setMedia(clips);
    make();
    scan();

    ASSERT_EQ(library.media().size(), 2u) << "no second clip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string id = std::string("clip-") + c.file;
        ASSERT_TRUE(group(c.playlist));
        EXPECT_EQ(group(c.playlist)->mediaIds, std::vector<std::string>{id});
        const auto hash = ContentHash::sha256(media / c.file);
        EXPECT_EQ(library.item(id)->contentHash, hash);
        EXPECT_EQ(library.item(id)->origin, MediaOrigin::upload);
        EXPECT_EQ(registry.existingFile(*hash), media / c.file);
        EXPECT_FALSE(fs::exists(MediaIngest::sideFile(media / c.file)));
    }
    EXPECT_EQ(MediaRegistry::load(), registry) << "saved";

    // The same content uploaded again is the stored file, not a copy.
    const auto again = upload(videoA(), "again.mp4");
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"by-id.mp4", "by-name.png"}));

    // An ingest into a new playlist is one write of the project: clip, details and playlist together.
    int writes = 0, writesAtAnswer = -1;
    library.onChange = [&] { ++writes; };
    const fs::path temp = Store::mediaIncomingDir() / "landed.png";
    test::writeFile(temp, test::readFile(still()) + "new");
    intake->ingestUploadedFile({temp.string(), "new.png", "New", std::nullopt, "Encore", MediaOrigin::upload, std::nullopt},
                               [&](const UploadIngestResult&) { writesAtAnswer = writes; });
    ASSERT_TRUE(q.waitUntil([&] { return writesAtAnswer >= 0; }, 60.0));
    EXPECT_EQ(writesAtAnswer, 1);
}

// The scan's hashes are read off the main queue: the scan returns with every hash still to come, and each
// interrupted ingest is finished by a task of its own once its hash is in, as whatever the main queue did
// meanwhile left it.
TEST_F(IntakeTest, StartUpScanReadsHashesOffTheMainQueueAndLooksAgainWhenTheyAreIn) {
    const fs::path media = Store::mediaDir();
    const fs::path plain = interrupted(videoA(), "plain.mp4", R"({"newPlaylistName":"Resumed"})");
    const fs::path added = interrupted(videoB(), "added.mp4");
    const fs::path removed = interrupted(still(), "removed.png");
    const fs::path large = interruptedLarge("large.mp4", std::uintmax_t(1) << 30);
    make();

    intake->scanIngestFolder();
    EXPECT_EQ(intake->ingestsResuming(), 4u);
    EXPECT_TRUE(library.media().empty()) << "an ingest was finished before its hash was read";
    for (const auto& f : {plain, added, removed, large}) EXPECT_TRUE(fs::exists(MediaIngest::sideFile(f))) << f;

    // Before the hashes are in: the operator adds one of the files by hand, and another goes.
    const auto byHand = intake->addMedia({added.string()}, std::nullopt, true, false);
    ASSERT_EQ(byHand.size(), 1u);
    fs::remove(removed);
    // And an upload of the same content as one of them arrives and is taken in.
    const auto uploaded = upload(videoA(), "again.mp4");
    ASSERT_TRUE(uploaded.ok) << uploaded.message;

    ASSERT_TRUE(q.waitUntil([&] { return intake->ingestsResuming() == 0; }, 60.0));
    std::map<std::string, std::vector<const MediaItem*>> byFile;
    for (const auto& m : library.media()) byFile[fs::path(m.path).filename().string()].push_back(&m);
    ASSERT_EQ(byFile["added.mp4"].size(), 1u) << "the clip added meanwhile, not a second one";
    EXPECT_EQ(byFile["added.mp4"][0]->id, byHand[0].id);
    EXPECT_EQ(byFile["added.mp4"][0]->contentHash, ContentHash::sha256(videoB()));
    EXPECT_EQ(registry.existingFile(*ContentHash::sha256(videoB())), added);
    EXPECT_FALSE(byFile.count("removed.png"));
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(removed))) << "its file gone, the side file is left to nothing";
    ASSERT_EQ(byFile["large.mp4"].size(), 1u);
    EXPECT_EQ(byFile["large.mp4"][0]->contentHash, ContentHash::sha256(large));
    // The same bytes are stored once, whichever came first: the resumed file (the upload a further clip of it,
    // as for any content already held) or the upload's (the interrupted copy goes).
    EXPECT_NE(fs::exists(plain), fs::exists(media / "again.mp4"));
    EXPECT_EQ(byFile.count("plain.mp4") > 0, fs::exists(plain));
    ASSERT_TRUE(group("Resumed")) << "placed as its side file said, whichever came first";
    EXPECT_EQ(group("Resumed")->mediaIds.size(), 1u);
    for (const auto& f : {plain, added, large}) EXPECT_FALSE(fs::exists(MediaIngest::sideFile(f))) << f;
    for (const auto& f : {added, large}) EXPECT_TRUE(fs::exists(f)) << f;
}

// The main queue runs on while a large upload's hash is read: what it runs meanwhile is not the hashing.
TEST_F(IntakeTest, TheMainQueueRunsOnWhileTheScanHashes) {
    interruptedLarge("large.mp4", std::uintmax_t(1) << 30);
    make();
    intake->scanIngestFolder();
    q.runPending();  // a gigabyte is not hashed in that time, unless it is hashed right here
    EXPECT_EQ(intake->ingestsResuming(), 1u) << "the hash was read on the main queue";
    EXPECT_TRUE(library.media().empty());
    ASSERT_TRUE(q.waitUntil([&] { return intake->ingestsResuming() == 0; }, 60.0));
    EXPECT_EQ(library.media().size(), 1u);
}

// Quitting while a large upload's hash is read: the hash stops, nothing is finished after the intake is
// gone, and the next start finishes the ingest.
TEST_F(IntakeTest, QuittingWhileTheScanHashesLeavesTheIngestForTheNextStart) {
    const fs::path large = interruptedLarge("large.mp4", std::uintmax_t(8) << 30);
    const fs::path small = interrupted(videoA(), "small.mp4");
    make();
    intake->scanIngestFolder();
    ASSERT_EQ(intake->ingestsResuming(), 2u);
    intake.reset();
    q.runPending();
    EXPECT_TRUE(library.media().empty());
    for (const auto& f : {large, small}) EXPECT_TRUE(fs::exists(MediaIngest::sideFile(f))) << f;

    // The next start, with the large one gone meanwhile.
    fs::remove(large);
    make();
    scan();
    ASSERT_EQ(library.media().size(), 1u);
    EXPECT_EQ(library.media()[0].path, small.string());
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(small)));
}

}  // namespace
