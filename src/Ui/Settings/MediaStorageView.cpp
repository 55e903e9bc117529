/*
 * Builds the media storage pane and keeps it in step with AppState. The constructor lays out the
 * Storage, Downloaded, Referenced and Offline Media sections. reload() reads the downloaded and
 * referenced files and the managed byte total from AppState, and rebuildLists() replaces every
 * row, while the search folder row follows settings changes through a RefreshGate. Row buttons
 * call askDelete, askRemoveReference or relink. The dialogs answer asynchronously and share
 * pending_, so only one is open at a time. Each answer acts on AppState's current records and then
 * reloads.
 */
#include "Ui/Settings/MediaStorageView.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <map>
#include <vector>

#include "Engine/Library/Store.hpp"
#include "Ui/Bridge/DesktopSeams.hpp"
#include "Ui/Bridge/DialogService.hpp"
#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Settings/MediaStorageRules.hpp"
#include "Ui/Settings/SettingsForm.hpp"
#include "Ui/Widgets/ElidedLabel.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// An unset HOME gives an empty path, which tildePath treats as having no home, so paths are shown
// in full.
std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    return h ? std::filesystem::path(h) : std::filesystem::path();
}

using theme::sized;

using theme::colourText;

// A destructive button's text takes the live colour, which marks Delete and Delete All.
QPushButton* smallButton(const QString& text, const char* objectName, QWidget* parent, bool destructive = false) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setAccessibleName(text);
    b->setFont(sized(b->font(), 11));
    if (destructive) {
        QPalette pal = b->palette();
        pal.setColor(QPalette::ButtonText, theme::live());
        b->setPalette(pal);
    }
    return b;
}

QLabel* dimText(const QString& text, QWidget* parent, const char* objectName) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(objectName));
    l->setTextFormat(Qt::PlainText);
    colourText(l, theme::secondaryText());
    return l;
}

// Holds a list's rows inside a section.
QVBoxLayout* listHost(SettingsGroup* group, const char* objectName) {
    auto* host = new QWidget;
    host->setObjectName(QString::fromLatin1(objectName));
    auto* v = new QVBoxLayout(host);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    group->addWidget(host);
    return v;
}

// The controls under w in the order its layouts show them: top to bottom, left to right.
void controlsInLayoutOrder(QWidget* w, std::vector<QWidget*>& out);
// Walks the layout's items in order, descending into nested layouts and into each widget's own
// layout.
void controlsInLayoutOrder(QLayout* layout, std::vector<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* c = item->widget()) controlsInLayoutOrder(c, out);
        else if (QLayout* inner = item->layout()) controlsInLayoutOrder(inner, out);
    }
}
void controlsInLayoutOrder(QWidget* w, std::vector<QWidget*>& out) {
    // A widget that takes Tab focus itself and has no focus proxy is collected, and its children
    // are not searched. Any other widget is looked through to its layout.
    if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
        out.push_back(w);
        return;
    }
    if (QLayout* layout = w->layout()) controlsInLayoutOrder(layout, out);
}

