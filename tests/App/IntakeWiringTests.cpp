// Media intake inside the application state: an upload streamed through the connection's body sink into the
// managed folder and a playlist, probed with its thumbnail, and the thumbnail index reaching the servers;
// and the same from curl through the real remote-control server on loopback.
#include "AppStateFixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "App/ServerLinks.hpp"
#include "Platform/Log.hpp"
#include "Engine/Intake/UploadSink.hpp"
#include "Platform/Uuid.hpp"
#include "support/Processes.hpp"

using namespace ombry;
using namespace ombry::app_test;

namespace {

std::vector<std::string> managedFiles(bool sideFiles = false) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Store::mediaDir())) {
        const auto n = e.path().filename().string();
        if (!n.starts_with(".") && MediaIngest::isSideFile(n) == sideFiles) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class IntakeWiringTest : public AppStateTest {
protected:
    void SetUp() override {
        AppStateTest::SetUp();
        for (const auto& e : fs::directory_iterator(Store::mediaDir())) fs::remove_all(e.path());
        fs::create_directories(Store::mediaIncomingDir());
    }
    // The body arrives in pieces, as the connection writes it; the sink's completion hands the file over.
    UploadIngestResult upload(const fs::path& clip, UploadIngestRequest request) {
        const std::string bytes = test::readFile(clip);
        const fs::path temp = Store::mediaIncomingDir() / (makeUuid() + ".mp4");
        request.tempPath = temp.string();
        std::optional<UploadIngestResult> result;
        auto sink = UploadSink::create(temp, [&](const fs::path&, bool) {
            app->ingestUploadedFile(request, [&](UploadIngestResult r) { result = std::move(r); });
        });
        EXPECT_TRUE(sink);
        if (!sink) return UploadIngestResult::failed("no sink");
        for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024)
            sink->write(std::string_view(bytes).substr(at, 64 * 1024));
        sink->finish();
        EXPECT_TRUE(q.waitUntil([&] { return result.has_value(); }, 60.0)) << "the ingest never answered";
        return result.value_or(UploadIngestResult::failed("no answer"));
    }
    // Probes land on the main queue; their coalesced write (and the library change after it) on the clock.
    void probed(const std::string& id) {
        ASSERT_TRUE(q.waitUntil([&] {
            const MediaItem* m = app->library.item(id);
            return m && m->probed == true && app->intake().probesInFlight() == 0;
        }, 60.0)) << "the probe never landed";
        q.advance(Library::coalesceSeconds + 0.05);
    }
};

TEST_F(IntakeWiringTest, AnUploadBecomesAProbedClipInItsPlaylistAndTheSameOneAgainAddsNoFile) {
    make();
    const Group walkIn = app->library.createGroup("Walk-in");
    EXPECT_EQ(app->uploadShow(),
              (UploadShow{app->library.projectId(), app->library.projectName(), {{walkIn.id, "Walk-in"}}, {}}));
    const UploadIngestRequest request{"", "show clip.mp4", "Opener", std::nullopt, "walk-IN", MediaOrigin::upload, std::nullopt};

    const auto first = upload(video(), request);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.name, "Opener");
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"show clip.mp4"}));
    probed(first.id);
    const MediaItem clip = *app->library.item(first.id);
    EXPECT_EQ(clip.name, "Opener");
    EXPECT_EQ(clip.path, (Store::mediaDir() / "show clip.mp4").string());
    EXPECT_EQ(clip.width, 64);
    EXPECT_TRUE(clip.thumbAt);
    EXPECT_TRUE(fs::exists(Store::thumbnailDir() / (first.id + ".jpg")));
    ASSERT_FALSE(server->thumbIndexes.empty());
    EXPECT_TRUE(server->thumbIndexes.back().count(first.id)) << "the library change carries the new thumbnail";
    EXPECT_TRUE(control->thumbIndexes.back().count(first.id));
    EXPECT_TRUE(ble->thumbIndexes.back().count(first.id));

    const auto second = upload(video(), request);
    ASSERT_TRUE(second.ok) << second.message;
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"show clip.mp4"})) << "one file for the same content";
    EXPECT_EQ(app->library.item(second.id)->path, clip.path);
    const auto& groups = app->library.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].mediaIds, (std::vector<std::string>{first.id, second.id}));
    EXPECT_EQ(app->mediaRegistry().entries.size(), 1u);
    probed(second.id);
}

TEST_F(IntakeWiringTest, WithoutAnIntakeLinkTheStateProbesAndRescansItself) {
    withLinks = false;
    make();
    const MediaItem still = add(image());
    app->probeMissing();
    probed(still.id);
    EXPECT_EQ(app->library.item(still.id)->probeVersion, 2);
    EXPECT_TRUE(app->library.item(still.id)->thumbAt);
    const auto added = app->addMedia({image()}, std::nullopt, true, true);
    ASSERT_EQ(added.size(), 1u);
    probed(added[0].id);
    EXPECT_TRUE(app->library.item(added[0].id)->thumbAt) << "a clip added is probed by itself";
}

// Fills a small file system to its last byte; the space comes back when it goes.
struct Filler {
    fs::path dir;
    explicit Filler(const fs::path& folder) : dir(folder) { EXPECT_TRUE(test::fillDisk(dir)); }
    ~Filler() { fs::remove(dir / ".filler"); }
};

