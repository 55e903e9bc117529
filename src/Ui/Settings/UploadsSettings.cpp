/*
 * Builds the uploads pane as two form sections, media upload on the local network and internet
 * upload, with every widget made once in the constructor and afterwards shown, hidden and filled
 * only by refresh(). Switches, buttons and committed fields write straight into the app state's
 * settings or clipboard. A RefreshGate watching the settings, control server info and cloud status
 * aspects runs refresh() again, so what the pane shows comes back from the state and not from the
 * widgets. The password and service address are written only when their editing ends, and
 * refresh() leaves a focused password field untouched.
 */
#include "Ui/Settings/UploadsSettings.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Settings/QRShareRow.hpp"
#include "Ui/Settings/SettingsForm.hpp"
#include "Ui/Settings/UploadsRules.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Switch.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

using theme::sized;

// The accessible name defaults to the button text; callers replace it where the short text would
// be ambiguous, as both "Copy Link" buttons do.
QPushButton* smallButton(const QString& text, const char* objectName, QWidget* parent = nullptr) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setAccessibleName(text);
    b->setFont(sized(b->font(), 11));
    return b;
}

// Rows that show and hide together.
QWidget* column(const char* objectName, QVBoxLayout*& rows) {
    // The column's layout is handed back through `rows` and the widget returned, so callers fill
    // the one and place the other; zero margins keep the nested rows flush with the group's own
    // rows.
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(objectName));
    rows = new QVBoxLayout(w);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    return w;
}

// The object name lets refresh-time lookups and tests find this label among the pane's children.
QLabel* note(const QString& text, QWidget* parent, const char* objectName) {
    auto* l = noteLabel(text, parent);
    l->setObjectName(QString::fromLatin1(objectName));
    return l;
}

// The triangle and its text in orange; `caption` sets it in the caption size.
QWidget* warning(const QString& text, const char* objectName, bool caption) {
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(objectName));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    auto* icon = new QLabel(w);
    // The icon follows the caption flag: size 12 beside a caption-sized label, 14 otherwise.
    icon->setPixmap(symbols::pixmap("exclamationmark.triangle", caption ? 12 : 14, theme::orange()));
    auto* label = new QLabel(text, w);
    // The label is named after its widget plus "Text"; setStatus depends on this to find
    // "statusWarningText" inside a status row.
    label->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Text"));
    // Plain text so the status and warning strings are shown as given, never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (caption) label->setFont(sized(label->font(), 11));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, theme::orange());
    label->setPalette(pal);
    h->addWidget(icon, 0, Qt::AlignTop);
    h->addWidget(label, 1);
    return w;
}

// The inbox status line: nothing, a plain dimmed text, or the check-in warning.
QWidget* statusRow(const char* objectName) {
    // Both the plain label and the warning are always present; setStatus picks which one shows,
    // and finds them by the names "statusText" and "statusWarning" given here.
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(objectName));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(note({}, w, "statusText"));
    auto* warn = warning({}, "statusWarning", false);
    // warning() returns a widget without a parent, so it is parented to the row before setStatus
    // searches the row for it.
    warn->setParent(w);
    v->addWidget(warn);
    return w;
}

// Both labels receive the same text each time; only the kind decides visibility. Kind plain shows
// the dimmed label and hides the warning, kind warning does the reverse, and kind none hides the
// whole row.
void setStatus(QWidget* row, const std::optional<CloudSyncStatus>& status) {
    const auto line = uploads::statusLine(status, uploads::shortTime);
    auto* text = row->findChild<QLabel*>(QStringLiteral("statusText"));
    auto* warn = row->findChild<QWidget*>(QStringLiteral("statusWarning"));
    text->setText(line.text);
    text->setVisible(line.kind == uploads::StatusLine::Kind::plain);
    warn->findChild<QLabel*>(QStringLiteral("statusWarningText"))->setText(line.text);
    warn->setVisible(line.kind == uploads::StatusLine::Kind::warning);
    row->setVisible(line.kind != uploads::StatusLine::Kind::none);
}

}  // namespace

