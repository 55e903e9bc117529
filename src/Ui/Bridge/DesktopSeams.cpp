/*
 * Adapts desktop services to Qt and the session D-Bus: the clipboard, the open and save dialogs,
 * revealing files in the file manager, and the live pointer and keyboard state. The file panels
 * turn a request into a Qt name filter and a start path, then turn the chosen QStrings into
 * filesystem paths. Reveal and openFolder percent-encode paths as file URIs and call the
 * freedesktop FileManager1 interface on a detached thread. When that call throws, they queue a
 * QDesktopServices open of the folder back onto the application object.
 */
#include "Ui/Bridge/DesktopSeams.hpp"

#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <sdbus-c++/sdbus-c++.h>

#include <thread>

#include "Platform/Log.hpp"

namespace ombry::ui {
namespace {

// Builds a filter such as "Media Files (*.mov *.mp4)" from the extensions {"mov", "mp4"}. A
// project MIME type with no extensions falls back to "*.ombry". With no patterns at all it returns
// an empty QString, so the dialog gets no filter.
QString nameFilter(const std::string& mimeType, const std::vector<std::string>& extensions) {
    QStringList patterns;
    for (const auto& e : extensions) patterns << QStringLiteral("*.") + QString::fromStdString(e);
    if (mimeType == "application/x-ombry-project" && patterns.isEmpty()) patterns << QStringLiteral("*.ombry");
    if (patterns.isEmpty()) return {};
    // A named filter: the dialog's file-type list says what the patterns are for.
    const QString name = mimeType == "application/x-ombry-project" ? QStringLiteral("Ombry Projects")
                                                                   : QStringLiteral("Media Files");
    return name + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
}

// Without a directory the suggested name alone is the start path. With "/tmp" and "a.ombry" it is
// "/tmp/a.ombry".
QString startDir(const std::optional<std::filesystem::path>& dir, const std::string& name = {}) {
    if (!dir) return QString::fromStdString(name);
    return QString::fromStdString((*dir / name).string());
}

}  // namespace

bool QtClipboard::hasData(const std::string& type) const {
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    // A clipboard holding no MIME data reads as not having the type, rather than failing.
    return d && d->hasFormat(QString::fromStdString(type));
}

std::optional<std::string> QtClipboard::data(const std::string& type) const {
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    if (!d || !d->hasFormat(QString::fromStdString(type))) return std::nullopt;
    // Present but empty data yields an empty string, not nullopt, so callers can tell "absent"
    // from "empty".
    return d->data(QString::fromStdString(type)).toStdString();
}

void QtClipboard::clearAndSet(const std::string& type, const std::string& bytes) {
    auto* d = new QMimeData();
    // Plain text goes through setText so that other applications see ordinary text. Every other
    // type is stored as raw bytes under its MIME name.
    if (type == plainTextType)
        d->setText(QString::fromStdString(bytes));
    else
        d->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
    // QClipboard takes ownership of the QMimeData, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(d);
}

std::optional<std::filesystem::path> QtFilePanels::runSavePanel(const SavePanelRequest& r) {
    // parent_ is asked for the parent widget at call time; without it the dialog has no parent. No
    // extensions are passed, so only the project MIME type gets a filter here.
    const QString file = QFileDialog::getSaveFileName(parent_ ? parent_() : nullptr, {},
                                                      startDir(r.directory, r.suggestedName),
                                                      nameFilter(r.mimeType, {}));
    // Qt returns an empty name when the dialog is cancelled.
    if (file.isEmpty()) return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

std::optional<std::filesystem::path> QtFilePanels::runOpenPanel(const OpenPanelRequest& r) {
    // Rebuilds the request with allowsMultiple false, the one member not copied from r, so that
    // the single-file or folder branch below runs.
    auto all = runOpenPanelMultiple(OpenPanelRequest{r.directory, false, r.canChooseFolders, r.mimeType, r.title,
                                                     r.extensions});
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::vector<std::filesystem::path> QtFilePanels::runOpenPanelMultiple(const OpenPanelRequest& r) {
    QWidget* parent = parent_ ? parent_() : nullptr;
    const QString title = QString::fromStdString(r.title);
    QStringList chosen;
    // The folder picker is used only when folders are allowed and no type or extension narrows the
    // choice. Otherwise a file dialog opens even if folders were allowed.
    if (r.canChooseFolders && r.extensions.empty() && r.mimeType.empty()) {
        const QString dir = QFileDialog::getExistingDirectory(parent, title, startDir(r.directory));
        if (!dir.isEmpty()) chosen << dir;
    } else if (r.allowsMultiple) {
        chosen = QFileDialog::getOpenFileNames(parent, title, startDir(r.directory), nameFilter(r.mimeType, r.extensions));
    } else {
        const QString file =
            QFileDialog::getOpenFileName(parent, title, startDir(r.directory), nameFilter(r.mimeType, r.extensions));
        if (!file.isEmpty()) chosen << file;
    }
    std::vector<std::filesystem::path> out;
    // A cancelled dialog leaves chosen empty, so the result is an empty vector.
    for (const auto& f : chosen) out.emplace_back(f.toStdString());
    return out;
}

std::string FileManagerReveal::fileUri(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            out += '%';
            // High nibble first, then low: a space, 0x20, gives "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void FileManagerReveal::reveal(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    std::vector<std::string> uris;
    for (const auto& f : files) uris.push_back(fileUri(f));
    // The fallback opens only the first file's folder, even when the files lie in several folders.
    const QString folder = QString::fromStdString(files.front().parent_path().string());
    // A D-Bus round trip may take a while when the file manager has to start: never on the GUI thread.
    std::thread([uris = std::move(uris), folder] {
        try {
            auto bus = sdbus::createSessionBusConnection();
            auto proxy = sdbus::createProxy(*bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
            // ShowItems takes the URI array and a startup id, which is passed empty.
            proxy->callMethod("ShowItems").onInterface("org.freedesktop.FileManager1").withArguments(uris, std::string());
            return;
        } catch (const sdbus::Error& e) {
            logLine(LogLevel::info, "reveal", std::string("no file manager on the session bus: ") + e.getMessage(), false);
        }
        // QDesktopServices is queued onto qApp, so it runs on the application's thread, not on
        // this worker thread.
        QMetaObject::invokeMethod(qApp, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); },
                                  Qt::QueuedConnection);
    }).detach();
}

void FileManagerReveal::openFolder(const std::filesystem::path& folder) {
    const std::vector<std::string> uris{fileUri(folder)};
    const QString path = QString::fromStdString(folder.string());
    std::thread([uris, path] {
        try {
            auto bus = sdbus::createSessionBusConnection();
            auto proxy = sdbus::createProxy(*bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
            // Same path as reveal, but ShowFolders opens the folder itself instead of selecting
            // items in its parent.
            proxy->callMethod("ShowFolders").onInterface("org.freedesktop.FileManager1").withArguments(uris, std::string());
            return;
        } catch (const sdbus::Error& e) {
            logLine(LogLevel::info, "reveal", std::string("no file manager on the session bus: ") + e.getMessage(), false);
        }
        QMetaObject::invokeMethod(qApp, [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); },
                                  Qt::QueuedConnection);
    }).detach();
}

// Each call queries Qt afresh; nothing is cached between calls.
QPoint QtPointerState::globalPosition() const { return QCursor::pos(); }
Qt::KeyboardModifiers QtPointerState::modifiers() const { return QGuiApplication::queryKeyboardModifiers(); }
Qt::MouseButtons QtPointerState::buttons() const { return QGuiApplication::mouseButtons(); }

}  // namespace ombry::ui
