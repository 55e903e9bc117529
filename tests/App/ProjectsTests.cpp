/*
 * Tests drive AppProjects and AppSavedPlaylists against a real Library and ProgramStore.
 * RecordingApp and ScriptedPanels stand in for the application state and the file panels, so tests
 * can inspect selection requests, search text, probe counts and panel requests. The fixture
 * empties the per-process support folder and the shared IssueLog before each test, and it counts
 * library change notifications. Every test calls openInitialProject before the step it checks.
 * Results are read back from disk, from the recents and saved-playlists stores, and from the
 * IssueLog rather than trusted from memory.
 */
#include <gtest/gtest.h>

#include "App/ProjectOps.hpp"
#include "App/SavedPlaylistOps.hpp"
#include "Engine/Model/Issues.hpp"
#include "Engine/Library/Store.hpp"
#include "Engine/Model/TextBytes.hpp"
#include "Platform/Product.hpp"
#include "support/TestEnv.hpp"

using namespace ombry;
namespace fs = std::filesystem;

namespace {

// Records what the operations ask of the application state.
struct RecordingApp : AppServices {
    // The selection starts as all playlists. Tests assign current directly to fake an earlier
    // selection, while setSelection also appends to selections, so a test can tell a real request
    // apart from none.
    std::set<SidebarItem> current{SidebarItem::allPlaylists()};
    std::vector<std::set<SidebarItem>> selections;
    // Counts probeMissing calls, so a test can see that an open, paste or import brought media in,
    // and that a failed or repeated one did not.
    int probes = 0;
    const std::set<SidebarItem>& selection() const override { return current; }
    void setSelection(std::set<SidebarItem> s) override {
        selections.push_back(s);
        current = std::move(s);
    }
    void probeMissing() override { ++probes; }
    // Holds the last text passed to setSearchText. Tests preset it to "walk" and then check that a
    // project switch clears it and a failed open leaves it alone.
    std::string search;
    void setSearchText(std::string text) override { search = std::move(text); }
};

// Each run records its request and returns answer. An empty answer plays the user cancelling the
// panel.
struct ScriptedPanels : FilePanels {
    std::optional<fs::path> answer;
    std::vector<SavePanelRequest> saves;
    std::vector<OpenPanelRequest> opens;
    std::optional<fs::path> runSavePanel(const SavePanelRequest& r) override {
        saves.push_back(r);
        return answer;
    }
    std::optional<fs::path> runOpenPanel(const OpenPanelRequest& r) override {
        opens.push_back(r);
        return answer;
    }
};

// Builds a video item whose name is the last path component, so "/media/a.mov" gets the name
// "a.mov". addedAt is fixed at 1.
MediaItem clip(const std::string& id, const std::string& path) {
    MediaItem m;
    m.id = id;
    m.kind = MediaKind::video;
    m.name = fs::path(path).filename().string();
    m.path = path;
    m.addedAt = 1;
    return m;
}

// Members are built in declaration order, so library, program, app, panels and clipboard exist
// before projects and saved are constructed with them.
struct ProjectsTest : ::testing::Test {
    ManualQueue q;
    ScopedMainQueue scope{q};
    Library library;
    ProgramStore program;
    RecordingApp app;
    ScriptedPanels panels;
    MemoryClipboard clipboard;
    AppProjects projects{library, program, app, panels};
    AppSavedPlaylists saved{library, app, clipboard};
    int libraryChanges = 0;

