/*
 * Turns settings values and service states into the texts, icons and parsed numbers the settings
 * panes show, with no widget involved. Each function maps its arguments to a label, an optional
 * note or a parsed value and shares no state with the others, so a pane can call them in any order
 * on each refresh. Several return an empty optional or a default-constructed struct to mean that
 * nothing is shown. wholeNumber is the single integer parser, and portFromText builds on it.
 */
#include "Ui/Settings/SettingsRules.hpp"

#include <QUrl>

#include <charconv>
#include <cmath>

#include "Engine/Model/TextBytes.hpp"

#include "Platform/Version.hpp"

namespace ombry::ui::settings {

// Any value not named in the switch, general included, leaves it and gets the gray gearshape row
// below.
SectionRow sectionRow(SettingsSection section) {
    switch (section) {
        case SettingsSection::output: return {QStringLiteral("Output"), "rectangle.on.rectangle", QColor(10, 132, 255)};
        case SettingsSection::media: return {QStringLiteral("Media"), "film.stack", QColor(255, 159, 10)};
        case SettingsSection::remote:
            return {QStringLiteral("Remote Control"), "antenna.radiowaves.left.and.right", QColor(48, 209, 88)};
        case SettingsSection::uploads: return {QStringLiteral("Uploads"), "square.and.arrow.up", QColor(64, 200, 224)};
        case SettingsSection::general: break;
    }
    return {QStringLiteral("General"), "gearshape", QColor(142, 142, 147)};
}

// Each missing part becomes an em dash on its own, so two missing values give "— (—)".
QString versionString(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
    const QString dash = QStringLiteral("\u2014");
    const QString s = shortVersion ? QString::fromStdString(*shortVersion) : dash;
    const QString b = build ? QString::fromStdString(*build) : dash;
    return s + QStringLiteral(" (") + b + QStringLiteral(")");
}

QString appVersionString() {
    const std::string build = version::build;
    // An empty build constant counts as missing and shows the dash; the short version is always
    // passed as present.
    return versionString(std::string(version::shortVersion), build.empty() ? std::nullopt : std::optional(build));
}

std::optional<std::int64_t> wholeNumber(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return std::nullopt;
    std::size_t start = 0;
    if (s[0] == '+' || s[0] == '-') start = 1;
    // A lone sign such as "+" or "-" leaves nothing to read and is refused here.
    if (start == s.size()) return std::nullopt;
    // Only ASCII digits may follow the sign, so "1,000", "1.5" and "0x10" are refused before
    // parsing.
    for (std::size_t i = start; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    // from_chars accepts a leading minus for signed types but not a plus, so only '+' is stepped
    // over here.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
    // A value outside the int64 range gives result_out_of_range, so "9223372036854775808" is none
    // while "-9223372036854775808" parses.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string issuesCopyText(const std::vector<Issue>& issues) {
    std::string out;
    for (const Issue& issue : issues) {
        // The line feed is added before a summary only once the output already has text, so
        // nothing trails the last line.
        if (!out.empty()) out += '\n';
        out += issue.summary();
    }
    return out;
}

// 0 and 1 give an empty text; 3 gives "×3".
QString countBadge(int count) { return count >= 2 ? QStringLiteral("\u00D7%1").arg(count) : QString(); }

QString dataFolderNote(const QString& folder, const QString& home) {
    QString shown = folder;
    // The '/' test stops a sibling folder such as /home/ab from matching home /home/a;
    // /home/a/.data becomes ~/.data and /home/a itself becomes ~.
    if (!home.isEmpty() && (folder == home || folder.startsWith(home + QLatin1Char('/'))))
        shown = QStringLiteral("~") + folder.mid(home.size());
    return QStringLiteral("Playlists, media catalog, thumbnails, and settings are located in %1.").arg(shown);
}

QString delayText(std::int64_t ms) { return QStringLiteral("%1 ms").arg(ms); }

std::int64_t snappedDelay(double ms) {
    // NaN and infinities give 0 rather than reaching the integer conversion.
    if (!std::isfinite(ms)) return 0;
    // Clamped first, then rounded to a step of 5: 122.4 is 24.48 steps, rounds to 24 and returns
    // 120; 123 is 24.6 steps and returns 125; 900 returns 500.
    const double stepped = std::round(std::clamp(ms, 0.0, 500.0) / 5.0) * 5.0;
    return std::int64_t(stepped);
}

QString displayDetail(const DisplayOutputManager::DisplayInfo& display) {
    QString text = QStringLiteral("%1\u00D7%2").arg(display.width).arg(display.height);
    if (display.isPrimary) text += QStringLiteral(" \u00B7 primary");
    return text;
}

std::optional<std::int64_t> portFromText(const QString& text) {
    QString kept;
    // Every character that is not a number is dropped, so "80a80" and " 8,080 " both become
    // "8080".
    for (const QChar c : text)
        if (c.isNumber()) kept += c;
    if (kept.isEmpty()) return std::nullopt;
    const auto value = wholeNumber(kept);
    // Zero and anything above 65535 are refused after parsing, so "0" and "65536" are none, while
    // the leading zero in "07341" is harmless and it reads 7341.
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return value;
}

std::optional<QString> pairingString(const std::optional<ServerInfo>& info) {
    if (!info) return std::nullopt;
    // Starts at the second URL, skipping the first entry, and uses the first one that parses
    // strictly and has a host; the port comes from info, not from that URL.
    for (std::size_t i = 1; i < info->urls.size(); ++i) {
        const QUrl url(QString::fromStdString(info->urls[i]), QUrl::StrictMode);
        if (!url.isValid()) continue;
        const QString host = url.host(QUrl::FullyEncoded);
        if (host.isEmpty()) continue;
        return QStringLiteral("ombry://%1:%2").arg(host).arg(info->port);
    }
    return std::nullopt;
}

std::optional<QString> portInUseNote(std::int64_t configured, const std::optional<ServerInfo>& info) {
    // No server, port 0 or the configured port each give no note; configured 8080 with the server
    // on 8081 names both ports.
    if (!info || info->port == 0 || info->port == configured) return std::nullopt;
    return QStringLiteral("Port %1 is in use by another program, so Ombry listens on port %2: point controllers at "
                          "port %2.")
        .arg(configured)
        .arg(info->port);
}

bool hasControlPassword(const std::string& password) { return !trimWhiteSpace(password).empty(); }

SecurityNote securityNote(const std::string& password) {
    // Decided by hasControlPassword, so a password made only of spaces gets the unlocked note.
    if (hasControlPassword(password))
        return {"lock.shield", QStringLiteral("Password required"),
                QStringLiteral("Every controller must supply the password set above, over Wi-Fi or Bluetooth, or "
                               "it's refused."),
                true};
    return {"exclamationmark.shield", QStringLiteral("No password. Use trusted networks only"),
            QStringLiteral("The control API has no authentication, exactly like the OBS output server. Anyone on "
                           "the same network can drive the show. Keep it on a private, trusted network."),
            false};
}

std::optional<QString> bluetoothWarning(bool enabled, const std::optional<bt::BluetoothState>& state) {
    // With the switch off, or before any state is reported, nothing is shown whatever the adapter
    // does.
    if (!enabled || !state) return std::nullopt;
    switch (*state) {
        case bt::BluetoothState::poweredOn: return std::nullopt;
        case bt::BluetoothState::unsupported: return QStringLiteral("This computer doesn't support Bluetooth LE");
        case bt::BluetoothState::unauthorized:
            return QStringLiteral("Bluetooth access denied \u2014 allow Ombry to use Bluetooth in the system's settings");
        case bt::BluetoothState::poweredOff: return QStringLiteral("Bluetooth is turned off on this computer");
        // Unknown and resetting both fall through to the "starting" text after the switch.
        case bt::BluetoothState::unknown:
        case bt::BluetoothState::resetting: break;
    }
    return QStringLiteral("Bluetooth is starting\u2026");
}

DiscoveryLine discoveryLine(const std::optional<AdvertiseStatus>& status) {
    // No status, and the starting kind, both give the default line: style none with an empty text.
    if (!status) return {};
    switch (status->kind) {
        case AdvertiseStatus::Kind::registered:
            return {DiscoveryLine::Style::ok, QStringLiteral("Discoverable on your network as \u201C%1\u201D")
                                                  .arg(QString::fromStdString(status->name))};
        case AdvertiseStatus::Kind::failed:
            // A discovery service that isn't running gets its own advice; any other failure code
            // is shown as a number in the general text.
            if (status->code == AdvertiseStatus::serviceNotRunning)
                return {DiscoveryLine::Style::warning,
                        QStringLiteral("Phones can't find this computer by name: the system's network discovery "
                                       "service (avahi-daemon) isn't running. Start it; until then the QR code and "
                                       "the manual address still work.")};
            return {DiscoveryLine::Style::warning,
                    QStringLiteral("Phones can't find this computer by name: network discovery failed (Avahi error "
                                   "%1). Restarting the avahi-daemon service may help; the QR code and the manual "
                                   "address still work.")
                        .arg(status->code)};
        case AdvertiseStatus::Kind::blocked:
            return {DiscoveryLine::Style::warning,
                    QStringLiteral("The system is blocking network discovery. The QR code and manual address still "
                                   "work.")};
        case AdvertiseStatus::Kind::starting: break;
    }
    return {};
}

}  // namespace ombry::ui::settings