// Rows made after the form join the end of the window's tab chain; put every control back in the order
// the form shows them.
void chainInLayoutOrder(QWidget* content) {
    std::vector<QWidget*> controls;
    controlsInLayoutOrder(content, controls);
    // Links each control to the next one. With fewer than two controls nothing changes.
    for (std::size_t i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1], controls[i]);
}

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Later: the row's own button may be what is being answered.
        if (QWidget* w = item->widget()) {
            // Hidden and unparented at once, so the row leaves the view and the tab chain now,
            // even though the object is destroyed later.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

// One managed file: its name, size, origin and users, and its two buttons.
QWidget* downloadedRow(const DownloadedMediaFile& file, QWidget* parent, std::function<void()> onReveal,
                       std::function<void()> onDelete) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("downloadedRow"));
    row->setProperty("filename", q(file.filename));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* name = new ElidedLabel(row);
    name->setObjectName(QStringLiteral("filename"));
    name->setFont(sized(name->font(), 13));
    name->setFullText(q(file.filename));
    auto* detail = new QLabel(storage::detailLine(file), row);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setFont(sized(detail->font(), 11));
    colourText(detail, theme::secondaryText());
    text->addWidget(name);
    text->addWidget(detail);
    h->addLayout(text, 1);
    auto* reveal = smallButton(QStringLiteral("Reveal"), "reveal", row);
    reveal->setAccessibleName(QStringLiteral("Reveal %1").arg(q(file.filename)));
    auto* remove = smallButton(QStringLiteral("Delete"), "delete", row, true);
    remove->setAccessibleName(QStringLiteral("Delete %1").arg(q(file.filename)));
    h->addWidget(reveal);
    h->addWidget(remove);
    // The row is the connection context, so the callbacks are dropped together with the row.
    QObject::connect(reveal, &QPushButton::clicked, row, std::move(onReveal));
    QObject::connect(remove, &QPushButton::clicked, row, std::move(onDelete));
    return row;
}

// One referenced clip: name (with the offline badge), path and size, and its actions menu.
QWidget* referencedRow(const ReferencedMediaFile& ref, int ordinal, QWidget* parent, std::function<void()> onReveal,
                       std::function<void()> onRelink, std::function<void()> onRemove) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("referencedRow"));
    row->setProperty("itemId", q(ref.itemId));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    auto* name = new ElidedLabel(row);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(sized(name->font(), 13));
    name->setFullText(q(ref.name));
    top->addWidget(name, 1);
    if (ref.offline) {
        auto* badge = new QLabel(QStringLiteral("OFFLINE"), row);
        badge->setObjectName(QStringLiteral("offlineBadge"));
        badge->setFont(sized(badge->font(), 9, QFont::Bold));
        colourText(badge, theme::orange());
        top->addWidget(badge);
    }
    auto* path = new ElidedLabel(row);
    path->setObjectName(QStringLiteral("path"));
    path->setFont(sized(path->font(), 11));
    colourText(path, theme::secondaryText());
    // The path is shown with the home folder written as "~".
    path->setFullText(storage::tildePath(ref.path, home()));
    text->addLayout(top);
    text->addWidget(path);
    h->addLayout(text, 1);
    // A file size of zero or less gets no size label.
    if (ref.size > 0) {
        auto* size = new QLabel(storage::formatBytes(ref.size), row);
        size->setObjectName(QStringLiteral("size"));
        size->setFont(sized(size->font(), 11));
        colourText(size, theme::secondaryText());
        h->addWidget(size);
    }
    auto* actions = new QToolButton(row);
    actions->setObjectName(QStringLiteral("fileActions"));
    // One per file: a screen reader tells them apart by the file, and clips of one name by their number.
    actions->setAccessibleName(ordinal > 0 ? QStringLiteral("File actions for %1 (%2)").arg(q(ref.name)).arg(ordinal)
                                           : QStringLiteral("File actions for %1").arg(q(ref.name)));
    actions->setToolTip(QStringLiteral("File actions"));
    actions->setIcon(symbols::icon("ellipsis.circle", 16, theme::secondaryText()));
    actions->setAutoRaise(true);
    actions->setPopupMode(QToolButton::InstantPopup);
    // Hides the drop-down arrow that InstantPopup would draw, leaving only the ellipsis icon.
    actions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(actions);
    menu->setObjectName(QStringLiteral("fileActionsMenu"));
    auto* show = menu->addAction(QStringLiteral("Show in File Manager"));
    show->setObjectName(QStringLiteral("showInFileManager"));
    auto* relink = menu->addAction(QStringLiteral("Relink\u2026"));
    relink->setObjectName(QStringLiteral("relink"));
    auto* remove = menu->addAction(QStringLiteral("Remove Reference"));
    remove->setObjectName(QStringLiteral("removeReference"));
    actions->setMenu(menu);
    h->addWidget(actions);
    // Queued: the menu closes before a modal panel or a reload replaces the row.
    QObject::connect(show, &QAction::triggered, row, std::move(onReveal), Qt::QueuedConnection);
    QObject::connect(relink, &QAction::triggered, row, std::move(onRelink), Qt::QueuedConnection);
    QObject::connect(remove, &QAction::triggered, row, std::move(onRemove), Qt::QueuedConnection);
    return row;
}

}  // namespace