    void SetUp() override {
        // The support folder is per process: start each test from an empty one.
        for (const auto& e : fs::directory_iterator(Store::dir()))
            if (e.path() != Store::projectsDir() && e.path() != Store::mediaDir() &&
                e.path() != Store::thumbnailDir())
                fs::remove_all(e.path());
        // The projects folder itself stays but its files go, so a leftover Untitled.ombry or
        // Default.ombry cannot change what openInitialProject picks.
        for (const auto& e : fs::directory_iterator(Store::projectsDir())) fs::remove_all(e.path());
        IssueLog::shared().clear();
        // The counter is attached after the cleanup, so only changes made by the test body are
        // counted.
        library.onChange = [this] { ++libraryChanges; };
    }
    // Decodes the file on disk rather than asking the library, so assertions see what was actually
    // written.
    ProjectDoc readProject(const fs::path& p) { return decodeJsonText<ProjectDoc>(test::readFile(p)); }
    // Places doc under the projects folder as name plus ".ombry", so "Show" becomes Show.ombry.
    fs::path writeProject(const std::string& name, ProjectDoc doc) {
        fs::path p = Store::projectsDir() / (name + ".ombry");
        Store::saveDoc(doc, p);
        return p;
    }
};

}  // namespace

TEST_F(ProjectsTest, FirstStartCreatesAnUntitledProjectWithTheDefaultStage) {
    // The stage is changed before start-up, and after start-up it must equal a default StageConfig
    // again.
    program.setStage([](StageConfig& s) { s.width = 640; });
    projects.openInitialProject();
    const fs::path untitled = Store::projectsDir() / "Untitled.ombry";
    ASSERT_EQ(projects.currentProjectURL(), untitled);
    ProjectDoc doc = readProject(untitled);
    EXPECT_EQ(doc.name, "Untitled");
    EXPECT_TRUE(doc.media.empty());
    EXPECT_EQ(program.state().stage, StageConfig{});
    EXPECT_EQ(projects.currentProjectId(), doc.id);
    // Creating the first project fires no library change and asks for no selection.
    EXPECT_EQ(libraryChanges, 0);
    EXPECT_TRUE(app.selections.empty());
    RecentsStore recents = decodeJsonText<RecentsStore>(test::readFile(RecentsStore::file()));
    EXPECT_EQ(recents.lastOpenPath, untitled.string());
}

TEST_F(ProjectsTest, StartUpReopensTheLastProject) {
    ProjectDoc show = ProjectDoc::make("Show");
    show.stage = StageConfig{1280, 720, 30, "transparent"};
    const fs::path path = writeProject("Show", show);
    RecentsStore r;
    // This entry points to a file that does not exist. After start-up only the Show entry is left
    // in recents.
    r.remember({"OTHER", "Other", "/nowhere/Other.ombry", 1});
    r.remember({show.id, "Show", path.string(), 2});
    r.save();
    projects.openInitialProject();
    EXPECT_EQ(projects.currentProjectURL(), path);
    EXPECT_EQ(library.projectName(), "Show");
    EXPECT_EQ(program.state().stage.width, 1280);
    ASSERT_EQ(projects.recentsStore().recents.size(), 1u);  // the vanished one was dropped
    EXPECT_EQ(projects.recentsStore().recents[0].id, show.id);
}

TEST_F(ProjectsTest, LegacyLibraryIsMigratedOnceAndKept) {
    LibraryDoc legacy{{clip("A", "/media/a.mov")}, {}};
    Group g;
    g.id = "G";
    g.name = "Old";
    g.mediaIds = {"A"};
    legacy.groups.push_back(g);
    // A library.json in the support folder makes start-up build Default.ombry from its media and
    // groups. The old file is left in place.
    Store::saveDoc(legacy, Store::dir() / "library.json");

    projects.openInitialProject();
    const fs::path def = Store::projectsDir() / "Default.ombry";
    ASSERT_EQ(projects.currentProjectURL(), def);
    ProjectDoc first = readProject(def);
    EXPECT_EQ(first.name, "Default");
    EXPECT_EQ(first.media.at(0).id, "A");
    EXPECT_EQ(first.groups.at(0).mediaIds, std::vector<std::string>{"A"});
    EXPECT_TRUE(fs::exists(Store::dir() / "library.json"));

    // Next start without a usable last project: the existing Default is opened, not made again.
    fs::remove(RecentsStore::file());
    // A second AppProjects, with no recents file, must find the existing Default. The same id
    // shows it was opened, not made again.
    AppProjects again{library, program, app, panels};
    again.openInitialProject();
    EXPECT_EQ(again.currentProjectURL(), def);
    EXPECT_EQ(again.currentProjectId(), first.id);
}

