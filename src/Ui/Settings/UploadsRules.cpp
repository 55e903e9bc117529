/*
 * Works out the uploads pane's links, stored values, checks and status text from settings and
 * server state, along with its fixed wording, without touching widgets. The local upload link
 * joins the control server's first network host and port with the upload token kept in settings.
 * The inbox link and the password helpers serve the cloud inbox. Typed values go through the
 * stored-value helpers, which trim them and turn blank or unaccepted input into nothing.
 */
#include "Ui/Settings/UploadsRules.hpp"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace ombry::ui::uploads {

std::optional<std::string> uploadURL(const AppSettings& settings, const std::optional<ServerInfo>& control) {
    // Uploads off, no token, or no running server each give no link.
    if (!settings.mediaUploadEnabled || !settings.mediaUploadToken || !control) return std::nullopt;
    for (std::size_t i = 1; i < control->urls.size(); ++i) {
        const QUrl url(QString::fromStdString(control->urls[i]), QUrl::StrictMode);
        if (!url.isValid()) continue;
        const QString host = url.host(QUrl::FullyEncoded);
        if (host.isEmpty()) continue;
        return "http://" + host.toStdString() + ":" + std::to_string(control->port) + "/upload?k=" +
               *settings.mediaUploadToken;
    }
    return std::nullopt;
}

AppSettings withUploadEnabled(AppSettings settings, bool on) {
    settings.mediaUploadEnabled = on;
    // A token is made only when none exists, and turning uploads off keeps it, so switching them
    // back on shares the same link.
    if (on && !settings.mediaUploadToken) settings.mediaUploadToken = AppSettings::makeUploadToken();
    return settings;
}

// Plain concatenation: no slash is added to or trimmed from baseURL.
std::string inboxLink(const CloudInbox& inbox) { return inbox.baseURL + "/u/" + inbox.inboxId; }

std::optional<std::string> storedPassword(const QString& typed) {
    const QString trimmed = typed.trimmed();
    // Blank or space-only input means no password.
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

bool passwordTooShort(const std::optional<std::string>& password) {
    // An unset password is never too short.
    if (!password) return false;
    const QString text = QString::fromStdString(*password);
    // Counts grapheme clusters, so an e followed by a combining accent counts once; seven such
    // characters are too short against a minimum of 8.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() > 0) ++count;
    return count < passwordMinimum;
}

QString passwordWarning() {
    return QStringLiteral("At least %1 characters \u2014 shorter passwords aren't accepted, so the page keeps the old one.")
        .arg(passwordMinimum);
}

StatusLine statusLine(const std::optional<CloudSyncStatus>& status, const std::function<QString(double)>& timeOf) {
    if (!status) return {};
    // An error replaces the time text entirely.
    if (status->error) return {StatusLine::Kind::warning, QStringLiteral("Check-in failed: %1").arg(QString::fromStdString(*status->error))};
    QString text = QStringLiteral("Last check: ") + timeOf(status->lastSync);
    // Zero pulled files adds nothing; 1 gives "pulled 1 file" and 3 gives "pulled 3 files".
    if (status->pulled >= 1)
        text += QStringLiteral(" \u2014 pulled %1 file%2").arg(status->pulled).arg(status->pulled == 1 ? "" : "s");
    return {StatusLine::Kind::plain, text};
}

QString shortTime(double msSince1970) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(msSince1970));
    const QLocale locale = QLocale::system();
    // The hour and minute only, even where the short form carries seconds.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Removes the seconds field along with a ':' or '.' before it, so "HH:mm:ss" becomes "HH:mm"
    // and "h:mm:ss AP" becomes "h:mm AP".
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    // trimmed() clears any space left at either end after the removal.
    return locale.toString(at.time(), format.trimmed());
}

QString uploadCaption() {
    return QStringLiteral("Open this link on any computer or phone on this network to send media straight into the "
                          "library \u2014 name each file and pick a playlist from there.");
}
QString noUploadAddress() {
    return QStringLiteral("No upload address yet \u2014 turn on Wi-Fi connections in Remote Control and connect this "
                          "computer to a network to share an upload link.");
}
QString uploadNote() {
    return QStringLiteral("Uploads land in Ombry's Media folder and appear in the library immediately. The link carries "
                          "a secret key, so only people you share it with can upload; Regenerate invalidates previously "
                          "shared links.");
}
QString inboxCaption() {
    return QStringLiteral("Share this link and password \u2014 uploads work from anywhere, even while Ombry is closed, "
                          "and land in the library seconds after this computer is back on.");
}
QString settingUp() { return QStringLiteral("Setting up this app's inbox\u2026"); }
QString noServiceAddress() {
    return QStringLiteral("The inbox can't start: no inbox service address is set. Type the address of the upload "
                          "inbox service you use (it starts with https://).");
}
QString badServiceAddress() {
    return QStringLiteral("That isn't a web address \u2014 type one that starts with https:// or http://.");
}
std::optional<std::string> storedServiceAddress(const QString& typed) {
    const std::string text = typed.trimmed().toStdString();
    // The trimmed text is stored as typed, and only when CloudInbox::serviceURL accepts it.
    if (!CloudInbox::serviceURL(text)) return std::nullopt;
    return text;
}
QString passwordNote() {
    return QStringLiteral("People opening the link type this password once. Changing it here locks out anyone with the "
                          "old one.");
}

}  // namespace ombry::ui::uploads