// curl's answer to one upload, read from the files it wrote.
struct CurlReply {
    int status = 0;
    std::string body;
};

class IntakeOverHttpTest : public IntakeWiringTest {
protected:
    std::uint16_t port = 0;

    void SetUp() override {
        IntakeWiringTest::SetUp();
        ControlServer::Options options;
        options.bindAddress = "127.0.0.1";
        controlLink = std::make_shared<ControlServerRemote>(std::move(options));
    }
    void startServer() {
        make();
        AppSettings settings = app->settings();
        settings.remoteControlEnabled = true;
        settings.remoteControlPort = 0;  // any free port: the test reads the one it got
        settings.remoteControlPassword = "show";
        settings.mediaUploadEnabled = true;
        settings.mediaUploadToken = "tok";
        app->setSettings(settings);
        app->start();
        ASSERT_TRUE(q.waitUntil([&] { return app->controlServerInfo().has_value(); }, 30.0)) << "no listener";
        port = app->controlServerInfo()->port;
        ASSERT_NE(port, 0);
    }
    // A start of the application after the last one was dropped as a kill drops it, with the start-up scan
    // done.
    void restart() {
        app.reset();
        q.runPending();
        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_TRUE(q.waitUntil([&] { return app->intake().ingestsResuming() == 0; }, 60.0)) << "the scan never ended";
    }
    // The projects folder on a small disk of its own (in the test's mount namespace), then started.
    void startOnSmallProjectsDisk() {
        ASSERT_TRUE(test::mountSmallDisk(Store::projectsDir(), false, false));
        ASSERT_NO_FATAL_FAILURE(startServer());
    }
    // An upload sent by hand: its head and the first half of its body; once the server has started its file,
    // `between` runs; then the rest. The answer is read while the main queue goes on.
    CurlReply uploadInTwo(const fs::path& file, const std::string& query, const std::function<void()>& between) {
        const std::string bytes = test::readFile(file);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        CurlReply reply;
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "no connection: " << std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return reply;
        }
        auto sendAll = [&](std::string_view data) {
            while (!data.empty()) {
                const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (n <= 0) return false;
                data.remove_prefix(std::size_t(n));
            }
            return true;
        };
        const std::size_t half = bytes.size() / 2;
        EXPECT_TRUE(sendAll("POST /api/upload/file?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            "Content-Type: application/octet-stream\r\nContent-Length: " +
                            std::to_string(bytes.size()) + "\r\n\r\n" + bytes.substr(0, half)));
        auto started = [] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(Store::mediaIncomingDir(), ec))
                if (fs::file_size(e.path(), ec) > 0) return true;
            return false;
        };
        EXPECT_TRUE(q.waitUntil(started, 30.0)) << "the upload's file was never started";
        between();
        EXPECT_TRUE(sendAll(std::string_view(bytes).substr(half)));
        std::string answer;
        auto whole = [&] {
            char buf[4096];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) answer.append(buf, std::size_t(n));
            const auto end = answer.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            const auto length = answer.find("Content-Length: ");
            return length != std::string::npos &&
                   answer.size() >= end + 4 + std::stoul(answer.substr(length + 16));
        };
        EXPECT_TRUE(q.waitUntil(whole, 60.0)) << "no answer: " << answer;
        ::close(fd);
        if (answer.size() > 12) reply.status = std::atoi(answer.c_str() + 9);
        if (const auto end = answer.find("\r\n\r\n"); end != std::string::npos) reply.body = answer.substr(end + 4);
        return reply;
    }
    // A still stored and saved in playlist A, then the same bytes sent to B with the projects folder full
    // (left full): answered kept, a further clip of the held file.
    struct HeldUpload {
        std::string a, b;         // the playlists
        std::string first, kept;  // the clips
        std::string query;        // the send to B
    };
    std::optional<Filler> full;
    HeldUpload keptHeldUpload() {
        HeldUpload h{app->library.createGroup("A").id, app->library.createGroup("B").id, {}, {}, {}};
        const CurlReply first = curlUpload(image(), "k=tok&filename=fd.png&playlist=" + h.a);
        EXPECT_EQ(first.status, 200) << first.body;
        h.first = Json::parse(first.body).value("id", "");
        full.emplace(Store::projectsDir());
        h.query = "k=tok&filename=fd.png&playlist=" + h.b;
        const CurlReply kept = curlUpload(image(), h.query);
        EXPECT_EQ(kept.status, 202) << kept.body;
        const Json answer = Json::parse(kept.body);
        EXPECT_EQ(answer.value("kept", false), true);
        EXPECT_NE(answer.value("message", "").find("PRJ-02"), std::string::npos) << kept.body;
        h.kept = answer.value("id", "");
        EXPECT_EQ(app->library.item(h.kept)->path, (Store::mediaDir() / "fd.png").string());
        return h;
    }
    // The run ends as a kill ends it: dropped while the projects folder is still full, so that no write at
    // the end can save what the start has to; then room again.
    void killWhileFull() {
        app.reset();
        q.runPending();
        full.reset();
    }
    // The show open, and its file, hold each clip of the held file once, in its own playlist; one file,
    // neither a copy nor a record left.
    void expectHeldOnce(const HeldUpload& h) {
        const ProjectDoc open = app->library.document();
        const ProjectDoc saved = Store::readDoc<ProjectDoc>(*app->library.documentURL()).value.value_or(ProjectDoc{});
        for (const ProjectDoc* doc : {&open, &saved}) {
            SCOPED_TRACE(doc == &open ? "open" : "on disk");
            ASSERT_EQ(doc->media.size(), 2u);
            for (const auto& m : doc->media) EXPECT_EQ(m.path, (Store::mediaDir() / "fd.png").string());
            std::map<std::string, std::vector<std::string>> lists;
            for (const auto& g : doc->groups) lists[g.id] = g.mediaIds;
            EXPECT_EQ(lists[h.a], std::vector<std::string>{h.first});
            EXPECT_EQ(lists[h.b], std::vector<std::string>{h.kept}) << "the clip the sender was answered with";
        }
        EXPECT_EQ(managedFiles(), std::vector<std::string>{"fd.png"});
        EXPECT_EQ(managedFiles(true), std::vector<std::string>{});
    }
    // curl runs while the main queue goes on serving the ingest it waits for.
    CurlReply curlUpload(const fs::path& file, const std::string& query, bool curlSucceeds = true) {
        const fs::path dir = test::tempDir("curl");
        const fs::path head = dir / "head", body = dir / "body";
        const pid_t pid = test::spawnProcess(
            {"curl", "-sS", "--max-time", "120", "-D", head.string(), "-o", body.string(), "-H",
             "Content-Type: application/octet-stream", "--data-binary", "@" + file.string(),
             "http://127.0.0.1:" + std::to_string(port) + "/api/upload/file?" + query});
        EXPECT_GT(pid, 0) << "curl did not start";
        int status = 0;
        EXPECT_TRUE(q.waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120.0)) << "curl never ended";
        if (curlSucceeds) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "curl failed";
        }
        CurlReply reply;
        const std::string headText = test::readFile(head);
        if (headText.size() > 12) reply.status = std::atoi(headText.c_str() + 9);  // "HTTP/1.1 200 …"
        reply.body = test::readFile(body);
        return reply;
    }
};