TEST_F(ProjectsTest, StartUpNeverWritesOverAnUnreadableDocument) {
    // Untitled.ombry exists but does not decode as a project, so start-up takes the next free
    // name, "Untitled 2", and leaves the old bytes as they were.
    test::writeFile(Store::projectsDir() / "Untitled.ombry", "{\"from\": \"a newer version\"}");
    projects.openInitialProject();
    EXPECT_EQ(projects.currentProjectURL(), Store::projectsDir() / "Untitled 2.ombry");
    EXPECT_EQ(library.projectName(), "Untitled 2");
    EXPECT_EQ(test::readFile(Store::projectsDir() / "Untitled.ombry"), "{\"from\": \"a newer version\"}");

    // The same for the migration target.
    test::writeFile(Store::projectsDir() / "Default.ombry", "garbage");
    // Migration runs again here, but its target Default.ombry holds garbage, so the project
    // becomes Default 2.ombry.
    Store::saveDoc(LibraryDoc{}, Store::dir() / "library.json");
    fs::remove(RecentsStore::file());
    AppProjects again{library, program, app, panels};
    again.openInitialProject();
    EXPECT_EQ(again.currentProjectURL(), Store::projectsDir() / "Default 2.ombry");
    EXPECT_EQ(test::readFile(Store::projectsDir() / "Default.ombry"), "garbage");
}

TEST_F(ProjectsTest, OpeningAProject) {
    projects.openInitialProject();
    // The current stage gets fps 25. Show sets no stage in this test, and after opening it fps
    // reads 60, not 25.
    program.setStage([](StageConfig& s) { s.fps = 25; });
    ProjectDoc show = ProjectDoc::make("Show");
    show.media = {clip("A", "/media/a.mov")};
    const fs::path path = writeProject("Show", show);
    app.current = {SidebarItem::playlist("X")};
    app.search = "walk";

    // A successful open resets the selection to all playlists and clears the search. It probes
    // once, fires one library change, and puts the path at the front of recents.
    projects.openProject(path);
    EXPECT_EQ(library.projectId(), show.id);
    EXPECT_EQ(app.current, std::set<SidebarItem>{SidebarItem::allPlaylists()});
    EXPECT_EQ(app.search, "") << "the last project's search would hide this one's clips";
    EXPECT_EQ(app.probes, 1);
    EXPECT_EQ(libraryChanges, 1);
    EXPECT_EQ(program.state().stage.fps, 60);
    EXPECT_EQ(projects.recentsStore().recents.front().path, path.string());

    projects.openProject(path);  // already open: not even re-read
    EXPECT_EQ(app.probes, 1);

    const fs::path bad = Store::projectsDir() / "notes.ombry";
    test::writeFile(bad, "hello");
    app.search = "walk";
    // Two failed opens of notes.ombry and one of a missing file leave two issues. The notes entry
    // comes first with count 2, so repeats with the same subject are merged into a count.
    projects.openProject(bad);
    projects.openProject(Store::projectsDir() / "missing.ombry");
    projects.openProject(bad);
    EXPECT_EQ(projects.currentProjectURL(), path);
    EXPECT_EQ(app.search, "walk") << "a failed open changed the board";
    ASSERT_EQ(IssueLog::shared().recent().size(), 2u);
    const Issue& issue = IssueLog::shared().recent()[0];
    EXPECT_EQ(issue.code, IssueCode::projectOpenFailed);
    EXPECT_EQ(issue.subject, "notes.ombry");
    EXPECT_EQ(issue.count, 2);
}

