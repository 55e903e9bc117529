// The menu bar's rules as tables: the volume step, the show menus' enabling, the recent items and how each
// key reaches its command.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Ui/Shell/CommandRules.hpp"
#include "Ui/Shell/ShowKeys.hpp"

namespace ombry::ui {
namespace {

using namespace commands;

TEST(CommandRules, VolumeStepsStayWithinTheFaderRange) {
    struct Case {
        double from, step, to;
    };
    for (const Case& c : {Case{0, 3, 3}, Case{4.5, 3, 6}, Case{6, 3, 6}, Case{-58.5, -3, -60}, Case{-60, -3, -60},
                          Case{-61, 3, -58}, Case{10, -3, 6}})
        EXPECT_DOUBLE_EQ(steppedVolume(c.from, c.step), c.to) << c.from << " by " << c.step;
}

TEST(CommandRules, ShowMenusNeedTheKeyWindowAndNoTextEditing) {
    EXPECT_TRUE(showMenusEnabled(false, true));
    EXPECT_FALSE(showMenusEnabled(true, true));
    EXPECT_FALSE(showMenusEnabled(false, false));
    EXPECT_FALSE(showMenusEnabled(true, false));
}

TEST(CommandRules, RecentItemsKeepTheStoredOrderWithNamesAsPlainText) {
    EXPECT_TRUE(recentItems(RecentsStore{}).empty());
    RecentsStore store;
    store.recents = {{"b", "Rock & Roll", "/p/b.ombry", 2}, {"a", "Show", "/p/a.ombry", 1}};
    const auto items = recentItems(store);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "b");
    EXPECT_EQ(items[0].title, "Rock && Roll");
    EXPECT_EQ(items[0].path, "/p/b.ombry");
    EXPECT_EQ(items[1].title, "Show");
}

// One path per key: a plain key is one the show-key filter takes, shown in the title and never a shortcut of
// its own; a chord is the action's shortcut and never a show key.
TEST(CommandRules, EveryKeyReachesItsCommandOneWay) {
    for (const CommandEntry& s : table()) {
        SCOPED_TRACE(s.title);
        if (s.path == KeyPath::none) {
            EXPECT_TRUE(s.key.isEmpty());
            continue;
        }
        ASSERT_EQ(s.key.count(), 1);
        const QKeyCombination k = s.key[0];
        if (s.path == KeyPath::showKeys) {
            EXPECT_EQ(k.keyboardModifiers(), Qt::NoModifier);
            EXPECT_TRUE(showKey(k.key()).has_value());
            EXPECT_TRUE(displayText(s).endsWith(QLatin1Char('\t') + s.key.toString(QKeySequence::NativeText)));
            EXPECT_TRUE(s.menu == Menu::playback || s.menu == Menu::program);
        } else {
            EXPECT_TRUE(k.keyboardModifiers() & Qt::ControlModifier);
            EXPECT_EQ(QString(displayText(s)).remove(QLatin1Char('&')), QString::fromUtf8(s.title));
        }
    }
    EXPECT_EQ(displayText(entry(Command::playPause)), QString("&Play / Pause\tSpace"));
    EXPECT_EQ(displayText(entry(Command::previousClip)), QString("Pre&vious Clip\tLeft"));
}

// Alt with a menu's letter opens it and an item's letter picks it in the open menu: every menu and every
// item has one, and no two in the same place share one.
TEST(CommandRules, EveryMenuAndItemHasItsOwnMnemonic) {
    const auto letterOf = [](const QString& text) {
        const qsizetype at = QString(text).replace(QStringLiteral("&&"), QStringLiteral("__")).indexOf(QLatin1Char('&'));
        return at < 0 || at + 1 >= text.size() ? QChar() : text[at + 1].toLower();
    };
    std::map<Menu, std::set<QChar>> used;
    std::set<QChar> menus;
    for (Menu m : {Menu::file, Menu::edit, Menu::playback, Menu::program, Menu::help}) {
        const QChar letter = letterOf(menuTitle(m));
        EXPECT_FALSE(letter.isNull()) << menuTitle(m).toStdString();
        EXPECT_TRUE(menus.insert(letter).second) << menuTitle(m).toStdString();
    }
    for (const CommandEntry& s : table()) {
        const QChar letter = letterOf(displayText(s).section(QLatin1Char('\t'), 0, 0));
        EXPECT_FALSE(letter.isNull()) << s.title;
        EXPECT_TRUE(used[s.menu].insert(letter).second) << s.title << " shares its letter in its menu";
    }
    struct Case {
        const char* text;
        char16_t letter;
        const char* shown;
    };
    for (const Case& c : {Case{"Volume Up", u'u', "Volume &Up"}, Case{"Mute", u't', "Mu&te"},
                          Case{"Rock & Roll", u'r', "&Rock && Roll"}, Case{"Rock & Roll", u'l', "Rock && Ro&ll"},
                          Case{"Quit", u'z', "Quit"}, Case{"A&B", u'b', "A&&&B"}})
        EXPECT_EQ(withMnemonic(QString::fromUtf8(c.text), QChar(c.letter)), QString::fromUtf8(c.shown)) << c.text;
}

// A context menu's entries each get a letter of their own, a word's first where one is free; a title
// without a free letter stays plain, and a "&" of a name stays text.
TEST(CommandRules, EveryEntryOfAMenuGetsALetterOfItsOwn) {
    const std::vector<QString> card = {"Take Live", "Properties", "", "Transition", "Layer", "On end", "Scaling", "",
                                       "Duplicate", "Add to Playlist", "Remove from Playlist", "",
                                       "Show in File Manager", "Remove from Library"};
    const std::vector<QString> shown = withMnemonics(card);
    const std::vector<QString> expected = {"&Take Live", "&Properties", "", "T&ransition", "&Layer", "&On end",
                                           "&Scaling", "", "&Duplicate", "&Add to Playlist", "Remove &from Playlist",
                                           "", "Show &in File Manager", "R&emove from Library"};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(withMnemonics({"Fit", "Fill", "ff"}), (std::vector<QString>{"&Fit", "F&ill", "ff"}));
    EXPECT_EQ(withMnemonics({"Rock & Roll", "Rap"}), (std::vector<QString>{"&Rock && Roll", "R&ap"}));
}

}  // namespace
}  // namespace ombry::ui
