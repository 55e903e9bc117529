/*
 * Builds the General pane and its Recent Issues list. GeneralSettings lays out Appearance (a
 * segmented tile-size picker), About (the version and update controls) and Data (the support
 * folder), then appends RecentIssuesSection and FeedbackSection. User clicks write straight to
 * Preferences or UpdateControls. Their changed signals call refresh(), which pushes the stored
 * values back into the controls with the controls' signals blocked. RecentIssuesSection rebuilds
 * all of its rows from the shared IssueLog whenever its RefreshGate reports an issues change.
 */
#include "Ui/Settings/GeneralSettings.hpp"

#include "Ui/Settings/FeedbackSection.hpp"

#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Engine/Library/Store.hpp"
#include "Ui/Bridge/DesktopSeams.hpp"
#include "Ui/Bridge/Preferences.hpp"
#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Settings/SettingsForm.hpp"
#include "Ui/Settings/SettingsRules.hpp"
#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui {

namespace {

using theme::colourText;

// A read-only value: plain text, selectable with the mouse so it can be copied, and drawn in the
// secondary text colour.
QLabel* valueLabel(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    colourText(l, theme::secondaryText());
    return l;
}

// Qt::TabFocus only, so the button is reached with Tab but a mouse click does not move keyboard
// focus to it.
QPushButton* button(const QString& text, const char* objectName, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setAccessibleName(text);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

}  // namespace

RecentIssuesSection::RecentIssuesSection(AppState& state, StateSignals& stateSignals, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("recentIssues"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new SettingsGroup(QStringLiteral("Recent Issues"), this);
    layout->addWidget(group);
    box_ = new QWidget(group);
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    group->addWidget(box_);
    // The gate runs refresh() for changes to the issues aspect. The direct call below fills the
    // list the first time.
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(stateSignals, {Aspect::issues});
    refresh();
}

void RecentIssuesSection::refresh() {
    // At most 20 rows: rebuilt whole on each change.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // Deletion is deferred, so a row or button whose signal may still be running is not
        // destroyed under it.
        if (QWidget* w = item->widget()) w->deleteLater();
        // takeAt hands the layout item to the caller, who must delete it. Its widget is disposed
        // of separately above.
        delete item;
    }
    const auto& recent = IssueLog::shared().recent();
    // An empty log shows a single note and no Copy All or Clear buttons.
    if (recent.empty()) {
        auto* empty = noteLabel(QStringLiteral("Nothing has gone wrong this session."), box_);
        empty->setObjectName(QStringLiteral("noIssues"));
        rows_->addWidget(empty);
        return;
    }
    const QLocale locale;
    for (const Issue& issue : recent) {
        auto* row = new QWidget(box_);
        row->setObjectName(QStringLiteral("issueRow"));
        auto* v = new QVBoxLayout(row);
        v->setContentsMargins(0, 2, 0, 2);
        v->setSpacing(2);
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        auto* code = new QLabel(QString::fromStdString(rawValue(issue.code)), row);
        code->setObjectName(QStringLiteral("issueCode"));
        code->setFont(theme::monoCaption());
        colourText(code, theme::secondaryText());
        line->addWidget(code);
        auto* title = new QLabel(QString::fromStdString(issue.title()), row);
        title->setObjectName(QStringLiteral("issueTitle"));
        title->setTextFormat(Qt::PlainText);
        line->addWidget(title);
        // countBadge returns an empty string when no badge is wanted, and then no count label is
        // added.
        if (const QString badge = settings::countBadge(issue.count); !badge.isEmpty()) {
            auto* count = new QLabel(badge, row);
            count->setObjectName(QStringLiteral("issueCount"));
            colourText(count, theme::secondaryText());
            line->addWidget(count);
        }
        line->addStretch(1);
        // issue.at is read as milliseconds since the epoch. Only the local time of day is shown,
        // in the locale's short format.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(std::int64_t(issue.at));
        auto* time = new QLabel(locale.toString(at.time(), QLocale::ShortFormat), row);
        time->setObjectName(QStringLiteral("issueTime"));
        colourText(time, theme::tertiaryText());
        line->addWidget(time);
        v->addLayout(line);
        auto* message = noteLabel(QString::fromStdString(issue.message()), row);
        message->setObjectName(QStringLiteral("issueMessage"));
        message->setTextFormat(Qt::PlainText);
        v->addWidget(message);
        rows_->addWidget(row);
    }
    auto* buttons = new QWidget(box_);
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    auto* copy = button(QStringLiteral("Copy All"), "copyIssues", buttons);
    auto* clear = button(QStringLiteral("Clear"), "clearIssues", buttons);
    h->addWidget(copy);
    h->addWidget(clear);
    h->addStretch(1);
    connect(copy, &QPushButton::clicked, this,
            [this] { state_.copyPlainText(settings::issuesCopyText(IssueLog::shared().recent())); });
    // Only the shared log is changed here. The rows are rebuilt when the gate calls refresh().
    connect(clear, &QPushButton::clicked, this, [] { IssueLog::shared().clear(); });
    rows_->addWidget(buttons);
    rows_->addWidget(noteLabel(
        QStringLiteral("Kept for this session only, newest first. The codes go out with a bug report automatically."),
        box_));
}

GeneralSettings::GeneralSettings(SettingsContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(paneObjectName(SettingsSection::general));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    form_ = new SettingsForm(this);
    layout->addWidget(form_);

    // Appearance: the board's tile size, stored as the user default the board reads.
    SettingsGroup* appearance = form_->addSection(QStringLiteral("Appearance"), "appearanceSection");
    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("mediaTiles"));
    auto* seg = new QHBoxLayout(segments);
    seg->setContentsMargins(0, 0, 0, 0);
    seg->setSpacing(0);
    // Segments: the chosen one filled with the accent colour.
    segments->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(255,255,255,0.07); border: 1px solid rgba(255,255,255,0.10);"
        " padding: 3px 14px; }"
        "QPushButton:checked { background: rgb(10,132,255); color: white; border-color: rgb(10,132,255); }"));
    tiles_ = new QButtonGroup(segments);
    tiles_->setExclusive(true);
    // Each button's id in the group is the TileSize's integer value, so idClicked and refresh()
    // convert between the two with a cast.
    for (TileSize size : allTileSizes) {
        QString label = QString::fromLatin1(rawValue(size).data(), qsizetype(rawValue(size).size()));
        // Capitalises the raw value's first letter for the label, the object name and the
        // accessible name. label[0] requires the raw value to be non-empty.
        label[0] = label[0].toUpper();
        auto* b = new QPushButton(label, segments);
        b->setObjectName(QStringLiteral("tile") + label);
        b->setAccessibleName(QStringLiteral("Media tiles: ") + label);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::TabFocus);
        tiles_->addButton(b, int(size));
        seg->addWidget(b);
    }
    // Stores the choice, then gives Tab focus only to the newly checked button, as refresh() does.
    connect(tiles_, &QButtonGroup::idClicked, this, [this](int id) {
        context_.preferences.setTileSize(TileSize(id));
        for (QAbstractButton* b : tiles_->buttons()) b->setFocusPolicy(b->isChecked() ? Qt::TabFocus : Qt::ClickFocus);
    });
    appearance->addRow(QStringLiteral("Media tiles"), segments);

    // About.
    SettingsGroup* about = form_->addSection(QStringLiteral("About"), "aboutSection");
    about->addRow(QStringLiteral("Application"), valueLabel(QStringLiteral("Ombry")));
    auto* version = valueLabel(settings::appVersionString());
    version->setObjectName(QStringLiteral("versionText"));
    about->addRow(QStringLiteral("Version"), version);
    // Only an updater that installs by itself gives this switch a meaning.
    autoInstall_ = new Switch;
    autoInstall_->setObjectName(QStringLiteral("autoInstallUpdates"));
    connect(autoInstall_, &QAbstractButton::clicked, this, [this](bool on) {
        // Without an updater the click has no effect. refresh() also hides this row whenever
        // installing is not possible.
        if (context_.updates) context_.updates->setAutomaticallyInstallsUpdates(on);
    });
    // The row widget is kept so refresh() can show or hide the whole row.
    autoInstallRow_ = about->addRow(QStringLiteral("Automatically install updates"), autoInstall_);
    beta_ = new Switch;
    beta_->setObjectName(QStringLiteral("receiveBetaUpdates"));
    connect(beta_, &QAbstractButton::clicked, this, [this](bool on) { context_.preferences.setReceiveBetaUpdates(on); });
    betaRow_ = about->addRow(QStringLiteral("Receive beta updates"), beta_);
    check_ = button(QStringLiteral("Check for Updates\u2026"), "checkForUpdates", nullptr);
    connect(check_, &QPushButton::clicked, this, [this] {
        // canCheckForUpdates is checked again at click time, because the button's enabled state is
        // only as current as the last refresh().
        if (context_.updates && context_.updates->canCheckForUpdates()) context_.updates->checkForUpdates();
    });
    about->addButton(check_);

    // Data: the support folder.
    SettingsGroup* data = form_->addSection(QStringLiteral("Data"), "dataSection");
    auto* reveal = button(QStringLiteral("Show in File Manager"), "revealSupportFolder", nullptr);
    connect(reveal, &QPushButton::clicked, this, [this] {
        // Store::dir() is the support folder that the note below also describes.
        if (context_.reveal) context_.reveal->openFolder(Store::dir());  // the folder itself, not its parent
    });
    data->addButton(reveal);
    auto* where = data->addNote(settings::dataFolderNote(QString::fromStdString(Store::dir().string()), QDir::homePath()));
    where->setObjectName(QStringLiteral("dataFolderNote"));

    form_->addWidget(new RecentIssuesSection(context_.state, context_.stateSignals));
    form_->addWidget(new FeedbackSection(context_.state));

    // Both signals run the same full refresh(). updates is optional, so its signal is connected
    // only when it exists.
    connect(&context_.preferences, &Preferences::changed, this, [this] { refresh(); });
    if (context_.updates) connect(context_.updates, &UpdateControls::changed, this, [this] { refresh(); });
    refresh();
}

