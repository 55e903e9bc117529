// The board over a real library: sections, search, drops, duplicates and the playlist operations.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "App/Board.hpp"
#include "Engine/Model/JsonCoding.hpp"
#include "support/ShowRecords.hpp"
#include "support/TestEnv.hpp"

using namespace ombry;

namespace {

// Clips named after their id.
MediaItem clip(const std::string& id, std::optional<double> order = std::nullopt) {
    // The path is built from the id, so a copy can be checked against its source by path even
    // though it gets a new id.
    return test::makeItem(id, "/media/" + id, order, 1);
}

// The colour defaults to "#5f6670". Passing std::nullopt gives a playlist with no colour, which
// the sections test expects to show as grayTint.
Group group(const std::string& id, std::vector<std::string> ids, std::optional<std::string> color = "#5f6670") {
    return test::makeGroup(id, std::move(ids), std::move(color));
}

// Keeps list order, so comparing against an expected vector also checks where each clip landed.
std::vector<std::string> ids(const std::vector<MediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& m : items) out.push_back(m.id);
    return out;
}

std::vector<std::string> titles(const std::vector<BoardSection>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) out.push_back(s.title);
    return out;
}

// scope is declared after q and holds a reference to it, so it is built after q and destroyed
// before q.
struct BoardTest : ::testing::Test {
    ManualQueue q;
    ScopedMainQueue scope{q};
    Library library;
    // Counts onChange calls. Tests read it before and after an edit to prove that a call which
    // should do nothing wrote nothing.
    int writes = 0;

    // EachClipEditWritesTheDocumentOnceWithTheWholeChange replaces this handler with one that
    // records the file on disk.
    void SetUp() override { library.onChange = [this] { ++writes; }; }

    // Clips A, B, C, D (orders 0 to 3) and playlist P holding them in that order.
    void abcd() {
        library.setMedia({clip("A", 0), clip("B", 1), clip("C", 2), clip("D", 3)});
        library.setGroups({group("P", {"A", "B", "C", "D"})});
    }
    // Dereferences without a check, so callers only pass ids of playlists they have just set up.
    const Group& g(const std::string& id) { return *board::findGroup(library, id); }
    // Looks the section up in the unfiltered all-playlists view, so the unsorted section can be
    // found by board::unsortedId too. ADD_FAILURE marks the test failed but lets it go on with an
    // empty section.
    BoardSection section(const std::string& id) {
        for (auto& s : board::boardSections(library, {SidebarItem::allPlaylists()}, ""))
            if (s.id == id) return s;
        ADD_FAILURE() << "no section " << id;
        return {};
    }
    // Ids with the library's new clips written as their source's id and a prime: [A, B, A′, C, D].
    std::vector<std::string> named(const std::vector<std::string>& list) {
        std::vector<std::string> out;
        for (const auto& id : list) {
            const MediaItem* m = library.item(id);
            out.push_back(m && m->name != id ? m->name + "\u2032" : id);
        }
        return out;
    }
    // Gives -1 for a clip with no order. It dereferences the item, so the id must exist.
    double order(const std::string& id) { return library.item(id)->order.value_or(-1); }
};

}  // namespace