UploadsSettings::UploadsSettings(SettingsContext& context, QWidget* parent) : QWidget(parent), state_(context.state) {
    setObjectName(paneObjectName(SettingsSection::uploads));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    form_ = new SettingsForm(this);
    layout->addWidget(form_);

    // Media Upload.
    SettingsGroup* media = form_->addSection(QStringLiteral("Media Upload"), "mediaUploadSection");
    uploadSwitch_ = new Switch;
    uploadSwitch_->setObjectName(QStringLiteral("allowMediaUploads"));
    media->addRow(QStringLiteral("Allow media uploads"), uploadSwitch_);
    // Filled in by column(); only valid after that call returns.
    QVBoxLayout* uploadRows = nullptr;
    uploadRows_ = column("mediaUploadRows", uploadRows);
    auto* uploadExtra = new QWidget;
    auto* buttons = new QHBoxLayout(uploadExtra);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto* copyUpload = smallButton(QStringLiteral("Copy Link"), "copyUploadLink", uploadExtra);
    copyUpload->setAccessibleName(QStringLiteral("Copy upload link"));
    auto* regenerate = smallButton(QStringLiteral("Regenerate Link"), "regenerateUploadLink", uploadExtra);
    buttons->addWidget(copyUpload);
    buttons->addWidget(regenerate);
    buttons->addStretch(1);
    // Created with an empty value; refresh() sets the link. The copy and regenerate buttons sit
    // inside the share row as its extra widget.
    uploadShare_ = new QRShareRow({}, uploads::uploadCaption(), uploadExtra, uploadRows_);
    uploadShare_->setObjectName(QStringLiteral("uploadShare"));
    uploadRows->addWidget(uploadShare_);
    // Shown by refresh() in place of the share row whenever no upload URL can be formed.
    noAddress_ = note(uploads::noUploadAddress(), uploadRows_, "noUploadAddress");
    uploadRows->addWidget(noAddress_);
    uploadRows->addWidget(note(uploads::uploadNote(), uploadRows_, "uploadNote"));
    media->addWidget(uploadRows_);

    // Writes only when the click disagrees with the stored flag; the new settings are built whole
    // by uploads::withUploadEnabled and stored in one call.
    connect(uploadSwitch_, &Switch::clicked, this, [this](bool on) {
        if (on != state_.settings().mediaUploadEnabled) state_.setSettings(uploads::withUploadEnabled(state_.settings(), on));
    });
    // Does nothing when no upload URL can be formed from the settings and the control server info.
    connect(copyUpload, &QPushButton::clicked, this, [this] {
        if (auto link = uploads::uploadURL(state_.settings(), state_.controlServerInfo()))
            state_.clipboard().clearAndSet(plainTextType, *link);
    });
    // A new token replaces the stored one; the settings aspect then triggers refresh(), which
    // shows the link built from the new token.
    connect(regenerate, &QPushButton::clicked, this,
            [this] { writeSetting(state_, &AppSettings::mediaUploadToken, std::optional(AppSettings::makeUploadToken())); });

    // Internet Upload.
    SettingsGroup* cloud = form_->addSection(QStringLiteral("Internet Upload"), "internetUploadSection");
    // Bound by settingsToggle to cloudUploadEnabled, unlike the media switch, which is wired by
    // hand above.
    auto* cloudSwitch = settingsToggle(state_, context.stateSignals, &AppSettings::cloudUploadEnabled);
    cloudSwitch->setObjectName(QStringLiteral("uploadsFromAnywhere"));
    cloud->addRow(QStringLiteral("Uploads from anywhere"), cloudSwitch);
    QVBoxLayout* cloudRows = nullptr;
    cloudRows_ = column("internetUploadRows", cloudRows);

    QVBoxLayout* inboxRows = nullptr;
    // Shown only while the state has a cloud inbox.
    inbox_ = column("inbox", inboxRows);
    auto* inboxExtra = new QWidget;
    auto* inboxExtraRows = new QVBoxLayout(inboxExtra);
    inboxExtraRows->setContentsMargins(0, 0, 0, 0);
    inboxExtraRows->setSpacing(6);
    auto* copyInbox = smallButton(QStringLiteral("Copy Link"), "copyInboxLink", inboxExtra);
    copyInbox->setAccessibleName(QStringLiteral("Copy inbox link"));
    inboxExtraRows->addWidget(copyInbox, 0, Qt::AlignLeft);
    // The inbox's check status sits inside the share row's extra area, under the copy button.
    inboxStatus_ = statusRow("inboxStatus");
    inboxExtraRows->addWidget(inboxStatus_);
    inboxShare_ = new QRShareRow({}, uploads::inboxCaption(), inboxExtra, inbox_);
    inboxShare_->setObjectName(QStringLiteral("inboxShare"));
    inboxRows->addWidget(inboxShare_);
    auto* passwordRow = new QHBoxLayout();
    auto* passwordLabel = new QLabel(QStringLiteral("Upload password"), inbox_);
    passwordRow->addWidget(passwordLabel);
    passwordRow->addSpacing(12);
    password_ = new QLineEdit(inbox_);
    password_->setObjectName(QStringLiteral("uploadPassword"));
    password_->setAccessibleName(QStringLiteral("Upload password"));
    passwordLabel->setBuddy(password_);
    passwordRow->addWidget(password_, 1);
    inboxRows->addLayout(passwordRow);
    // Caption-sized; its visibility is set by the textEdited handler, commitPassword and
    // refresh().
    passwordWarning_ = warning(uploads::passwordWarning(), "passwordWarning", true);
    inboxRows->addWidget(passwordWarning_);
    inboxRows->addWidget(note(uploads::passwordNote(), inbox_, "passwordNote"));
    cloudRows->addWidget(inbox_);

    QVBoxLayout* settingUpRows = nullptr;
    // Shown while there is no inbox yet but the stored service URL parses.
    settingUp_ = column("settingUp", settingUpRows);
    auto* busyRow = new QHBoxLayout();
    busyRow->setSpacing(8);
    auto* busy = new QProgressBar(settingUp_);
    busy->setObjectName(QStringLiteral("settingUpBusy"));
    busy->setAccessibleName(uploads::settingUp());
    // A 0 to 0 range turns the bar into a busy indicator with no progress value.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(60, 6);
    busyRow->addWidget(busy);
    auto* settingUpText = new QLabel(uploads::settingUp(), settingUp_);
    settingUpText->setObjectName(QStringLiteral("settingUpText"));
    QPalette pal = settingUpText->palette();
    pal.setColor(QPalette::WindowText, theme::secondaryText());
    settingUpText->setPalette(pal);
    busyRow->addWidget(settingUpText, 1);
    settingUpRows->addLayout(busyRow);
    // A second status row for the same cloud status; refresh() fills both, and at most one of the
    // inbox and setting-up columns is visible.
    setupStatus_ = statusRow("setupStatus");
    settingUpRows->addWidget(setupStatus_);
    cloudRows->addWidget(settingUp_);

    // Without a service address nothing can be set up: the pane says so and takes the address.
    QVBoxLayout* noServiceRows = nullptr;
    noService_ = column("noService", noServiceRows);
    noServiceRows->addWidget(warning(uploads::noServiceAddress(), "noServiceWarning", false));
    auto* addressRow = new QHBoxLayout();
    auto* addressLabel = new QLabel(QStringLiteral("Service address"), noService_);
    addressRow->addWidget(addressLabel);
    addressRow->addSpacing(12);
    serviceAddress_ = new QLineEdit(noService_);
    serviceAddress_->setObjectName(QStringLiteral("serviceAddress"));
    serviceAddress_->setAccessibleName(QStringLiteral("Service address"));
    serviceAddress_->setPlaceholderText(QStringLiteral("https://"));
    addressLabel->setBuddy(serviceAddress_);
    addressRow->addWidget(serviceAddress_, 1);
    noServiceRows->addLayout(addressRow);
    serviceWarning_ = warning(uploads::badServiceAddress(), "serviceAddressWarning", true);
    // Hidden until a commit rejects a non-blank address.
    serviceWarning_->hide();
    noServiceRows->addWidget(serviceWarning_);
    cloudRows->addWidget(noService_);
    cloud->addWidget(cloudRows_);
    // editingFinished comes on Return or loss of focus, so an address is checked once per edit,
    // not per keystroke.
    connect(serviceAddress_, &QLineEdit::editingFinished, this, [this] { commitServiceAddress(); });

    connect(copyInbox, &QPushButton::clicked, this, [this] {
        if (auto inbox = state_.cloudInbox()) state_.clipboard().clearAndSet(plainTextType, uploads::inboxLink(*inbox));
    });
    // The warning follows the typing; the password is stored once editing ends, trimmed, so that a space
    // typed inside it stays and the inbox is not sent every half-typed password.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Runs the same storedPassword transform that commitPassword uses, so the warning predicts
        // what would be stored.
        passwordWarning_->setVisible(uploads::passwordTooShort(uploads::storedPassword(text)));
    });
    connect(password_, &QLineEdit::editingFinished, this, [this] { commitPassword(); });

    // The gate runs refresh() on later changes of the watched aspects; the direct call fills the
    // pane from the current state now.
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(context.stateSignals, {Aspect::settings, Aspect::controlServerInfo, Aspect::cloudStatus});
    refresh();
}