void GeneralSettings::refresh() {
    {
        // Keeps the group's signals quiet while the stored size is applied to the buttons.
        const QSignalBlocker block(tiles_);
        // button() returns null for an id that is not in the group, so the stored tile size must
        // be one of allTileSizes.
        tiles_->button(int(context_.preferences.tileSize()))->setChecked(true);
        // Tab lands on the chosen size; the arrows move to the others, as in a group of radio buttons.
        for (QAbstractButton* b : tiles_->buttons()) b->setFocusPolicy(b->isChecked() ? Qt::TabFocus : Qt::ClickFocus);
    }
    // Both switches are set from stored values with their signals blocked, so nothing reaches
    // their handlers during the update.
    const QSignalBlocker b1(beta_), b2(autoInstall_);
    beta_->setChecked(context_.preferences.receiveBetaUpdates());
    const bool installs = context_.updates && context_.updates->canInstallUpdates();
    autoInstallRow_->setVisible(installs);
    // Unchecked whenever the updater cannot install, so the hidden row never keeps a stale on
    // state.
    autoInstall_->setChecked(installs && context_.updates->automaticallyInstallsUpdates());
    // Without a feed there is nothing to check or to receive: the controls are not shown.
    const bool feed = context_.updates && context_.updates->hasFeed();
    betaRow_->setVisible(feed);
    check_->setVisible(feed);
    // Hidden altogether without a feed. With a feed, enabled only while the updater currently
    // allows a check.
    check_->setEnabled(feed && context_.updates->canCheckForUpdates());
}

}  // namespace ombry::ui