// The index is a gap in the list as it was before the drag. For {"C","A"} at 1, the gap lies
// between A and B; with C and A taken out only B and D remain. A stood above the gap and is not
// counted, so the pair goes in at 0, giving C A B D. Out-of-range indexes clamp to either end, and
// a copy leaves the sources in place.
TEST_F(BoardTest, DropsOntoAPlaylistCountTheGapsAsTheyWereBeforeTheDrag) {
    struct Case {
        std::vector<std::string> dragged;
        int index;
        bool copy;
        std::vector<std::string> expected;
    } cases[] = {
        {{"A"}, 3, false, {"B", "C", "A", "D"}},
        {{"D"}, 0, false, {"D", "A", "B", "C"}},
        {{"B", "C"}, 4, false, {"A", "D", "B", "C"}},
        {{"C", "A"}, 1, false, {"C", "A", "B", "D"}},  // drag order kept, A above the gap not counted
        {{"B"}, -5, false, {"B", "A", "C", "D"}},
        {{"B"}, 99, false, {"A", "C", "D", "B"}},
        {{"A"}, 2, true, {"A", "B", "A\u2032", "C", "D"}},
        {{"D", "A"}, -1, true, {"D\u2032", "A\u2032", "A", "B", "C", "D"}},
        {{"B"}, 99, true, {"A", "B", "C", "D", "B\u2032"}},
        {{"X"}, 1, false, {"A", "X", "B", "C", "D"}},  // an id in no section is still placed
        {{"X"}, 1, true, {"A", "B", "C", "D"}},        // a copy of nothing changes nothing
        {{}, 0, false, {"A", "B", "C", "D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.dragged) + " @" + std::to_string(c.index) + (c.copy ? " copy" : ""));
        abcd();
        // The section is taken after abcd() on each pass, so it reflects the freshly reset
        // playlist rather than the previous case's result.
        board::handleClipDrop(library, c.dragged, section("P"), c.index, c.copy);
        EXPECT_EQ(named(g("P").mediaIds), c.expected);
    }
}

// The copy sits at the dropped gap with a new id and the source's path. The library grows from 4
// to 5 clips, so a copy adds a clip rather than reusing A.
TEST_F(BoardTest, ACopiedClipIsANewClipAndTheSourceStays) {
    abcd();
    board::handleClipDrop(library, {"A"}, section("P"), 2, true);
    const std::string copy = g("P").mediaIds[2];
    EXPECT_NE(copy, "A");
    ASSERT_NE(library.item(copy), nullptr);
    EXPECT_EQ(library.item(copy)->path, library.item("A")->path);
    EXPECT_EQ(library.media().size(), 5u);
}

// A is in both P and R. Moving it into Q empties R as well, not only the playlist it was dragged
// from.
TEST_F(BoardTest, MovingIntoAPlaylistTakesTheClipOutOfEveryOtherPlaylist) {
    library.setMedia({clip("A", 0), clip("B", 1), clip("C", 2)});
    library.setGroups({group("P", {"A", "B"}), group("Q", {"C"}), group("R", {"A"})});
    board::handleClipDrop(library, {"A"}, section("Q"), 0, false);
    EXPECT_EQ(g("P").mediaIds, std::vector<std::string>{"B"});
    EXPECT_EQ(g("Q").mediaIds, (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(g("R").mediaIds.empty());
}

// The unsorted section shows U1 (order 5) then U2 (order 9). Dropping A at gap 1 puts it between
// them, and all three orders are then renumbered 0, 1, 2 along that shown sequence.
TEST_F(BoardTest, MovingIntoUnsortedLeavesEveryPlaylistAndNumbersTheShownClips) {
    library.setMedia({clip("A", 0), clip("U1", 5), clip("U2", 9)});
    library.setGroups({group("P", {"A"}), group("Q", {"A"})});
    board::handleClipDrop(library, {"A"}, section(board::unsortedId), 1, false);
    EXPECT_TRUE(g("P").mediaIds.empty());
    EXPECT_TRUE(g("Q").mediaIds.empty());
    EXPECT_EQ(ids(board::ungroupedMedia(library)), (std::vector<std::string>{"U1", "A", "U2"}));
    EXPECT_EQ(order("U1"), 0);
    EXPECT_EQ(order("A"), 1);
    EXPECT_EQ(order("U2"), 2);
}

// The search "int" matches Intro and Interval regardless of case. Moving Interval to shown gap 0
// puts it just before Intro, while Hidden and Outro keep their places.
TEST_F(BoardTest, ADropIntoAFilteredUnsortedSectionLeavesTheHiddenClipsInTheirPlaces) {
    library.setMedia({clip("Intro", 0), clip("Hidden", 1), clip("Interval", 2), clip("Outro", 3)});
    auto shown = [&] { return board::boardSections(library, {SidebarItem::allPlaylists()}, "int").at(0); };
    EXPECT_EQ(ids(shown().items), (std::vector<std::string>{"Intro", "Interval"}));
    board::handleClipDrop(library, {"Interval"}, shown(), 0, false);
    EXPECT_EQ(ids(board::ungroupedMedia(library)), (std::vector<std::string>{"Interval", "Intro", "Hidden", "Outro"}));

    // Outro is not shown under this search, yet it can still be copied. Shown gap 2 is one past
    // Intro, now the last shown card, so the copy lands before Hidden.
    board::handleClipDrop(library, {"Outro"}, shown(), 2, true);  // after the last shown card
    // The test relies on the copy being appended at the end of the library's media list.
    const std::string copy = library.media().back().id;
    EXPECT_EQ(ids(board::ungroupedMedia(library)),
              (std::vector<std::string>{"Interval", "Intro", copy, "Hidden", "Outro"}));
}

// Intro sits at full position 1 and Interval at 3, so shown gaps 0, 1 and 2 map to full gaps 1, 3
// and 4. Moving Intro to gap 4 (before Outro) then removes it from above the gap, giving H1 H2
// Interval Intro Outro.
TEST_F(BoardTest, UnderASearchTheShownGapIsMappedOntoThePlaylist) {
    // Shown: Intro, Interval; hidden: H1, H2, Outro.
    struct Case {
        std::vector<std::string> dragged;
        int shownIndex;
        bool copy;
        std::vector<std::string> expected;
    } cases[] = {
        {{"Intro"}, 2, false, {"H1", "H2", "Interval", "Intro", "Outro"}},
        {{"Interval"}, 0, false, {"H1", "Interval", "Intro", "H2", "Outro"}},
        {{"Interval"}, 1, false, {"H1", "Intro", "H2", "Interval", "Outro"}},
        {{"Outro"}, 1, false, {"H1", "Intro", "H2", "Outro", "Interval"}},
        {{"Intro"}, 1, true, {"H1", "Intro", "H2", "Intro\u2032", "Interval", "Outro"}},
        {{"Intro"}, 2, true, {"H1", "Intro", "H2", "Interval", "Intro\u2032", "Outro"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.dragged) + " @" + std::to_string(c.shownIndex));
        // Media and playlist are rebuilt on each pass because every drop changes them.
        library.setMedia({clip("H1", 0), clip("Intro", 1), clip("H2", 2), clip("Interval", 3), clip("Outro", 4)});
        library.setGroups({group("P", {"H1", "Intro", "H2", "Interval", "Outro"})});
        const BoardSection shown = board::boardSections(library, {SidebarItem::allPlaylists()}, "int").at(0);
        ASSERT_EQ(ids(shown.items), (std::vector<std::string>{"Intro", "Interval"}));
        board::handleClipDrop(library, c.dragged, shown, c.shownIndex, c.copy);
        EXPECT_EQ(named(g("P").mediaIds), c.expected);
    }
}

// Shown gap 1 maps to Interval's full position 3, so both new files go in just before Interval and
// after the hidden H2.
TEST_F(BoardTest, FilesDroppedUnderASearchLandAtTheShownGap) {
    library.setMedia({clip("H1", 0), clip("Intro", 1), clip("H2", 2), clip("Interval", 3), clip("New1", 5),
                      clip("New2", 6)});
    library.setGroups({group("P", {"H1", "Intro", "H2", "Interval"})});
    const BoardSection shown = board::boardSections(library, {SidebarItem::allPlaylists()}, "int").at(0);
    board::placeAdded(library, {*library.item("New1"), *library.item("New2")}, shown, 1);
    EXPECT_EQ(g("P").mediaIds, (std::vector<std::string>{"H1", "Intro", "H2", "New1", "New2", "Interval"}));
}

// A shown index below the count maps to that card's position in the full order. An index equal to
// the count maps one past the last shown card. Larger values clamp to the same gap, and negative
// ones clamp to the first card's position. With nothing shown the result is the end of the order.
TEST_F(BoardTest, TheShownIndexMapsOntoTheFullOrder) {
    const std::vector<std::string> order{"a", "b", "c", "d", "e"};
    const std::vector<MediaItem> shown{clip("b"), clip("d")};
    // b is at position 1 of a b c d e.
    EXPECT_EQ(board::modelIndex(order, shown, 0), 1);
    EXPECT_EQ(board::modelIndex(order, shown, 1), 3);
    // d is at 3, so one past it is 4.
    EXPECT_EQ(board::modelIndex(order, shown, 2), 4);   // right after the last shown card
    EXPECT_EQ(board::modelIndex(order, shown, 99), 4);
    EXPECT_EQ(board::modelIndex(order, shown, -3), 1);
    EXPECT_EQ(board::modelIndex(order, {}, 0), 5);
    EXPECT_EQ(board::modelIndex({}, {}, 0), 0);
    const std::vector<MediaItem> all{clip("a"), clip("b"), clip("c"), clip("d"), clip("e")};
    // When every item is shown, the mapping is the identity for every gap from 0 to 5.
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(board::modelIndex(order, all, i), i);
}

// The section still names P after P has been deleted. Neither a move nor a copy may write, and no
// copy clip may be created.
TEST_F(BoardTest, ADropOnAPlaylistThatWentMeanwhileDoesNothing) {
    abcd();
    const BoardSection stale = section("P");
    library.setGroups({});
    const int before = writes;
    board::handleClipDrop(library, {"A"}, stale, 0, false);
    board::handleClipDrop(library, {"A"}, stale, 0, true);
    EXPECT_EQ(writes, before);
    EXPECT_EQ(library.media().size(), 4u);
}

// Sorted by order, with a missing order taken as 0. The sort is stable: none1 (absent) and none2
// (0) tie and keep their list order, after neg (-2) and before late (5). "in" is left out because
// P holds it.
TEST_F(BoardTest, UngroupedMediaAreTheClipsInNoPlaylistByOrder) {
    library.setMedia({clip("late", 5), clip("none1"), clip("in", 1), clip("neg", -2), clip("none2", 0)});
    library.setGroups({group("P", {"in"})});
    // Absent order counts as 0; ties keep list order.
    EXPECT_EQ(ids(board::ungroupedMedia(library)), (std::vector<std::string>{"neg", "none1", "none2", "late"}));
}

// P holds "gone", which has no clip, and has no colour. Q is empty. R gets an icon through
// updateGroup so the symbol can be checked.
TEST_F(BoardTest, SectionsFollowTheSidebarSelection) {
    library.setMedia({clip("A", 0), clip("B", 1), clip("C", 2)});
    library.setGroups({group("P", {"A", "gone"}, std::nullopt), group("Q", {}), group("R", {"B"}, "#ff0000")});
    // g returns a const reference, so the group is copied, edited and written back.
    Group withIcon = g("R");
    withIcon.icon = "star";
    library.updateGroup(withIcon);

    auto all = board::boardSections(library, {SidebarItem::allPlaylists()}, "");
    EXPECT_EQ(titles(all), (std::vector<std::string>{"P", "Q", "R", "Unsorted"}));
    EXPECT_EQ(ids(all[0].items), std::vector<std::string>{"A"});  // an id without a clip is left out
    EXPECT_EQ(all[0].tint, grayTint);                              // no colour
    EXPECT_EQ(all[0].symbol, "list.bullet");
    EXPECT_EQ(all[0].groupId, "P");
    EXPECT_EQ(all[2].symbol, "star");
    EXPECT_EQ(all[2].tint, (Rgba{1, 0, 0, 1}));
    EXPECT_EQ(all[3].id, "unsorted");
    EXPECT_EQ(all[3].symbol, "tray");
    EXPECT_EQ(all[3].tint, grayTint);
    EXPECT_EQ(all[3].groupId, std::nullopt);
    EXPECT_EQ(ids(all[3].items), std::vector<std::string>{"C"});

    // Library order whatever the selection order; stale selections dropped; no unsorted section.
    const std::set<SidebarItem> two{SidebarItem::playlist("R"), SidebarItem::playlist("P"),
                                    SidebarItem::playlist("deleted")};
    EXPECT_EQ(board::selectedPlaylistIds(library, two), (std::vector<std::string>{"P", "R"}));
    EXPECT_EQ(titles(board::boardSections(library, two, "")), (std::vector<std::string>{"P", "R"}));

    // All playlists wins over playlists selected with it; an empty selection shows everything too.
    auto withAll = two;
    withAll.insert(SidebarItem::allPlaylists());
    EXPECT_TRUE(board::selectedPlaylistIds(library, withAll).empty());
    EXPECT_EQ(board::boardSections(library, {}, "").size(), 4u);

    // With every clip in a playlist the unsorted section still shows, empty.
    library.setGroups({group("P", {"A", "B", "C"})});
    EXPECT_EQ(titles(board::boardSections(library, {SidebarItem::allPlaylists()}, "")),
              (std::vector<std::string>{"P", "Unsorted"}));
}

// Names mix composed and decomposed é, an uppercase É and ß. These show that matching ignores case
// and Unicode composition, keeps accents distinct, and folds ß to ss.
TEST_F(BoardTest, SearchIgnoresCaseAndDropsSectionsWithoutAMatch) {
    // This local lambda hides the fixture's named() within this test.
    auto named = [](std::string id, std::string name) {
        MediaItem m = clip(std::move(id), 0);
        m.name = std::move(name);
        return m;
    };
    library.setMedia({named("1", "Opening Titles.mov"), named("2", "closing.mov"), named("3", "CAF\u00C9 LOOP.mp4"),
                      named("4", "Strasse.png"), named("5", "Stra\u00DFe Nacht.png"), named("6", "cafe\u0301.mov")});
    library.setGroups({group("P", {"1", "2"}), group("Empty", {}), group("Q", {"3", "6"})});
    struct Case {
        std::string search;
        std::vector<std::string> sections;
        std::vector<std::string> found;
    } cases[] = {
        {"titles", {"P"}, {"1"}},
        {"OPENING", {"P"}, {"1"}},
        {"ing", {"P"}, {"1", "2"}},
        {"caf\u00E9", {"Q"}, {"3", "6"}},   // composed or not, either case
        {"cafe", {}, {}},                    // accents count
        {"strasse", {"Unsorted"}, {"4", "5"}},  // ß folds to ss
        {" ", {"P", "Q", "Unsorted"}, {"1", "3", "5"}},  // used unchanged, not trimmed
        {"zzz", {}, {}},
        {"", {"P", "Empty", "Q", "Unsorted"}, {"1", "2", "3", "6", "4", "5"}},
    };
    // visibleIds lists ids section by section in board order. With an empty search, that puts the
    // unsorted 4 and 5 after Q's 3 and 6.
    for (const auto& c : cases) {
        SCOPED_TRACE("search \"" + c.search + "\"");
        const auto sections = board::boardSections(library, {SidebarItem::allPlaylists()}, c.search);
        EXPECT_EQ(titles(sections), c.sections);
        EXPECT_EQ(board::visibleIds(sections), c.found);
    }
}

// Each pair of hex digits becomes a channel divided by 255; for example 0x5f = 95 gives 95/255,
// and alpha is always 1. The sign cases show the six digits are read as one integer, so "+0ff00"
// yields pure green and "-00001" (all bits set) yields white.
TEST_F(BoardTest, PlaylistColoursAreSixHexDigitsAfterANumberSign) {
    const std::map<std::string, std::optional<Rgba>> cases{
        {"#5f6670", Rgba{95 / 255.0, 102 / 255.0, 112 / 255.0, 1}},
        {"#5F6670", Rgba{95 / 255.0, 102 / 255.0, 112 / 255.0, 1}},
        {"#000000", Rgba{0, 0, 0, 1}},
        {"#ffffff", Rgba{1, 1, 1, 1}},
        {"#+0ff00", Rgba{0, 1, 0, 1}},      // the integer reader takes a sign
        {"#-00001", Rgba{1, 1, 1, 1}},      // -1: every bit set
        {"5f6670", std::nullopt},
        {"#5f667", std::nullopt},
        {"#5f66701", std::nullopt},
        {"#5f667g", std::nullopt},
        {"#+-1234", std::nullopt},
        {"#5f667\u00E9", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(color(text), expected) << text;
    EXPECT_EQ(color(std::nullopt), std::nullopt);
}

// B′ goes straight after B in P. C is not in Q, so its copy is appended there. With no playlist or
// a missing one, the copies stay unsorted, and an unknown clip adds nothing. That makes 3 + 4 = 7
// clips.
TEST_F(BoardTest, DuplicateClipLandsAfterItsSourceOrStaysUnsorted) {
    library.setMedia({clip("A", 0), clip("B", 1), clip("C", 2)});
    library.setGroups({group("P", {"A", "B", "C"}), group("Q", {"A"})});
    board::duplicateClip(library, "B", "P");
    EXPECT_EQ(named(g("P").mediaIds), (std::vector<std::string>{"A", "B", "B\u2032", "C"}));

    board::duplicateClip(library, "C", "Q");  // not in Q: appended
    EXPECT_EQ(named(g("Q").mediaIds), (std::vector<std::string>{"A", "C\u2032"}));

    board::duplicateClip(library, "A", std::nullopt);
    board::duplicateClip(library, "A", "gone");
    // A itself is grouped, so only its two copies appear among the ungrouped clips.
    EXPECT_EQ(named(ids(board::ungroupedMedia(library))), (std::vector<std::string>{"A\u2032", "A\u2032"}));
    board::duplicateClip(library, "nothing", "P");
    EXPECT_EQ(library.media().size(), 7u);
}

// U is ungrouped, so it moves without a copy and the unsorted list empties. A is already grouped,
// so each add makes a copy, even into P, which already holds A. That brings the count to 2 + 2 =
// 4.
TEST_F(BoardTest, AddToPlaylistMovesAnUnsortedClipAndCopiesAGroupedOne) {
    library.setMedia({clip("A", 0), clip("U", 1)});
    library.setGroups({group("P", {"A"}), group("Q", {})});
    board::addToPlaylist(library, "U", "Q");
    EXPECT_EQ(g("Q").mediaIds, std::vector<std::string>{"U"});
    EXPECT_TRUE(board::ungroupedMedia(library).empty());

    board::addToPlaylist(library, "A", "Q");
    board::addToPlaylist(library, "A", "P");  // already there: a copy too
    EXPECT_EQ(named(g("Q").mediaIds), (std::vector<std::string>{"U", "A\u2032"}));
    EXPECT_EQ(named(g("P").mediaIds), (std::vector<std::string>{"A", "A\u2032"}));
    EXPECT_EQ(library.media().size(), 4u);
}

TEST_F(BoardTest, AddedFilesArePlacedAtTheClampedIndex) {
    struct Case {
        int index;
        std::vector<std::string> expected;
    } cases[] = {{99, {"A", "B", "C", "D", "N1", "N2"}}, {-3, {"N1", "N2", "A", "B", "C", "D"}},
                 {2, {"A", "B", "N1", "N2", "C", "D"}}};
    // N1 and N2 are first added to the library's media so placeAdded is handed clips that already
    // exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        abcd();
        const std::vector<MediaItem> added{clip("N1"), clip("N2")};
        auto media = library.media();
        media.insert(media.end(), added.begin(), added.end());
        library.setMedia(media);
        board::placeAdded(library, added, section("P"), c.index);
        EXPECT_EQ(g("P").mediaIds, c.expected);
    }

    // Unsorted, or a playlist gone meanwhile: the shown clips are numbered along the new order.
    library.setMedia({clip("U1", 4), clip("U2", 7), clip("N", -1)});
    library.setGroups({group("P", {})});
    BoardSection gone = section("P");
    gone.items = {clip("U2"), clip("U1")};
    library.setGroups({});
    // Unlike handleClipDrop on a deleted playlist, which writes nothing, this still renumbers the
    // shown clips.
    board::placeAdded(library, {clip("N")}, gone, 1);
    EXPECT_EQ(order("U2"), 0);
    EXPECT_EQ(order("N"), 1);
    EXPECT_EQ(order("U1"), 2);

    // Placing no files must not write at all.
    const int before = writes;
    board::placeAdded(library, {}, section(board::unsortedId), 0);
    EXPECT_EQ(writes, before);
}

// A is the first existing playlist, so it survives with its colour, icon and advanceOnEnd. B and C
// are removed and "nothing" is skipped. Media stays at 4 because merging copies no clips.
TEST_F(BoardTest, MergeCollectsTheMissingClipsIntoTheFirstPlaylist) {
    library.setMedia({clip("1"), clip("2"), clip("3"), clip("4")});
    Group a = group("A", {"1", "2"}, "#123456");
    a.icon = "film";
    a.advanceOnEnd = true;
    library.setGroups({a, group("B", {"2", "3"}), group("C", {"4", "3", "4"})});
    EXPECT_EQ(board::mergePlaylists(library, {"A", "B", "nothing", "C"}), "A");
    ASSERT_EQ(library.groups().size(), 1u);
    Group merged = a;
    // The outcome fits each source being checked against the merged list as it stood before that
    // source. B adds 3 and skips 2. C then adds 4, skips 3 (already brought in by B) and adds its
    // second 4.
    merged.mediaIds = {"1", "2", "3", "4", "4"};  // C's own repeat is kept: only what A held is skipped
    EXPECT_EQ(library.groups()[0], merged);
    EXPECT_EQ(library.media().size(), 4u);

    const auto before = library.groups();
    // With fewer than two existing playlists nothing merges, and the groups stay as they were.
    EXPECT_EQ(board::mergePlaylists(library, {"A"}), std::nullopt);
    EXPECT_EQ(board::mergePlaylists(library, {"nothing", "A"}), std::nullopt);
    EXPECT_EQ(library.groups(), before);
}

// The source holds a dangling "gone" id and carries every kind of attribute, so the test can see
// which ones the copy keeps.
TEST_F(BoardTest, DuplicatedPlaylistsShareNoClipsWithTheirSources) {
    library.setMedia({clip("1"), clip("2")});
    Group intro = group("I", {"1", "gone", "2"}, "#abcdef");
    intro.name = "Intro";
    intro.icon = "star";
    intro.emoji = "x";
    intro.advanceSeconds = 5;
    library.setGroups({intro, group("Other", {})});
    // Only existing ids are duplicated, and the new ids are returned in a vector.
    const auto made = board::duplicatePlaylists(library, {"I", "nothing"});
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(library.groups().size(), 3u);
    const Group& copy = library.groups().back();
    EXPECT_EQ(copy.id, made[0]);
    EXPECT_EQ(copy.name, "Intro Copy");
    EXPECT_EQ(copy.color, "#abcdef");
    EXPECT_EQ(copy.icon, "star");
    EXPECT_EQ(copy.emoji, std::nullopt);
    EXPECT_EQ(copy.advanceSeconds, std::nullopt);
    // The dangling id is dropped, and 1 and 2 are copied as new clips, so the two playlists share
    // no clip.
    EXPECT_EQ(named(copy.mediaIds), (std::vector<std::string>{"1\u2032", "2\u2032"}));
    EXPECT_EQ(g("I").mediaIds, intro.mediaIds);
}

// A name that is all spaces and tabs keeps "P", while colour and icon are still set.
TEST_F(BoardTest, UpdatePlaylistKeepsTheNameWhenTheNewOneIsBlank) {
    library.setGroups({group("P", {"1"})});
    board::updatePlaylist(library, "P", " \t ", "#010203", "star");
    EXPECT_EQ(g("P").name, "P");
    EXPECT_EQ(g("P").color, "#010203");
    EXPECT_EQ(g("P").icon, "star");
    // Leading spaces and a trailing no-break space are trimmed. Empty colour and icon are stored
    // as given, and mediaIds is left alone.
    board::updatePlaylist(library, "P", "  Show\u00A0", "", "");
    EXPECT_EQ(g("P").name, "Show");
    EXPECT_EQ(g("P").color, "");
    EXPECT_EQ(g("P").mediaIds, std::vector<std::string>{"1"});
    board::updatePlaylist(library, "P", "\nLate\n", "", "");  // line breaks are not trimmed
    EXPECT_EQ(g("P").name, "\nLate\n");
    // An unknown playlist id must not write.
    const int before = writes;
    board::updatePlaylist(library, "nothing", "X", "", "");
    EXPECT_EQ(writes, before);
}

TEST_F(BoardTest, DeletionTitlesNameASingleClipOrPlaylist) {
    MediaItem opening = clip("c1");
    opening.name = "Opening";
    library.setMedia({opening});
    Group intro = group("p1", {});
    intro.name = "Intro";
    library.setGroups({intro});
    // A single id that names an existing item is quoted by its name in curly quotes. Any other
    // list, including one missing id or none at all, is counted with the plural word unchanged.
    const std::pair<PendingDeletion, std::string> cases[] = {
        {PendingDeletion::clips({"c1"}), "Remove \u201COpening\u201D from the library?"},
        {PendingDeletion::clips({"c1", "x", "y"}), "Remove 3 clips from the library?"},
        {PendingDeletion::clips({"gone"}), "Remove 1 clips from the library?"},
        {PendingDeletion::clips({}), "Remove 0 clips from the library?"},
        {PendingDeletion::playlists({"p1"}), "Delete \u201CIntro\u201D?"},
        {PendingDeletion::playlists({"p1", "a", "b"}), "Delete 3 playlists?"},
        {PendingDeletion::playlists({"gone"}), "Delete 1 playlists?"},
    };
    for (const auto& [deletion, title] : cases) EXPECT_EQ(board::deletionTitle(library, deletion), title);
}

// A crash can come between any two writes: each edit that moves, copies or adds clips writes the project
// document once, so what is on disk is always the state before or the state after the whole edit.
TEST_F(BoardTest, EachClipEditWritesTheDocumentOnceWithTheWholeChange) {
    // Each case adopts a project at this path, so every edit writes to a real file that can be
    // read back.
    const auto docPath = test::tempDir("board-doc") / "Show.ombry";
    struct Case {
        const char* what;
        std::function<void(Library&)> edit;
    } cases[] = {
        {"drag between playlists", [this](Library& l) { board::handleClipDrop(l, {"A"}, section("Q"), 0, false); }},
        {"drag a copy", [this](Library& l) { board::handleClipDrop(l, {"A"}, section("Q"), 0, true); }},
        {"drag into unsorted", [this](Library& l) { board::handleClipDrop(l, {"A"}, section(board::unsortedId), 0, false); }},
        {"duplicate", [](Library& l) { board::duplicateClip(l, "A", "P"); }},
        {"add a grouped clip to a playlist", [](Library& l) { board::addToPlaylist(l, "A", "Q"); }},
        {"duplicate a playlist", [](Library& l) { board::duplicatePlaylists(l, {"P"}); }},
        {"merge playlists", [](Library& l) { board::mergePlaylists(l, {"P", "Q"}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The document is rebuilt and adopted on each pass so edits do not pile up. The recording
        // handler is installed only after adopt, so anything adopt itself fires is not counted.
        ProjectDoc doc;
        doc.id = "project";
        doc.name = "Show";
        doc.media = {clip("A", 0), clip("B", 1), clip("U", 2)};
        doc.groups = {group("P", {"A", "B"}), group("Q", {"B"})};
        library.adopt(doc, docPath, false);
        std::vector<ProjectDoc> onDisk;  // the document as it stood after each write
        library.onChange = [&] { onDisk.push_back(decodeJsonText<ProjectDoc>(test::readFile(docPath))); };
        c.edit(library);
        // Exactly one recorded write, equal to the final in-memory media and groups, shows that no
        // partial state ever reached the file.
        ASSERT_EQ(onDisk.size(), 1u);
        EXPECT_EQ(onDisk[0].media, library.media());
        EXPECT_EQ(onDisk[0].groups, library.groups());
    }
}