// Writes only when the stored form differs from the current setting, then puts the stored form
// back in the field so it shows exactly what was kept; a stored nothing shows an empty field.
void UploadsSettings::commitPassword() {
    const auto stored = uploads::storedPassword(password_->text());
    if (stored != state_.settings().cloudUploadPassword) writeSetting(state_, &AppSettings::cloudUploadPassword, stored);
    password_->setText(q(stored.value_or("")));
    passwordWarning_->setVisible(uploads::passwordTooShort(stored));
}

// A blank field never shows the warning; a rejected non-blank address shows it and leaves the
// stored URL unchanged; an accepted one is written only if it differs.
void UploadsSettings::commitServiceAddress() {
    const QString typed = serviceAddress_->text();
    const auto stored = uploads::storedServiceAddress(typed);
    serviceWarning_->setVisible(!stored && !typed.trimmed().isEmpty());
    if (stored && *stored != state_.settings().cloudServiceURL)
        writeSetting(state_, &AppSettings::cloudServiceURL, *stored);
}

void UploadsSettings::refresh() {
    const AppSettings& s = state_.settings();
    {
        // Blocks the switch's signals while it is set from the settings, so this update does not
        // reach the clicked handler.
        const QSignalBlocker block(uploadSwitch_);
        uploadSwitch_->setChecked(s.mediaUploadEnabled);
    }
    uploadRows_->setVisible(s.mediaUploadEnabled);
    const auto link = uploads::uploadURL(s, state_.controlServerInfo());
    // Without a link the share row keeps its last value but is hidden, and the no-address note
    // shows instead.
    if (link) uploadShare_->setValue(q(*link));
    uploadShare_->setVisible(bool(link));
    noAddress_->setVisible(!link);

    cloudRows_->setVisible(s.cloudUploadEnabled);
    const auto inbox = state_.cloudInbox();
    // Whether a service is known depends only on CloudInbox::serviceURL accepting the stored URL.
    const bool service = CloudInbox::serviceURL(s.cloudServiceURL).has_value();
    // Three exclusive cases: an inbox shows the inbox column; no inbox with a service shows the
    // setting-up column; neither shows the service address entry.
    inbox_->setVisible(bool(inbox));
    settingUp_->setVisible(!inbox && service);
    noService_->setVisible(!inbox && !service);
    if (inbox) inboxShare_->setValue(q(uploads::inboxLink(*inbox)));
    setStatus(inboxStatus_, state_.cloudStatus());
    setStatus(setupStatus_, state_.cloudStatus());
    // A password being typed stays as typed until its editing ends.
    if (!password_->hasFocus()) {
        password_->setText(q(s.cloudUploadPassword.value_or("")));
        passwordWarning_->setVisible(uploads::passwordTooShort(s.cloudUploadPassword));
    }
}

}  // namespace ombry::ui