TEST_F(IntakeOverHttpTest, AnUploadWithCurlBecomesAProbedClipAndTheSameFileAgainAddsOnlyAClip) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const Group walkIn = app->library.createGroup("Walk-in");
    const std::string query = "k=tok&filename=show%20clip.mp4&title=Opener&playlist=" + walkIn.id;

    const CurlReply first = curlUpload(video(), query);
    ASSERT_EQ(first.status, 200) << first.body;
    const Json answer = Json::parse(first.body);
    EXPECT_EQ(answer.at("ok"), true);
    EXPECT_EQ(answer.at("name"), "Opener");
    const std::string id = answer.at("id").get<std::string>();
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"show clip.mp4"}));
    EXPECT_EQ(test::readFile(Store::mediaDir() / "show clip.mp4"), test::readFile(video())) << "every byte arrived";
    probed(id);
    const MediaItem clip = *app->library.item(id);
    EXPECT_EQ(clip.width, 64);
    EXPECT_TRUE(clip.thumbAt);
    EXPECT_TRUE(fs::exists(Store::thumbnailDir() / (id + ".jpg")));

    const CurlReply second = curlUpload(video(), query);
    ASSERT_EQ(second.status, 200) << second.body;
    const std::string secondId = Json::parse(second.body).at("id").get<std::string>();
    EXPECT_NE(secondId, id);
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"show clip.mp4"})) << "one file for the same content";
    const auto& groups = app->library.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].mediaIds, (std::vector<std::string>{id, secondId}));
    probed(secondId);
    // Nothing is left behind in the incoming folder.
    EXPECT_TRUE(fs::is_empty(Store::mediaIncomingDir()));

    // The control password does not open the upload: only its token does.
    const CurlReply refused = curlUpload(video(), "k=show&filename=x.mp4");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(app->library.groups()[0].mediaIds.size(), 2u);
}

// An upload that fills the media disk mid-body is answered with the reason, the host logs it, and nothing of
// it stays. In a mount namespace of its own, with a small tmpfs over the incoming folder.
TEST_F(IntakeOverHttpTest, AnUploadThatFillsTheDiskIsAnsweredWithTheReasonAndLogged) {
    OMBRY_IN_MOUNT_NAMESPACE();
    CapturingLogSink log;
    ScopedLogSink logScope(log);
    const fs::path incoming = Store::mediaIncomingDir();
    ASSERT_TRUE(test::mountSmallDisk(incoming, false, false));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const fs::path large = test::tempDir("large") / "large.mp4";
    test::writeFile(large, std::string(1 << 20, 'x'));
    const CurlReply reply = curlUpload(large, "k=tok&filename=large.mp4", false);
    EXPECT_EQ(reply.status, 507);
    EXPECT_EQ(reply.body, R"({"ok":false,"error":"cannot write to disk: the disk is full"})");
    EXPECT_TRUE(log.contains("Upload of large.mp4 refused: cannot write to disk: the disk is full"));
    ASSERT_TRUE(q.waitUntil([&] { return fs::is_empty(incoming); }, 10.0)) << "the partial file stayed";
    EXPECT_TRUE(app->library.media().empty());
    app.reset();
    test::unmountDisk(incoming);
}

