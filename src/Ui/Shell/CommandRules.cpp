/*
 * Holds the menu bar's command table and the rules that turn it into menu text, without any
 * widget. `table()` and `entry()` read one fixed array in menu order. `displayText()` joins a
 * row's title with the letter from `mnemonic()`, placed by `withMnemonic()`, and adds the key only
 * when the window's show-key filter handles it. `plainMenuText()` doubles every literal "&" at
 * each step, so only the inserted marker becomes a mnemonic. `withMnemonics()` picks distinct
 * letters for titles that have no fixed letter. The file also holds the volume clamp, the
 * show-menu enabling rule and the conversion of recent projects into menu items.
 */
#include "Ui/Shell/CommandRules.hpp"

#include <algorithm>
#include <array>

namespace ombry::ui::commands {
namespace {

using K = QKeySequence;

// The size 25 must equal the number of rows, and each Command value has exactly one row. The
// optional last field is separatorBefore. Rows with KeyPath::none carry an empty key sequence.
const std::array<CommandEntry, 25> commandTable{{
    {Command::newProject, Menu::file, "New Project…", "newProject", K(Qt::CTRL | Qt::Key_N), KeyPath::shortcut},
    {Command::openProject, Menu::file, "Open Project…", "openProject", K(Qt::CTRL | Qt::Key_O), KeyPath::shortcut},
    {Command::openRecent, Menu::file, "Open Recent", "openRecent", {}, KeyPath::none},
    {Command::addMedia, Menu::file, "Add Media…", "addMedia", K(Qt::CTRL | Qt::Key_I), KeyPath::shortcut, true},
    {Command::importSlides, Menu::file, "Import Slides from Link…", "importSlides",
     K(Qt::CTRL | Qt::SHIFT | Qt::Key_I), KeyPath::shortcut},
    {Command::newPlaylist, Menu::file, "New Playlist…", "newPlaylist", K(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
     KeyPath::shortcut},
    {Command::saveProjectAs, Menu::file, "Save Project As…", "saveProjectAs", K(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
     KeyPath::shortcut, true},
    {Command::quit, Menu::file, "Quit", "quit", K(Qt::CTRL | Qt::Key_Q), KeyPath::shortcut, true},
    {Command::settings, Menu::edit, "Settings…", "settings", K(Qt::CTRL | Qt::Key_Comma), KeyPath::shortcut},
    {Command::playPause, Menu::playback, "Play / Pause", "playPause", K(Qt::Key_Space), KeyPath::showKeys},
    {Command::restart, Menu::playback, "Restart", "restart", K(Qt::Key_0), KeyPath::showKeys},
    {Command::back5, Menu::playback, "Back 5s", "back5", K(Qt::Key_J), KeyPath::showKeys, true},
    {Command::forward5, Menu::playback, "Forward 5s", "forward5", K(Qt::Key_L), KeyPath::showKeys},
    {Command::previousClip, Menu::playback, "Previous Clip", "previousClip", K(Qt::Key_Left), KeyPath::showKeys, true},
    {Command::nextClip, Menu::playback, "Next Clip", "nextClip", K(Qt::Key_Right), KeyPath::showKeys},
    {Command::moveClipUp, Menu::playback, "Move Clip Up", "moveClipUp", K(Qt::CTRL | Qt::ALT | Qt::Key_Up),
     KeyPath::shortcut, true},
    {Command::moveClipDown, Menu::playback, "Move Clip Down", "moveClipDown", K(Qt::CTRL | Qt::ALT | Qt::Key_Down),
     KeyPath::shortcut},
    {Command::cutToBlack, Menu::program, "Cut to Black", "cutToBlack", K(Qt::Key_B), KeyPath::showKeys},
    {Command::clearMediaLayer, Menu::program, "Clear Media Layer", "clearMediaLayer", {}, KeyPath::none},
    {Command::clearAllLayers, Menu::program, "Clear All Layers", "clearAllLayers", K(Qt::Key_C), KeyPath::showKeys},
    {Command::mute, Menu::program, "Mute", "mute", K(Qt::Key_M), KeyPath::showKeys, true},
    {Command::volumeUp, Menu::program, "Volume Up", "volumeUp", K(Qt::Key_Up), KeyPath::showKeys},
    {Command::volumeDown, Menu::program, "Volume Down", "volumeDown", K(Qt::Key_Down), KeyPath::showKeys},
    {Command::checkForUpdates, Menu::help, "Check for Updates…", "checkForUpdates", {}, KeyPath::none},
    {Command::revealCrashLogs, Menu::help, "Reveal Crash Logs…", "revealCrashLogs", {}, KeyPath::none, true},
}};

}  // namespace

// Views the static array, so the span stays valid for the whole run.
std::span<const CommandEntry> table() { return commandTable; }

// Linear search over the 25 rows; since every Command has a row, the result always points into the
// table.
const CommandEntry& entry(Command command) {
    return *std::find_if(commandTable.begin(), commandTable.end(),
                         [command](const CommandEntry& s) { return s.command == command; });
}

QString menuTitle(Menu menu) {
    switch (menu) {
        case Menu::file: return QStringLiteral("&File");
        case Menu::edit: return QStringLiteral("&Edit");
        case Menu::playback: return QStringLiteral("&Playback");
        case Menu::program: return QStringLiteral("P&rogram");
        case Menu::help: return QStringLiteral("&Help");
    }
    // Reached only with a value outside the enum, which gives an empty title.
    return {};
}

// Letters repeat across menus but not within one. For example, Previous Clip takes 'v' because
// playPause holds 'p', and mute takes 't' because clearMediaLayer holds 'm'.
QChar mnemonic(Command command) {
    switch (command) {
        case Command::newProject: return u'n';
        case Command::openProject: return u'o';
        case Command::openRecent: return u'r';
        case Command::addMedia: return u'a';
        case Command::importSlides: return u'i';
        case Command::newPlaylist: return u'p';
        case Command::saveProjectAs: return u's';
        case Command::quit: return u'q';
        case Command::settings: return u's';
        case Command::playPause: return u'p';
        case Command::restart: return u'r';
        case Command::back5: return u'b';
        case Command::forward5: return u'f';
        case Command::previousClip: return u'v';
        case Command::nextClip: return u'n';
        case Command::moveClipUp: return u'u';
        case Command::moveClipDown: return u'd';
        case Command::cutToBlack: return u'b';
        case Command::clearMediaLayer: return u'm';
        case Command::clearAllLayers: return u'c';
        case Command::mute: return u't';
        case Command::volumeUp: return u'u';
        case Command::volumeDown: return u'd';
        case Command::checkForUpdates: return u'u';
        case Command::revealCrashLogs: return u'c';
    }
    return {};
}

// Taken by value, so the replace changes only the copy.
QString plainMenuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Example: "Cut to Black" with 'b' finds 'B' at index 7 after a space, giving "Cut to &Black".
// "Previous Clip" with 'v' has no word starting with v, so the fallback finds index 3, giving
// "Pre&vious Clip".
QString withMnemonic(const QString& text, QChar letter) {
    // Stays -1 until a match; the loop condition stops at the first word-start match.
    qsizetype at = -1;
    for (qsizetype i = 0; i < text.size() && at < 0; ++i)
        if (text[i].toLower() == letter.toLower() && (i == 0 || !text[i - 1].isLetterOrNumber())) at = i;
    // Case-insensitive, matching the lowercase comparison in the loop above.
    if (at < 0) at = text.indexOf(letter, 0, Qt::CaseInsensitive);
    if (at < 0) return plainMenuText(text);
    // Both halves are escaped separately so that the single inserted "&" is the only unescaped
    // one.
    return plainMenuText(text.left(at)) + QLatin1Char('&') + plainMenuText(text.mid(at));
}

// `used` collects lowercase letters already chosen in this menu. Pass 0 accepts only word starts
// and pass 1 accepts any ASCII letter. Example: for "Play" then "Pause", Play takes 'p'; Pause
// finds 'p' taken in both passes and takes 'a', giving "P&ause". An empty title runs no loop and
// stays empty.
std::vector<QString> withMnemonics(const std::vector<QString>& titles) {
    std::vector<QString> out;
    QString used;
    for (const QString& title : titles) {
        QChar pick;
        for (int pass = 0; pass < 2 && pick.isNull(); ++pass)
            for (qsizetype i = 0; i < title.size() && pick.isNull(); ++i) {
                const QChar c = title[i].toLower();
                const bool wordStart = i == 0 || !title[i - 1].isLetterOrNumber();
                if (c.isLetter() && c.unicode() < 128 && (pass == 1 || wordStart) && !used.contains(c)) pick = c;
            }
        // No free ASCII letter remains, so the title is shown literally.
        if (pick.isNull()) {
            out.push_back(plainMenuText(title));
            continue;
        }
        used += pick;
        out.push_back(withMnemonic(title, pick));
    }
    return out;
}

// Only showKeys rows get a tab and the key in native text, as in "Cut to &Black\tB". Other rows
// return the title alone.
QString displayText(const CommandEntry& s) {
    const QString title = withMnemonic(QString::fromUtf8(s.title), mnemonic(s.command));
    if (s.path != KeyPath::showKeys) return title;
    return title + QLatin1Char('\t') + s.key.toString(QKeySequence::NativeText);
}

// Example: 4.5 dB plus a 3 dB step gives 7.5, which is clamped to 6.0. Repeated steps down stop at
// -60.
double steppedVolume(double current, double step) { return std::clamp(current + step, -60.0, 6.0); }

bool showMenusEnabled(bool textEditing, bool mainWindowFocused) { return !textEditing && mainWindowFocused; }

// Keeps the store's order. A name like "A&B" becomes "A&&B", so it cannot set a mnemonic. The path
// is copied unchanged.
std::vector<RecentItem> recentItems(const RecentsStore& store) {
    std::vector<RecentItem> out;
    for (const RecentEntry& e : store.recents) {
        out.push_back({QString::fromStdString(e.id), plainMenuText(QString::fromStdString(e.name)), e.path});
    }
    return out;
}

}  // namespace ombry::ui::commands