MediaStorageView::MediaStorageView(SettingsContext& context, QWidget* parent)
    : QWidget(parent), context_(context), state_(context.state) {
    setObjectName(paneObjectName(SettingsSection::media));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    form_ = new SettingsForm(this);
    layout->addWidget(form_);

    // Storage.
    SettingsGroup* storage = form_->addSection(QStringLiteral("Storage"), "storageSection");
    // Starts at "Zero KB" until the first reload() sets the real total.
    total_ = dimText(storage::formatBytes(0), nullptr, "storageTotal");
    storage->addRow(QStringLiteral("On disk (downloads + thumbnails)"), total_);
    auto* showFolder = smallButton(QStringLiteral("Show Media Folder in File Manager"), "showMediaFolder", nullptr);
    storage->addButton(showFolder);
    auto* footer = noteLabel(storage::storageFooter(), storage);
    footer->setObjectName(QStringLiteral("storageFooter"));
    footer->setContentsMargins(4, 0, 4, 0);
    storage->layout()->addWidget(footer);
    connect(showFolder, &QPushButton::clicked, this, [this] {
        if (context_.reveal) context_.reveal->openFolder(Store::mediaDir());
    });

    // Downloaded media.
    downloadedGroup_ = form_->addSection(storage::downloadedHeader(0), "downloadedSection");
    deleteAll_ = smallButton(QStringLiteral("Delete All"), "deleteAll", nullptr, true);
    downloadedGroup_->setHeaderAccessory(deleteAll_);
    downloadedRows_ = listHost(downloadedGroup_, "downloadedRows");
    connect(deleteAll_, &QPushButton::clicked, this, [this] { askDeleteAll(); });

    // Referenced media.
    referencedGroup_ = form_->addSection(storage::referencedHeader(0), "referencedSection");
    referencedRows_ = listHost(referencedGroup_, "referencedRows");

    // Offline media.
    SettingsGroup* offline = form_->addSection(QStringLiteral("Offline Media"), "offlineSection");
    auto* folderValue = new QWidget;
    auto* folder = new QHBoxLayout(folderValue);
    folder->setContentsMargins(0, 0, 0, 0);
    folder->setSpacing(6);
    folderPath_ = new ElidedLabel(folderValue);
    folderPath_->setObjectName(QStringLiteral("searchFolderPath"));
    folderPath_->setMinimumWidth(200);
    colourText(folderPath_, theme::secondaryText());
    folder->addWidget(folderPath_, 1);
    auto* clearFolder = smallButton(QStringLiteral("Clear"), "clearSearchFolder", folderValue);
    clearFolder->setAccessibleName(QStringLiteral("Clear search folder"));
    folder->addWidget(clearFolder);
    folderValue->setAccessibleName(QStringLiteral("Search folder"));
    folderRow_ = offline->addRow(QStringLiteral("Search folder"), folderValue);
    folderRow_->setObjectName(QStringLiteral("searchFolderRow"));
    folderButton_ = smallButton(storage::searchFolderButton(false), "searchFolderButton", nullptr);
    offline->addButton(folderButton_);
    offline->addNote(storage::offlineNote())->setObjectName(QStringLiteral("offlineNote"));
    connect(clearFolder, &QPushButton::clicked, this, [this] {
        // The settings are copied, changed and written back whole. The folder row is updated by
        // refreshFolder through the settings gate.
        AppSettings s = state_.settings();
        s.autoRelinkFolderPath.reset();
        state_.setSettings(s);
    });
    connect(folderButton_, &QPushButton::clicked, this, [this] { pickRelinkFolder(); });

    // The search folder follows the settings at once; the lists change only through reload().
    gate_ = new RefreshGate(this, [this] { refreshFolder(); });
    // Only the settings aspect triggers refreshFolder, so the file lists do not follow state
    // changes until reload().
    gate_->watch(context.stateSignals, {Aspect::settings});
    refreshFolder();
    // No files have been read yet here, so both lists show their empty notes until reload() runs.
    rebuildLists();
}