TEST_F(ProjectsTest, NewAndSaveAsThroughThePanels) {
    projects.openInitialProject();
    // A group and a stage are set on Untitled so the test can check that Save As carries them into
    // the copy.
    Group g = library.createGroup(std::string("Keep"));
    library.setStage(StageConfig{800, 600, 50, "#000000"});

    const fs::path copy = test::tempDir("elsewhere") / "Tour.ombry";
    // The answer lies outside the projects folder. Save As writes there, names the project after
    // the file stem "Tour", gives it an id different from Untitled's, keeps the group id and
    // stage, and makes the copy current.
    panels.answer = copy;
    projects.promptSaveProjectAs();
    ASSERT_EQ(panels.saves.size(), 1u);
    EXPECT_EQ(panels.saves[0].suggestedName, "Untitled.ombry");
    EXPECT_EQ(panels.saves[0].directory, Store::projectsDir());
    EXPECT_TRUE(panels.saves[0].canCreateFolders);
    EXPECT_EQ(panels.saves[0].mimeType, projectMimeType);
    ProjectDoc saved = readProject(copy);
    EXPECT_EQ(saved.name, "Tour");
    EXPECT_NE(saved.id, decodeJsonText<ProjectDoc>(test::readFile(Store::projectsDir() / "Untitled.ombry")).id);
    EXPECT_EQ(saved.groups.at(0).id, g.id);
    EXPECT_EQ(saved.stage->width, 800);
    EXPECT_EQ(projects.currentProjectURL(), copy);
    EXPECT_TRUE(app.selections.empty());  // save as leaves the selection alone

    // Save As suggests the open project's own name; a new project always starts as "Untitled".
    panels.answer.reset();
    // With answer reset, both prompts still record a save request, bringing the total to three,
    // but neither changes the current project.
    projects.promptSaveProjectAs();  // cancelled
    projects.promptNewProject();     // cancelled
    ASSERT_EQ(panels.saves.size(), 3u);
    for (const auto& [request, suggested] : {std::pair{panels.saves[1], "Tour.ombry"},
                                             std::pair{panels.saves[2], "Untitled.ombry"}}) {
        EXPECT_EQ(request.suggestedName, suggested);
        EXPECT_EQ(request.directory, Store::projectsDir()) << suggested;
        EXPECT_TRUE(request.canCreateFolders) << suggested;
        EXPECT_EQ(request.mimeType, projectMimeType) << suggested;
    }
    EXPECT_EQ(projects.currentProjectURL(), copy);
    EXPECT_TRUE(panels.opens.empty());

    // A new project takes its name from the file stem and starts with no groups, and the selection
    // and search are reset. Recents now holds Untitled, Tour and Fresh.
    panels.answer = Store::projectsDir() / "Fresh.ombry";
    app.search = "walk";
    projects.promptNewProject();
    EXPECT_EQ(library.projectName(), "Fresh");
    EXPECT_TRUE(library.groups().empty());
    EXPECT_EQ(app.current, std::set<SidebarItem>{SidebarItem::allPlaylists()});
    EXPECT_EQ(app.search, "");
    EXPECT_EQ(projects.recentsStore().recents.size(), 3u);
}

TEST_F(ProjectsTest, ProjectNamesThatAreNotUtf8AreRefusedWithASentence) {
    projects.openInitialProject();
    const auto before = projects.currentProjectURL();
    const fs::path folder = test::tempDir("bytes");
    // The file name holds a raw byte that is not UTF-8, while the project inside is readable, so
    // only the name can cause a refusal.
    const fs::path bad = folder / "Caf\xE9.ombry";
    Store::saveDoc(ProjectDoc::make("Cafe"), bad);  // a readable project under a name that is not UTF-8
    const fs::path inBadFolder = folder / "D\xFCr" / "Show.ombry";
    struct Case {
        std::function<void()> run;
        IssueCode code;
        std::string subject;
    };
    // Each case must log exactly one issue. The subject shows the bad byte escaped as text. For
    // the new project in a bad folder, the subject is only the file name, since the bad byte is in
    // the folder.
    const std::vector<Case> cases{
        {[&] { projects.openProject(bad); }, IssueCode::projectOpenFailed, "Caf\\xE9.ombry"},
        {[&] { projects.saveProjectAs(bad); }, IssueCode::projectSaveFailed, "Caf\\xE9.ombry"},
        {[&] { projects.newProject("Show", inBadFolder); }, IssueCode::projectSaveFailed, "Show.ombry"},
    };
    for (const auto& c : cases) {
        IssueLog::shared().clear();
        c.run();
        EXPECT_EQ(projects.currentProjectURL(), before);
        ASSERT_EQ(IssueLog::shared().recent().size(), 1u) << c.subject;
        EXPECT_EQ(IssueLog::shared().recent()[0].code, c.code);
        EXPECT_EQ(IssueLog::shared().recent()[0].subject, c.subject);
    }
    // The refused new project is never written, and no path that is not UTF-8 reaches recents.
    // showBytes prints any such path that does.
    EXPECT_FALSE(fs::exists(inBadFolder));
    for (const auto& r : projects.recentsStore().recents) EXPECT_TRUE(isUtf8(r.path)) << showBytes(r.path);
}

