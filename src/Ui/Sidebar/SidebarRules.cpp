/*
 * Pure helpers that turn app state into the texts, tints and choices the sidebar shows: playlist
 * rows and their context menu, the footer's output rows, the audio-monitor device list and the
 * tips' wording. The sidebar view and the footer build their rows from these values, and the
 * playlist model compares the resulting row data to decide whether to reset. Only perform changes
 * anything: it works out which playlists a menu command covers, by the same rule the menu was
 * built with, then either calls the library or records an editor or deletion request in AppState
 * and notifies that aspect.
 */
#include "Ui/Sidebar/SidebarRules.hpp"

#include <algorithm>

namespace ombry::ui::sidebar_rules {

namespace {
// Widened to qulonglong so QString::number takes any size_t count.
QString count(std::size_t n) { return QString::number(qulonglong(n)); }
QString onOff(bool on) { return on ? QStringLiteral("ON") : QStringLiteral("OFF"); }
}  // namespace

// Tint used when a group's colour does not resolve through AppState::color.
QColor fallbackTint() { return QColor(142, 142, 147); }

// Example: 3 playlists and 12 media give "3 playlists · 12 media"; unlike playlistRow there is no
// singular form.
QString allPlaylistsSubtitle(std::size_t playlists, std::size_t media) {
    return count(playlists) + QStringLiteral(" playlists \u00B7 ") + count(media) + QStringLiteral(" media");
}

PlaylistRowData allPlaylistsRow(std::size_t playlists, std::size_t media) {
    return {QStringLiteral("All Playlists"), allPlaylistsSubtitle(playlists, media), "square.stack", QColor(10, 132, 255)};
}

PlaylistRowData playlistRow(const Group& group) {
    const std::size_t n = group.mediaIds.size();
    QColor tint = fallbackTint();
    // The resolved colour's components are narrowed to float for QColor::fromRgbF.
    if (const auto c = AppState::color(group.color)) tint = QColor::fromRgbF(float(c->r), float(c->g), float(c->b));
    // n == 1 gives "1 item"; 0 or 2 and up give "items". A group with no icon falls back to the
    // list.bullet symbol.
    return {QString::fromStdString(group.name), count(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items")),
            group.icon.value_or("list.bullet"), tint};
}

// True only when several playlists are selected and the clicked one is among them. Example:
// selected {a, b}, clicked c gives false, so right-clicking outside the selection acts on c alone.
bool groupForm(const std::vector<std::string>& selected, const std::string& clicked) {
    return selected.size() > 1 && std::find(selected.begin(), selected.end(), clicked) != selected.end();
}

std::vector<MenuEntry> playlistMenu(const std::vector<std::string>& selected, const std::string& clicked) {
    // The group form leaves out Edit and Save to Library, which take one playlist; in both forms
    // Delete comes last with both of its flags set.
    if (groupForm(selected, clicked)) {
        const QString n = count(selected.size());
        return {{Command::merge, QStringLiteral("Merge %1 Playlists").arg(n)},
                {Command::duplicate, QStringLiteral("Duplicate %1 Playlists").arg(n)},
                {Command::copy, QStringLiteral("Copy %1 Playlists").arg(n)},
                {Command::paste, QStringLiteral("Paste Playlist")},
                {Command::remove, QStringLiteral("Delete %1 Playlists").arg(n), true, true}};
    }
    return {{Command::edit, QStringLiteral("Edit Playlist\u2026")},
            {Command::duplicate, QStringLiteral("Duplicate Playlist")},
            {Command::saveToLibrary, QStringLiteral("Save Playlist to Library")},
            {Command::copy, QStringLiteral("Copy Playlist")},
            {Command::paste, QStringLiteral("Paste Playlist")},
            {Command::remove, QStringLiteral("Delete Playlist"), true, true}};
}

// Uses the same rule as playlistMenu, so the targets match the menu that was shown.
std::vector<std::string> commandTargets(const std::vector<std::string>& selected, const std::string& clicked) {
    if (groupForm(selected, clicked)) return selected;
    return {clicked};
}

void perform(AppState& state, Command command, const std::string& clicked) {
    // Targets are recomputed from the selection at the moment the command runs, not when the menu
    // was built.
    const std::vector<std::string> targets = commandTargets(state.selectedPlaylistIds(), clicked);
    switch (command) {
    case Command::merge: state.mergePlaylists(targets); break;
    case Command::duplicate: state.duplicatePlaylists(targets); break;
    case Command::copy: state.savedPlaylists().copyPlaylists(targets); break;
    case Command::paste: state.savedPlaylists().pastePlaylists(); break;
    // Save to Library always takes the clicked playlist alone, even in the group form.
    case Command::saveToLibrary: state.savedPlaylists().saveGroupToLibrary(clicked); break;
    // Edit and Delete do not act here: they record a request in AppState and notify its aspect,
    // leaving the editor or the confirmation to whatever watches it.
    case Command::edit:
        state.playlistEditor = PlaylistEditorTarget::edit(clicked);
        state.notify(Aspect::playlistEditor);
        break;
    case Command::remove:
        state.pendingDeletion = PendingDeletion::playlists(targets);
        state.notify(Aspect::pendingDeletion);
        break;
    }
}

// row is a view row, where row 0 is "All Playlists", so one is taken off and the result clamped to
// [0, playlists]. A negative row appends. Example with 5 playlists: row 0 or 1 gives 0, row 3
// gives 2, row 99 gives 5, row -1 gives 5.
std::size_t dropOffset(int row, std::size_t playlists) {
    if (row < 0) return playlists;
    return std::min<std::size_t>(std::size_t(std::max(row - 1, 0)), playlists);
}

OutputRowData browserSourceRow(const std::optional<ServerInfo>& server, int outputCount) {
    // Counts as on when at least one output is connected, and shows LINK rather than ON.
    const bool on = outputCount > 0;
    return {on, QStringLiteral("OBS \u2014 Browser Source"), obsAddress(server),
            on ? QStringLiteral("LINK") : QStringLiteral("OFF")};
}

OutputRowData syphonRow(bool enabled) {
    return {enabled, QStringLiteral("Frame Sharing \u2014 Program"), QStringLiteral("Ombry \u2013 Program"), onOff(enabled)};
}

OutputRowData ndiRow(bool enabled) {
    return {enabled, QStringLiteral("NDI \u2014 Program"), QStringLiteral("Ombry - Program"), onOff(enabled)};
}

// Example: 1920 by 1080 on the primary display gives "1920×1080 · primary".
QString displayDetail(const DisplayOutputManager::DisplayInfo& d) {
    QString s = QString::number(d.width) + QChar(0x00D7) + QString::number(d.height);
    if (d.isPrimary) s += QStringLiteral(" \u00B7 primary");
    return s;
}

OutputRowData displayRow(const DisplayOutputManager::DisplayInfo& d, bool open) {
    return {open, QString::fromStdString(d.name), displayDetail(d), onOff(open)};
}

// No saved uid means the system default; a saved uid that matches no listed device still shows, as
// "Unavailable device", rather than falling back to the default.
QString monitorDetail(const std::optional<std::string>& uid, const std::vector<AudioOutputDevice>& devices) {
    if (!uid) return QStringLiteral("System default");
    for (const auto& d : devices)
        if (d.uid == *uid) return QString::fromStdString(d.name);
    return QStringLiteral("Unavailable device");
}

OutputRowData audioMonitorRow(const AppSettings& s, const std::vector<AudioOutputDevice>& devices) {
    return {s.audioMonitorEnabled, QStringLiteral("Audio Monitor"), monitorDetail(s.monitorDeviceUID, devices),
            onOff(s.audioMonitorEnabled)};
}

QString accessibleValue(bool on) { return on ? QStringLiteral("Connected") : QStringLiteral("Off"); }

// Only a closed display with a block reason opens the tip; an open display always toggles, so
// output on it can still be turned off.
DisplayClick displayClick(bool open, std::optional<DisplayBlockReason> reason) {
    return !open && reason ? DisplayClick::showBlockedTip : DisplayClick::toggle;
}

std::vector<DeviceChoice> monitorChoices(const std::vector<AudioOutputDevice>& devices,
                                         const std::optional<std::string>& saved) {
    // The empty uid stands for System Default, and storedDevice maps it back to no saved device.
    std::vector<DeviceChoice> choices{{QStringLiteral("System Default"), ""}};
    bool found = false;
    for (const auto& d : devices) {
        choices.push_back({QString::fromStdString(d.name), d.uid});
        found = found || (saved && d.uid == *saved);
    }
    // A saved uid missing from the list is appended so the picker can still show the current
    // setting. Example: devices A and B with saved X give System Default, A, B, Unavailable device
    // (X).
    if (saved && !found) choices.push_back({QStringLiteral("Unavailable device"), *saved});
    return choices;
}

std::optional<std::string> storedDevice(const std::string& choice) {
    if (choice.empty()) return std::nullopt;
    return choice;
}

// The opening curly quote goes before the name and the closing one starts the rest. primary gets
// one sentence; every other reason gets the second.
QString blockedMessage(DisplayBlockReason reason, const QString& displayName) {
    const QString rest = reason == DisplayBlockReason::primary
                             ? QStringLiteral("\u201D is your primary display. Output there is off by default so it "
                                              "can't cover your desktop.")
                             : QStringLiteral("\u201D is the display Ombry is running on. Output there is off by "
                                              "default so it can't cover the operator window.");
    return QStringLiteral("\u201C") + displayName + rest;
}

// Steps 1 to 4 have text; any other number gives an empty string.
QString obsStep(int number) {
    switch (number) {
    case 1: return QStringLiteral("In OBS: Sources \u2192 + \u2192 Browser.");
    case 2: return QStringLiteral("Paste the URL below as the browser source URL.");
    case 3: return QStringLiteral("Set Width/Height/FPS to match the stage (e.g. 1920\u00D71080 @ 60).");
    case 4: return QStringLiteral("Enable \u201CControl audio via OBS\u201D on the source for clean audio.");
    default: return {};
    }
}

QString obsCodecNote() {
    return QStringLiteral("Browser sources only decode H.264, HEVC, VP9 and AV1. A ProRes or DNxHD clip will be blank "
                          "here \u2014 use the NDI output for those, or re-export as H.264.");
}

// Before the server info exists the address reads "starting…".
QString obsAddress(const std::optional<ServerInfo>& server) {
    return server ? QString::fromStdString(server->outputUrl) : QStringLiteral("starting\u2026");
}

}  // namespace ombry::ui::sidebar_rules