// Re-reads the three values from AppState and then redraws. The lists change only through this
// path.
void MediaStorageView::reload() {
    downloaded_ = state_.downloadedMediaFiles();
    referenced_ = state_.referencedMediaFiles();
    totalBytes_ = state_.managedStorageBytes();
    rebuildLists();
}

void MediaStorageView::rebuildLists() {
    total_->setText(storage::formatBytes(totalBytes_));
    downloadedGroup_->header()->setText(storage::downloadedHeader(downloaded_.size()));
    deleteAll_->setVisible(!downloaded_.empty());
    // Old rows are removed before the new ones are added. Their deletion is deferred inside
    // clear().
    clear(downloadedRows_);
    if (downloaded_.empty()) {
        downloadedRows_->addWidget(dimText(QStringLiteral("No downloaded media."), nullptr, "noDownloaded"));
    }
    for (const auto& file : downloaded_) {
        downloadedRows_->addWidget(downloadedRow(
            file, nullptr, [this, path = file.url] { if (context_.reveal) context_.reveal->reveal({path}); },
            [this, file] { askDelete(file); }));
    }

    referencedGroup_->header()->setText(storage::referencedHeader(referenced_.size()));
    clear(referencedRows_);
    if (referenced_.empty()) {
        referencedRows_->addWidget(
            dimText(QStringLiteral("No externally referenced media in this project."), nullptr, "noReferenced"));
    }
    // Clips of one name (two clips of one file, say) are numbered in the list's order.
    std::map<std::string, int> named, seen;
    for (const auto& ref : referenced_) ++named[ref.name];
    for (const auto& ref : referenced_) {
        // For names A, B, A, the count for A is 2, so the rows get ordinals 1, 0 and 2. A name
        // that appears once gets 0, which leaves the number out of its accessible name.
        const int ordinal = named[ref.name] > 1 ? ++seen[ref.name] : 0;
        referencedRows_->addWidget(referencedRow(
            ref, ordinal, nullptr, [this, path = ref.path] { if (context_.reveal) context_.reveal->reveal({path}); },
            [this, id = ref.itemId] { relink(id); }, [this, ref] { askRemoveReference(ref); }));
    }
    // Runs after every rebuild, because the new rows were created after the form's other controls
    // and would otherwise be reached last with Tab.
    chainInLayoutOrder(form_->widget());
}

void MediaStorageView::refreshFolder() {
    const auto& path = state_.settings().autoRelinkFolderPath;
    // The row is hidden when no folder is set. The button text switches between searching and
    // changing the folder.
    folderRow_->setVisible(bool(path));
    if (path) folderPath_->setFullText(storage::tildePath(*path, home()));
    const QString title = storage::searchFolderButton(bool(path));
    folderButton_->setText(title);
    folderButton_->setAccessibleName(title);
}

// Looks up the names of the library items with these ids. Ids with no item are skipped.
QStringList MediaStorageView::clipNamesHere(const std::vector<std::string>& ids) const {
    QStringList names;
    for (const auto& id : ids)
        if (const MediaItem* m = state_.library.item(id)) names << q(m->name);
    return names;
}