// A picture declaring more pixels than its bytes can hold, sent to the upload page, is answered with the
// sentence that says so, and nothing of it stays.
TEST_F(IntakeOverHttpTest, APictureDeclaringMoreThanItsBytesHoldIsRefusedWithTheReason) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const auto files = flatPicturesDeclaringMore();
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path& f : files) {
        const CurlReply reply = curlUpload(f, "k=tok&filename=" + f.filename().string());
        EXPECT_NE(reply.status, 200) << f.filename();
        EXPECT_EQ(Json::parse(reply.body).value("error", ""), declaresMoreThanItHolds(f)) << reply.body;
    }
    EXPECT_TRUE(app->library.media().empty());
    EXPECT_TRUE(managedFiles().empty());
    EXPECT_TRUE(fs::is_empty(Store::mediaIncomingDir()));
}

// With the project's folder full, an upload is answered as kept with the reason and its file and side file
// stay; a start on the still full disk keeps them too; the first start with space back puts the clip in its
// playlist, in the project on disk. Each "kill" drops the state while nothing can be written.
TEST_F(IntakeOverHttpTest, AnUploadWhoseProjectCannotBeSavedIsKeptWithTheReasonAndAddedAtTheNextStart) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const Group walkIn = app->library.createGroup("Walk-in");
    const fs::path project = *app->library.documentURL();
    const fs::path side = MediaIngest::sideFile(Store::mediaDir() / "show clip.mp4");
    auto onDisk = [&] { return Store::readDoc<ProjectDoc>(project).value.value_or(ProjectDoc{}); };
    {
        Filler full(Store::projectsDir());
        const CurlReply reply = curlUpload(video(), "k=tok&filename=show%20clip.mp4&title=Opener&playlist=" + walkIn.id);
        EXPECT_EQ(reply.status, 202) << reply.body;
        const std::string message = Json::parse(reply.body).value("message", "");
        EXPECT_NE(message.find("PRJ-02"), std::string::npos) << message;
        EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
        EXPECT_EQ(managedFiles(), (std::vector<std::string>{"show clip.mp4"}));
        EXPECT_TRUE(fs::exists(side)) << "kept for the next start";
        EXPECT_TRUE(onDisk().media.empty());

        // A start on the still full disk finishes nothing it could not save.
        ASSERT_NO_FATAL_FAILURE(restart());
        EXPECT_TRUE(fs::exists(side)) << "a scan that could not save the project keeps the side file";
        EXPECT_TRUE(onDisk().media.empty());
        app.reset();
        q.runPending();
    }
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(fs::exists(side));
    const ProjectDoc saved = onDisk();
    ASSERT_EQ(saved.media.size(), 1u);
    EXPECT_EQ(saved.media[0].name, "Opener");
    EXPECT_EQ(saved.media[0].path, (Store::mediaDir() / "show clip.mp4").string());
    ASSERT_EQ(saved.groups.size(), 1u);
    EXPECT_EQ(saved.groups[0].mediaIds, std::vector<std::string>{saved.media[0].id});
    EXPECT_EQ(app->library.groups()[0].mediaIds, std::vector<std::string>{saved.media[0].id});
}

// With the project's folder full, an upload is answered as kept (202, "kept"), and sent again as a sender
// would (twice) it is that same clip: one file, one clip, one playlist entry. With space back, the next
// time it is sent saves it (200); the project on disk and a restart hold the one clip once.
TEST_F(IntakeOverHttpTest, AnUploadKeptUnsavedAndSentAgainIsOneClipOnDiskAndAfterARestart) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const Group b = app->library.createGroup("B");
    const fs::path project = *app->library.documentURL();
    const std::string query = "k=tok&filename=fd.png&playlist=" + b.id;
    const fs::path side = MediaIngest::sideFile(Store::mediaDir() / "fd.png");
    std::string id;
    {
        Filler full(Store::projectsDir());
        for (int send = 0; send < 3; ++send) {
            SCOPED_TRACE("send " + std::to_string(send));
            const CurlReply reply = curlUpload(image(), query);
            ASSERT_EQ(reply.status, 202) << reply.body;
            const Json answer = Json::parse(reply.body);
            EXPECT_EQ(answer.value("ok", false), true);
            EXPECT_EQ(answer.value("kept", false), true);
            EXPECT_NE(answer.value("message", "").find("PRJ-02"), std::string::npos) << reply.body;
            if (send == 0) id = answer.value("id", "");
            EXPECT_EQ(answer.value("id", ""), id) << "sent again, the kept clip";
            EXPECT_EQ(app->library.media().size(), 1u);
            EXPECT_EQ(app->library.groups()[0].mediaIds, std::vector<std::string>{id});
            EXPECT_EQ(managedFiles(), std::vector<std::string>{"fd.png"});
            EXPECT_TRUE(fs::exists(side));
        }
    }
    const CurlReply saved = curlUpload(image(), query);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(Json::parse(saved.body).value("id", ""), id);
    EXPECT_FALSE(fs::exists(side)) << "settled once a write holds it";
    auto check = [&](const ProjectDoc& doc) {
        ASSERT_EQ(doc.media.size(), 1u);
        EXPECT_EQ(doc.media[0].id, id);
        ASSERT_EQ(doc.groups.size(), 1u);
        EXPECT_EQ(doc.groups[0].mediaIds, std::vector<std::string>{id});
    };
    check(Store::readDoc<ProjectDoc>(project).value.value_or(ProjectDoc{}));
    ASSERT_NO_FATAL_FAILURE(restart());
    check(app->library.document());
    EXPECT_EQ(managedFiles(), std::vector<std::string>{"fd.png"});
}