// The open panel starts where projects are made and saved, not wherever the last panel was (Add Media's).
TEST_F(ProjectsTest, OpenPanelAsksForOneProjectFileInTheProjectsFolder) {
    projects.openInitialProject();
    const fs::path show = writeProject("Show", ProjectDoc::make("Show"));

    // answer is still empty here, so this plays a cancelled panel and the current project stays
    // Untitled.
    projects.promptOpenProject();  // cancelled
    EXPECT_EQ(projects.currentProjectURL(), Store::projectsDir() / "Untitled.ombry");
    panels.answer = show;
    projects.promptOpenProject();
    EXPECT_EQ(projects.currentProjectURL(), show);
    EXPECT_EQ(library.projectName(), "Show");

    // Both requests, the cancelled one and the chosen one, ask for a single project file in the
    // projects folder. Opening never uses the save panel.
    ASSERT_EQ(panels.opens.size(), 2u);
    for (const OpenPanelRequest& r : panels.opens) {
        EXPECT_EQ(r.directory, Store::projectsDir());
        EXPECT_FALSE(r.allowsMultiple);
        EXPECT_FALSE(r.canChooseFolders);
        EXPECT_EQ(r.mimeType, projectMimeType);
    }
    EXPECT_TRUE(panels.saves.empty());
}

TEST_F(ProjectsTest, CopyAndPastePlaylists) {
    projects.openInitialProject();
    library.setMedia({clip("A", "/media/a.mov"), clip("B", "/media/b.mov")});
    Group one = library.createGroup(std::string("One"), std::nullopt, "star");
    library.addToGroup(one.id, "A");
    // The id "ghost" has no clip in the library.
    library.addToGroup(one.id, "ghost");
    Group two = library.createGroup(std::string("Two"));
    library.addToGroup(two.id, "B");

    // Copying only an unknown id leaves nothing that can be pasted.
    saved.copyPlaylists({"nope"});
    EXPECT_FALSE(saved.canPastePlaylist());
    saved.copyPlaylists({one.id, two.id});
    ASSERT_TRUE(saved.canPastePlaylist());
    // The clipboard holds a JSON array of snapshots under the playlist type, written on one line.
    // One's snapshot keeps only A, because the ghost id is dropped.
    auto onClipboard = decodeJsonText<std::vector<SavedPlaylistSnapshot>>(*clipboard.data(product::playlistClipboardType));
    ASSERT_EQ(onClipboard.size(), 2u);
    EXPECT_EQ(onClipboard[0].media.size(), 1u);  // the id without a clip is left out
    EXPECT_EQ(clipboard.data(product::playlistClipboardType)->find('\n'), std::string::npos);

    // Two pastes add four groups after the original two, and the second paste's copies are at
    // indices 4 and 5 and become the selection. Media grows from 2 to 6, and the two copies of One
    // differ in mediaIds, so each paste brings its own clip ids and probes once.
    saved.pastePlaylists();
    saved.pastePlaylists();
    ASSERT_EQ(library.groups().size(), 6u);
    EXPECT_EQ(library.groups()[4].name, "One");
    EXPECT_EQ(library.groups()[5].name, "Two");
    EXPECT_EQ(app.current, (std::set<SidebarItem>{SidebarItem::playlist(library.groups()[4].id),
                                                 SidebarItem::playlist(library.groups()[5].id)}));
    EXPECT_NE(library.groups()[2].mediaIds, library.groups()[4].mediaIds);
    EXPECT_EQ(library.media().size(), 6u);
    EXPECT_EQ(app.probes, 2);

    // A clip whose path is Latin-1 bytes cannot come in by the clipboard: such data is not JSON text.
    const std::string latin1 = "[{\"id\": \"S\", \"name\": \"x\", \"savedAt\": 1, \"media\": [{\"id\": \"A\", "
                               "\"kind\": \"video\", \"name\": \"caf\xe9.mp4\", \"path\": \"/m/caf\xe9.mp4\", "
                               "\"addedAt\": 1}]}]";
    // None of these payloads adds a group or probes: an empty array, text that is not JSON, a
    // field of the wrong type, and raw Latin-1 bytes.
    for (const std::string& junk :
         {std::string("[]"), std::string("not json"), std::string("[{\"id\": 1}]"), latin1}) {
        clipboard.clearAndSet(product::playlistClipboardType, junk);
        saved.pastePlaylists();
    }
    EXPECT_EQ(library.groups().size(), 6u);
    EXPECT_EQ(app.probes, 2);
}