void MediaStorageView::askDelete(const DownloadedMediaFile& file) {
    // One dialog at a time. A request made while a dialog is open, or when there is no dialog
    // service, is ignored.
    if (pending_ || !context_.dialogs) return;
    pending_ = true;
    DialogRequest r;
    r.message = storage::deleteTitle(file);
    // The clip names come from the file as it was listed. The answer acts on a fresh record.
    r.informative = storage::deleteMessage(file, clipNamesHere(file.currentItemIds));
    r.buttons = {storage::deleteButton(file), QStringLiteral("Cancel")};
    // Button 0 is the destructive one and button 1 cancels. The callback treats only answer 0 as
    // confirmation.
    r.destructive = 0;
    r.cancel = 1;
    QPointer<MediaStorageView> self(this);
    // Captures only the filename. pending_ is cleared whatever the answer, so the next request can
    // open a dialog.
    context_.dialogs->ask(this, r, [self, name = file.filename](int answer) {
        if (!self) return;
        self->pending_ = false;
        if (answer != 0) return;
        // The file's record as it is now: the clips that use it at this moment leave with it.
        for (const auto& f : self->state_.downloadedMediaFiles())
            if (f.filename == name) self->state_.deleteDownloadedFile(f);
        self->reload();
    });
}

void MediaStorageView::askDeleteAll() {
    // With an empty list there is nothing to delete, and no dialog opens.
    if (downloaded_.empty() || pending_ || !context_.dialogs) return;
    pending_ = true;
    std::size_t clips = 0;
    // Adds up this project's clip ids over all the listed files, for the dialog's message.
    for (const auto& f : downloaded_) clips += f.currentItemIds.size();
    DialogRequest r;
    r.message = storage::deleteAllTitle();
    r.informative = storage::deleteAllMessage(downloaded_.size(), clips);
    r.buttons = {storage::deleteAllButton(storage::totalSize(downloaded_)), QStringLiteral("Cancel")};
    r.destructive = 0;
    r.cancel = 1;
    QPointer<MediaStorageView> self(this);
    // Captures the confirmed list by value. stillShown limits the deletion to those files, taken
    // as they are now.
    context_.dialogs->ask(this, r, [self, shown = downloaded_](int answer) {
        if (!self) return;
        self->pending_ = false;
        if (answer != 0) return;
        for (const auto& f : storage::stillShown(self->state_.downloadedMediaFiles(), shown))
            self->state_.deleteDownloadedFile(f);
        self->reload();
    });
}

void MediaStorageView::relink(const std::string& itemId) {
    // The lists are reloaded after promptRelink returns, whatever it did.
    state_.promptRelink(itemId);
    reload();
}

void MediaStorageView::askRemoveReference(const ReferencedMediaFile& ref) {
    if (pending_ || !context_.dialogs) return;
    pending_ = true;
    DialogRequest r;
    r.message = storage::removeReferenceTitle(ref);
    r.informative = storage::removeReferenceMessage();
    r.buttons = {QStringLiteral("Remove Reference"), QStringLiteral("Cancel")};
    r.destructive = 0;
    r.cancel = 1;
    QPointer<MediaStorageView> self(this);
    context_.dialogs->ask(this, r, [self, id = ref.itemId](int answer) {
        if (!self) return;
        self->pending_ = false;
        if (answer != 0) return;
        // Off air, out of the selection and the playlists, then out of the library.
        self->state_.removeFromLibrary({id});
        self->reload();
    });
}

void MediaStorageView::pickRelinkFolder() {
    OpenPanelRequest r;
    r.canChooseFolders = true;
    r.title = "Choose Relink Search Folder";
    const auto chosen = state_.filePanels().runOpenPanel(r);
    // A cancelled panel leaves the settings unchanged.
    if (!chosen) return;
    AppSettings s = state_.settings();
    s.autoRelinkFolderPath = chosen->string();
    // The folder row is updated by refreshFolder through the settings gate, not here.
    state_.setSettings(s);
}

}  // namespace ombry::ui