// Kept uploads saved by a later edit of the operator's, then removed by the operator: new content, and
// content the host held already (a further clip of its file). Their records (and the held content's copy)
// went with that save, so no start brings a clip back (into an advancing playlist, on air).
TEST_F(IntakeOverHttpTest, AKeptUploadSavedByALaterEditAndThenRemovedStaysRemovedAfterARestart) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const HeldUpload held = keptHeldUpload();
    const CurlReply fresh = curlUpload(video(), "k=tok&filename=clip.mp4&playlist=" + held.b);
    ASSERT_EQ(fresh.status, 202) << fresh.body;
    const std::string id = Json::parse(fresh.body).value("id", "");
    EXPECT_EQ(managedFiles(true).size(), 2u) << "a record for each kept upload";
    full.reset();
    app->library.createGroup("Encore");  // the operator's next edit, written with space back
    EXPECT_EQ(managedFiles(true), std::vector<std::string>{}) << "the write that holds the clips settles them";
    EXPECT_EQ(managedFiles(), (std::vector<std::string>{"clip.mp4", "fd.png"})) << "the held content's copy goes";
    EXPECT_EQ(app->intake().keptUnsaved(), 0u);
    app->removeFromLibrary({id, held.kept});
    ASSERT_FALSE(app->library.item(id));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_NO_FATAL_FAILURE(restart());
        ASSERT_EQ(app->library.media().size(), 1u);
        EXPECT_EQ(app->library.media()[0].id, held.first);
        for (const Group& g : app->library.groups())
            EXPECT_EQ(g.mediaIds, g.id == held.a ? std::vector<std::string>{held.first} : std::vector<std::string>{}) << g.name;
    }
}

// Content the host holds already, sent to another playlist while the project cannot be written: kept, a
// further clip of the held file; sent again, that same clip. The run then ends without a write that
// succeeds (a kill): the next start with room puts the clip in its playlist once, under the id the sender
// was given, and leaves one file, no copy and no record.
TEST_F(IntakeOverHttpTest, AKeptUploadOfHeldContentIsInItsPlaylistOnceAfterAKill) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const HeldUpload held = keptHeldUpload();
    const CurlReply again = curlUpload(image(), held.query);
    ASSERT_EQ(again.status, 202) << again.body;
    EXPECT_EQ(Json::parse(again.body).value("id", ""), held.kept) << "sent again, the kept clip";
    EXPECT_EQ(app->library.media().size(), 2u);
    EXPECT_EQ(managedFiles(true).size(), 1u) << "one record, not one a send";
    ASSERT_NO_FATAL_FAILURE(killWhileFull());
    ASSERT_NO_FATAL_FAILURE(restart());
    expectHeldOnce(held);
}

// Save As while a clip of held content is kept: the renamed show's file holds it (the copy and record go
// with that write), and after a kill the renamed show opens with it.
TEST_F(IntakeOverHttpTest, AKeptUploadOfHeldContentAtSaveAsIsInTheRenamedShowAfterAKill) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const HeldUpload held = keptHeldUpload();
    const fs::path renamed = test::tempDir("elsewhere") / "Gala final.ombry";
    app->projects().saveProjectAs(renamed);
    q.runPending();
    ASSERT_EQ(*app->library.documentURL(), renamed);
    EXPECT_EQ(managedFiles(true), std::vector<std::string>{});
    ASSERT_NO_FATAL_FAILURE(killWhileFull());
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(*app->library.documentURL(), renamed);
    expectHeldOnce(held);
}

// A kill between the write that holds a kept clip of held content and the removal of its record: the copy
// and its record are still there at the next start, which finds the clip they name already in the show and
// makes no second one.
TEST_F(IntakeOverHttpTest, AStartAfterTheWriteThatHeldAKeptClipAndBeforeItsRecordWentMakesNoSecondClip) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const HeldUpload held = keptHeldUpload();
    const std::vector<std::string> left = managedFiles(true);
    ASSERT_EQ(left.size(), 1u);
    const fs::path side = Store::mediaDir() / left[0];
    const fs::path copy = side.native().substr(0, side.native().size() - std::strlen(MediaIngest::sideFileSuffix));
    const std::string sideBytes = test::readFile(side), copyBytes = test::readFile(copy);
    EXPECT_EQ(copyBytes, test::readFile(image()));
    full.reset();
    app->library.createGroup("Encore");  // the write that holds the clip
    ASSERT_FALSE(fs::exists(side));
    ASSERT_FALSE(fs::exists(copy));
    // What the kill leaves when it comes between that write and the settling.
    test::writeFile(copy, copyBytes);
    test::writeFile(side, sideBytes);
    app.reset();
    q.runPending();
    ASSERT_NO_FATAL_FAILURE(restart());
    expectHeldOnce(held);
}