TEST_F(ProjectsTest, SavedPlaylistsLibrary) {
    projects.openInitialProject();
    // A sits directly in the media folder, B in a subfolder of it, and C outside it. Only up.mov
    // is reported as a managed filename.
    library.setMedia({clip("A", (Store::mediaDir() / "up.mov").string()),
                      clip("B", (Store::mediaDir() / "sub" / "deep.mov").string()), clip("C", "/elsewhere/c.mov")});
    Group g = library.createGroup(std::string("Set"));
    for (auto id : {"A", "B", "C"}) library.addToGroup(g.id, id);

    // Saving the same group twice gives two entries, and an unknown id adds none. The store on
    // disk equals the one in memory.
    saved.saveGroupToLibrary(g.id);
    saved.saveGroupToLibrary(g.id);
    saved.saveGroupToLibrary("nope");
    ASSERT_EQ(saved.savedPlaylists().playlists.size(), 2u);
    EXPECT_EQ(SavedPlaylistsStore::load(), saved.savedPlaylists());
    EXPECT_EQ(saved.savedPlaylistManagedFilenames(), std::set<std::string>{"up.mov"});

    const std::string first = saved.savedPlaylists().playlists[0].id;
    // Importing appends a group with the default color, probes once and requests no selection. An
    // unknown id gives an empty result.
    auto imported = saved.importSavedPlaylist(first);
    ASSERT_TRUE(imported);
    EXPECT_EQ(library.groups().back().id, *imported);
    EXPECT_EQ(library.groups().back().color, Library::defaultGroupColor);
    EXPECT_EQ(app.probes, 1);
    EXPECT_TRUE(app.selections.empty());
    EXPECT_FALSE(saved.importSavedPlaylist("nope"));

    saved.deleteSavedPlaylist(first);
    EXPECT_EQ(SavedPlaylistsStore::load().playlists.size(), 1u);

    // An unreadable saved-playlists file is kept aside, and the next save starts a new one.
    test::writeFile(SavedPlaylistsStore::file(), "{broken");
    AppSavedPlaylists fresh{library, app, clipboard};
    fresh.load();
    EXPECT_TRUE(fresh.savedPlaylists().playlists.empty());
    bool aside = false;
    for (const auto& e : fs::directory_iterator(Store::dir()))
        aside |= e.path().filename().string().starts_with("savedPlaylists.json.unreadable-");
    EXPECT_TRUE(aside);
}