// Save As gives the show a new id: an upload whose body began before it is still the show's, added to the
// playlist it was sent to and saved under the new name.
TEST_F(IntakeOverHttpTest, AnUploadUnderWayAtSaveAsGoesIntoTheShowUnderItsNewName) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const Group b = app->library.createGroup("B");
    const std::string before = app->library.projectId();
    const fs::path renamed = Store::projectsDir() / "Gala final.ombry";
    const CurlReply reply = uploadInTwo(video(), "k=tok&filename=clip.mp4&playlist=" + b.id, [&] {
        app->projects().saveProjectAs(renamed);
        q.runPending();
    });
    ASSERT_NE(app->library.projectId(), before);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = Json::parse(reply.body).at("id").get<std::string>();
    EXPECT_EQ(app->library.groups()[0].mediaIds, std::vector<std::string>{id});
    const ProjectDoc saved = Store::readDoc<ProjectDoc>(renamed).value.value_or(ProjectDoc{});
    ASSERT_EQ(saved.groups.size(), 1u);
    EXPECT_EQ(saved.groups[0].mediaIds, std::vector<std::string>{id});
    EXPECT_FALSE(fs::exists(MediaIngest::sideFile(Store::mediaDir() / "clip.mp4")));

    // The page still naming the show by its old id is the same show.
    const CurlReply named = curlUpload(image(), "k=tok&filename=still.png&show=" + before + "&playlist=" + b.id);
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(app->library.groups()[0].mediaIds.size(), 2u);
}

// An upload naming show X (as the page sends it), or naming X's playlist only, sent after the operator
// opened Y: refused with the sentence that says so; nothing of it in X or Y, nothing kept.
TEST_F(IntakeOverHttpTest, AnUploadForAShowOrPlaylistNotOpenIsRefusedWithTheReasonAndNothingKept) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const Group b = app->library.createGroup("B");
    const std::string x = app->library.projectId();
    const fs::path xFile = *app->library.documentURL();
    app->projects().newProject("Show Y", Store::projectsDir() / "Show Y.ombry");
    q.runPending();
    ASSERT_NE(app->library.projectId(), x);
    // Naming another show: refused before the body (409); a playlist the open show lacks: by the intake.
    const struct {
        std::string query;
        int status;
        std::string error;
    } cases[] = {
        {"k=tok&filename=page-small.png&show=" + x + "&playlist=" + b.id, 409, Intake::showChangedMessage},
        {"k=tok&filename=page-small.png&show=" + x, 409, Intake::showChangedMessage},
        {"k=tok&filename=page-small.png&playlist=" + b.id, 500, Intake::playlistGoneMessage},
        {"k=tok&filename=page-small.png&show=" + app->library.projectId() + "&playlist=" + b.id, 500,
         Intake::playlistGoneMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const CurlReply reply = curlUpload(image(), c.query, c.status == 500);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(Json::parse(reply.body).value("error", ""), c.error);
        EXPECT_TRUE(app->library.media().empty()) << "nothing in the show open";
        EXPECT_TRUE(managedFiles().empty()) << "nothing kept";
        EXPECT_TRUE(fs::is_empty(Store::mediaIncomingDir()));
    }
    const ProjectDoc sentTo = Store::readDoc<ProjectDoc>(xFile).value.value_or(ProjectDoc{});
    EXPECT_TRUE(sentTo.media.empty());
    // A playlist that has gone, with a name to fall back on, joins or makes that one as before.
    const CurlReply fallback = curlUpload(image(), "k=tok&filename=page-small.png&playlist=" + b.id + "&newPlaylist=Y%20list");
    ASSERT_EQ(fallback.status, 200) << fallback.body;
    ASSERT_EQ(app->library.groups().size(), 1u);
    EXPECT_EQ(app->library.groups()[0].name, "Y list");
}

// An upload whose body began while one show was open, and ended after the operator opened another: refused
// with the reason, nothing of it in either show, nothing kept. One started after the switch goes in.
TEST_F(IntakeOverHttpTest, AnUploadSentToOneShowNeverLandsInTheShowOpenedMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const Group b = app->library.createGroup("B");
    const std::string x = app->library.projectId();
    const fs::path xFile = *app->library.documentURL();
    const CurlReply reply = uploadInTwo(video(), "k=tok&filename=clip.mp4&playlist=" + b.id, [&] {
        app->projects().newProject("Show Y", Store::projectsDir() / "Show Y.ombry");
        q.runPending();
    });
    ASSERT_NE(app->library.projectId(), x);
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(Json::parse(reply.body).value("error", "").rfind("the show changed", 0), 0u) << reply.body;
    EXPECT_TRUE(app->library.media().empty()) << "nothing in the show opened meanwhile";
    EXPECT_TRUE(app->library.groups().empty());
    const ProjectDoc sentTo = Store::readDoc<ProjectDoc>(xFile).value.value_or(ProjectDoc{});
    EXPECT_TRUE(sentTo.media.empty());
    EXPECT_TRUE(managedFiles().empty()) << "nothing kept";
    EXPECT_TRUE(fs::is_empty(Store::mediaIncomingDir()));

    const CurlReply after = curlUpload(video(), "k=tok&filename=clip.mp4&newPlaylist=Y%20list");
    ASSERT_EQ(after.status, 200) << after.body;
    ASSERT_EQ(app->library.groups().size(), 1u);
    EXPECT_EQ(app->library.groups()[0].mediaIds,
              std::vector<std::string>{Json::parse(after.body).at("id").get<std::string>()});
}

// Kept uploads of new content and of held content, one kept clip removed by the operator, then File ▸ Save
// Project As… into the same full folder: the window goes on under the new name, but no file of it is
// written. A kill before any write succeeds; the start does not reopen the unwritten show, so the operator
// opens the old one by hand: each kept upload in its playlist once, under the id its answer gave; the
// removed one stays removed; no record left.
TEST_F(IntakeOverHttpTest, KeptUploadsThroughAFailedSaveAsAndAKillAreInTheOldShowOnce) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const fs::path xFile = *app->library.documentURL();
    const std::string x = app->library.projectId();
    const HeldUpload held = keptHeldUpload();
    const CurlReply fresh = curlUpload(video(), "k=tok&filename=clip.mp4&playlist=" + held.b);
    ASSERT_EQ(fresh.status, 202) << fresh.body;
    const std::string freshId = Json::parse(fresh.body).value("id", "");
    const CurlReply gone = curlUpload(audio(), "k=tok&filename=tone.wav&playlist=" + held.b);
    ASSERT_EQ(gone.status, 202) << gone.body;
    const std::string goneId = Json::parse(gone.body).value("id", "");
    app->removeFromLibrary({goneId});
    ASSERT_FALSE(app->library.item(goneId));
    // Taken out of its playlist too (not saved either: its record puts it back there after a crash).
    app->library.removeFromGroup(held.b, held.kept);
    auto inB = [&] {
        for (const Group& g : app->library.groups())
            if (g.id == held.b) return g.mediaIds;
        return std::vector<std::string>{};
    };

    app->projects().saveProjectAs(Store::projectsDir() / "Gala final.ombry");
    q.runPending();
    ASSERT_NE(app->library.projectId(), x) << "the window goes on under the new name";
    ASSERT_FALSE(fs::exists(Store::projectsDir() / "Gala final.ombry"));
    // In the running show: nothing removed came back, each kept clip there once.
    ASSERT_TRUE(q.waitUntil([&] { return app->intake().ingestsResuming() == 0; }, 60.0));
    q.runPending();
    EXPECT_FALSE(app->library.item(goneId)) << "the removed kept clip came back";
    EXPECT_EQ(app->library.media().size(), 3u);
    EXPECT_EQ(inB(), std::vector<std::string>{freshId}) << "a kept clip taken out of its playlist came back";
    ASSERT_NO_FATAL_FAILURE(killWhileFull());
    ASSERT_NO_FATAL_FAILURE(restart());

    if (app->library.projectId() != x) {
        // Waiting for their show, the kept files are no unused files.
        bool listed = false;
        for (const auto& f : app->downloadedMediaFiles())
            if (f.filename == "clip.mp4") {
                listed = true;
                EXPECT_TRUE(f.awaitedByUpload) << "offered as unused";
            }
        EXPECT_TRUE(listed);
        app->projects().openProject(xFile);
        q.runPending();
    }
    ASSERT_EQ(app->library.projectId(), x);
    ASSERT_TRUE(q.waitUntil([&] { return app->intake().ingestsResuming() == 0; }, 60.0));
    q.runPending();
    const ProjectDoc open = app->library.document();
    const ProjectDoc saved = Store::readDoc<ProjectDoc>(xFile).value.value_or(ProjectDoc{});
    for (const ProjectDoc* doc : {&open, &saved}) {
        SCOPED_TRACE(doc == &open ? "open" : "on disk");
        std::vector<std::string> ids;
        for (const auto& m : doc->media) ids.push_back(m.id);
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> expected{held.first, held.kept, freshId};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << "each kept upload once, under its answered id, the removed one not";
        std::map<std::string, std::vector<std::string>> lists;
        for (const auto& g : doc->groups) lists[g.id] = g.mediaIds;
        EXPECT_EQ(lists[held.a], std::vector<std::string>{held.first});
        std::vector<std::string> b = lists[held.b];
        std::sort(b.begin(), b.end());
        std::vector<std::string> expectedB{held.kept, freshId};
        std::sort(expectedB.begin(), expectedB.end());
        EXPECT_EQ(b, expectedB);
    }
    EXPECT_EQ(managedFiles(true), std::vector<std::string>{}) << "no record left";
    EXPECT_EQ(app->intake().keptUnsaved(), 0u);
}

// A kept upload of new content keeps the id its answer gave across a kill: its record names the clip.
TEST_F(IntakeOverHttpTest, AKeptNewUploadAfterAKillHasTheIdItsAnswerGave) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const Group b = app->library.createGroup("B");
    full.emplace(Store::projectsDir());
    std::vector<std::string> answered;
    for (const std::string& file : {video(), image(), audio()}) {
        const CurlReply reply = curlUpload(file, "k=tok&filename=" + fs::path(file).filename().string() + "&playlist=" + b.id);
        ASSERT_EQ(reply.status, 202) << reply.body;
        answered.push_back(Json::parse(reply.body).value("id", ""));
    }
    ASSERT_NO_FATAL_FAILURE(killWhileFull());
    ASSERT_NO_FATAL_FAILURE(restart());
    q.runPending();
    ASSERT_EQ(app->library.groups().size(), 1u);
    std::vector<std::string> inB = app->library.groups()[0].mediaIds, expected = answered;
    std::sort(inB.begin(), inB.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(inB, expected) << "a remote taking the clip by its answered id finds it";
}

// While the project cannot be saved, the same content kept for B is sent to C: a clip of its own in C, not
// B's kept clip; sent again to C, C's clip. A new playlist's name matches as placement matches it, letter
// case aside: "Encore" then "encore" is one clip.
TEST_F(IntakeOverHttpTest, AKeptUploadSentAgainElsewhereIsAClipThereAndTheSameTargetInAnyCaseIsTheKeptClip) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const HeldUpload held = keptHeldUpload();
    const std::string c = app->library.createGroup("C").id;
    auto send = [&](const std::string& query) {
        const CurlReply reply = curlUpload(image(), query);
        EXPECT_EQ(reply.status, 202) << reply.body;
        return Json::parse(reply.body).value("id", "");
    };
    const std::string inC = send("k=tok&filename=fd.png&playlist=" + c);
    EXPECT_NE(inC, held.kept) << "another playlist's kept clip";
    EXPECT_EQ(send("k=tok&filename=fd.png&playlist=" + c), inC);
    EXPECT_EQ(send(held.query), held.kept);
    const std::string encore = send("k=tok&filename=fd.png&newPlaylist=Encore");
    EXPECT_EQ(send("k=tok&filename=fd.png&newPlaylist=encore"), encore) << "the same new playlist";
    std::map<std::string, std::vector<std::string>> lists;
    for (const auto& g : app->library.groups()) lists[g.name] = g.mediaIds;
    EXPECT_EQ(lists["B"], std::vector<std::string>{held.kept});
    EXPECT_EQ(lists["C"], std::vector<std::string>{inC});
    EXPECT_EQ(lists["Encore"], std::vector<std::string>{encore});
    EXPECT_EQ(app->library.groups().size(), 4u);
    EXPECT_EQ(app->library.media().size(), 4u);
}

// The copy a kept upload of held content waits as is the kept clip's file in Settings ▸ Media storage: not
// unused; deleting it takes that clip, and the record with it (no start brings it back).
TEST_F(IntakeOverHttpTest, AKeptCopyIsListedAsItsClipsFileAndItsDeleteTakesTheClip) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const HeldUpload held = keptHeldUpload();
    std::optional<DownloadedMediaFile> copy;
    for (const auto& f : app->downloadedMediaFiles())
        if (f.filename != "fd.png") copy = f;
    ASSERT_TRUE(copy) << "the copy is listed";
    EXPECT_EQ(copy->currentItemIds, std::vector<std::string>{held.kept}) << "listed as unused";
    app->deleteDownloadedFile(*copy);
    EXPECT_FALSE(app->library.item(held.kept));
    EXPECT_TRUE(app->library.item(held.first));
    EXPECT_EQ(managedFiles(true), std::vector<std::string>{});
    EXPECT_EQ(managedFiles(), std::vector<std::string>{"fd.png"});
    ASSERT_NO_FATAL_FAILURE(killWhileFull());
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(app->library.media().size(), 1u);
    EXPECT_EQ(app->library.media()[0].id, held.first);
    // The held file is still the content's: sent again, it is a clip of it, not a refused tombstone.
    const CurlReply again = curlUpload(image(), held.query);
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(app->library.media().size(), 2u);
}

// Held content sent to another playlist while the project cannot be saved, and Media/ cannot take the copy's
// record: no "kept" answer that nothing on disk keeps. MED-05, the clip taken out again, nothing left.
TEST_F(IntakeOverHttpTest, KeptHeldContentWhoseRecordMediaCannotTakeIsRefusedWithMed05) {
    OMBRY_IN_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startOnSmallProjectsDisk());
    const std::string a = app->library.createGroup("A").id, b = app->library.createGroup("B").id;
    ASSERT_EQ(curlUpload(image(), "k=tok&filename=fd.png&playlist=" + a).status, 200);
    // The copy's record cannot be written (a folder stands in its place).
    fs::create_directories(MediaIngest::sideFile(Store::mediaDir() / "fd 2.png"));
    full.emplace(Store::projectsDir());
    const CurlReply reply = curlUpload(image(), "k=tok&filename=fd.png&playlist=" + b, false);
    EXPECT_NE(reply.status, 202) << reply.body;
    const Json answer = Json::parse(reply.body);
    EXPECT_FALSE(answer.value("kept", false));
    EXPECT_EQ(answer.value("error", "").rfind("MED-05 \u2014 the host couldn't store this file: ", 0), 0u) << reply.body;
    EXPECT_EQ(app->library.media().size(), 1u) << "the clip taken out again";
    EXPECT_EQ(app->intake().keptUnsaved(), 0u);
    for (const Group& g : app->library.groups()) {
        if (g.id == b) {
            EXPECT_TRUE(g.mediaIds.empty());
        }
    }
    EXPECT_EQ(managedFiles(), std::vector<std::string>{"fd.png"});
    fs::remove(MediaIngest::sideFile(Store::mediaDir() / "fd 2.png"));
    ASSERT_NO_FATAL_FAILURE(killWhileFull());
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(app->library.media().size(), 1u);
}

}  // namespace
