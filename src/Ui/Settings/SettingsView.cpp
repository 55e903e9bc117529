/*
 * Builds the settings window: a fixed-width sidebar of section rows beside a detail area that
 * holds a title and one pane. The chosen section lives in AppState, not in the widget. Picking a
 * row writes it there, and refresh copies it back into the list and title; refresh runs from the
 * constructor, on each show and through the RefreshGate that watches the settingsSection aspect.
 * Panes are built one at a time from the factory map, only while the window is visible. They are
 * torn down on a section change, on a non-spontaneous hide or in the destructor, and
 * SettingsPaneHooks is told at each step.
 */
#include "Ui/Settings/SettingsView.hpp"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Bridge/WindowRegistry.hpp"
#include "Ui/Settings/SettingsRules.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Symbols.hpp"
#include "Ui/Widgets/Accessibility.hpp"
#include "Ui/Widgets/FocusRing.hpp"

namespace ombry::ui {

namespace {

constexpr int tileSide = 22;

// The section's coloured square: a rounded tile in a gradient of its colour with the symbol in white.
QIcon sectionTile(SettingsSection section) {
    const settings::SectionRow row = settings::sectionRow(section);
    QPixmap pixmap(tileSide, tileSide);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A vertical gradient over the tile's height, lighter at the top and the plain colour at the
    // bottom.
    QLinearGradient gradient(0, 0, 0, tileSide);
    gradient.setColorAt(0, row.tile.lighter(118));
    gradient.setColorAt(1, row.tile);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(0, 0, tileSide, tileSide), 5.5, 5.5);
    symbols::draw(p, QRectF(5, 5, 12, 12), row.symbol, Qt::white);
    p.end();
    QIcon icon;
    // The same pixmap is also set for the Selected mode, so a selected row shows the tile
    // unchanged.
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

}  // namespace

// The section's raw value, read as Latin-1, followed by "Pane".
QString paneObjectName(SettingsSection section) {
    return QString::fromLatin1(rawValue(section).data(), qsizetype(rawValue(section).size())) +
           QStringLiteral("Pane");
}

QWidget* placeholderPane(SettingsSection section, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(paneObjectName(section));
    return w;
}

SettingsView::SettingsView(SettingsContext context, SettingsPaneFactories panes, QWidget* parent)
    : QWidget(parent), context_(context), panes_(std::move(panes)) {
    setObjectName(QString::fromLatin1(windowId));
    setWindowTitle(QStringLiteral("Ombry Settings"));
    exposeAsWindow(this);
    closeOnEscape(this);
    FocusRing::install(this);
    // Closing only hides the window, so the same view and its list survive to the next open;
    // hideEvent still drops the pane.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The width is fixed at 200 + 480 = 680 pixels; only the height can grow beyond 480.
    setFixedWidth(sidebarWidth + paneWidth);
    setMinimumHeight(minimumHeight);
    resize(sidebarWidth + paneWidth, minimumHeight);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("settingsSections"));
    list_->setAccessibleName(QStringLiteral("Settings sections"));
    list_->setFixedWidth(sidebarWidth);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(tileSide, tileSide));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(2);
    list_->setStyleSheet(QStringLiteral(
        "QListWidget { background: rgba(255,255,255,0.03); padding: 8px 6px; outline: 0; }"
        "QListWidget::item { padding: 3px 4px; border-radius: 6px; color: palette(window-text); }"
        "QListWidget::item:selected { background: rgba(255,255,255,0.12); }"));
    // Its current row says it has the keyboard only while the list has it.
    exposeAsRowList(list_);
    // Rows are added in allSettingsSections order, and refresh finds a row by int(section), so
    // that order must match the enum's values.
    for (SettingsSection s : allSettingsSections) {
        auto* item = new QListWidgetItem(sectionTile(s), settings::sectionRow(s).label, list_);
        // The section is stored on the item, so the selection handler reads it back without
        // relying on the row index.
        item->setData(Qt::UserRole, int(s));
        item->setSizeHint(QSize(sidebarWidth - 16, 30));
    }
    row->addWidget(list_);

    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("settingsDetail"));
    detail->setFixedWidth(paneWidth);
    host_ = new QVBoxLayout(detail);
    host_->setContentsMargins(0, 0, 0, 0);
    host_->setSpacing(0);
    title_ = new QLabel(detail);
    title_->setObjectName(QStringLiteral("paneTitle"));
    QFont f = title_->font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    title_->setFont(f);
    title_->setContentsMargins(20, 12, 20, 4);
    host_->addWidget(title_);
    row->addWidget(detail);

    // The list's choice writes the state; the pane follows the state. A selection is never left empty.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = list_->selectedItems();
        // An emptied selection is undone by refresh, which reselects the state's section rather
        // than writing anything.
        if (selected.isEmpty()) {
            refresh();
            return;
        }
        // Only the state is written here; the title and pane change when the gate reacts to the
        // settingsSection aspect and calls refresh.
        context_.state.setSettingsSection(SettingsSection(selected.front()->data(Qt::UserRole).toInt()));
    });
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(context_.stateSignals, {Aspect::settingsSection});
    // Syncs the list and title once; no pane is built because the new widget is not visible yet.
    refresh();
}

SettingsView::~SettingsView() { dropPane(); }

void SettingsView::refresh() {
    const SettingsSection section = context_.state.settingsSection();
    {
        // Blocking signals keeps the selection changes below from reaching the handler and writing
        // the section back into the state.
        const QSignalBlocker block(list_);
        QListWidgetItem* item = list_->item(int(section));
        // The selection is reset only when this row is not the sole selected one.
        if (!item->isSelected() || list_->selectedItems().size() != 1) {
            list_->clearSelection();
            item->setSelected(true);
        }
        list_->setCurrentItem(item);
    }
    title_->setText(settings::sectionRow(section).label);
    // A hidden window builds no pane; showEvent calls refresh again to build it.
    if (isVisible()) showPane(section);
}

void SettingsView::showPane(SettingsSection section) {
    // A refresh for the section already shown keeps the existing pane and whatever it holds.
    if (pane_ && paneSection_ == section) return;
    dropPane();
    auto f = panes_.find(section);
    // A missing entry, an empty function or a factory that returns null all fall back to the
    // placeholder pane.
    QWidget* made = f != panes_.end() && f->second ? f->second(context_, this) : nullptr;
    pane_ = made ? made : placeholderPane(section, this);
    paneSection_ = section;
    // A stretch of 1 lets the pane take all the height below the title.
    host_->addWidget(pane_, 1);
    pane_->show();
    // paneAppeared runs after show, so the pane is already visible when it is told.
    if (auto* hooks = dynamic_cast<SettingsPaneHooks*>(pane_)) hooks->paneAppeared();
}

void SettingsView::dropPane() {
    if (!pane_) return;
    // pane_ is cleared before the hook runs, so a dropPane reached from paneDisappeared returns at
    // once.
    QWidget* old = std::exchange(pane_, nullptr);
    paneSection_.reset();
    if (auto* hooks = dynamic_cast<SettingsPaneHooks*>(old)) hooks->paneDisappeared();
    host_->removeWidget(old);
    old->hide();
    // Later: the pane may be the sender of what led here.
    old->setParent(nullptr);
    // With no parent left, only this deferred delete frees the widget, once control is back in the
    // event loop.
    old->deleteLater();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Builds the pane for the state's current section now that the window is visible.
    refresh();
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window keeps its pane; a closed one lets it go.
    if (!event->spontaneous()) dropPane();
}

void defineSettingsWindow(WindowRegistry& windows, SettingsContext context, SettingsPaneFactories panes) {
    // The registry's factory copies the context and the pane map into each new view.
    windows.define(QString::fromLatin1(SettingsView::windowId),
                   [context, panes = std::move(panes)]() -> QWidget* { return new SettingsView(context, panes); });
}

void openSettings(WindowRegistry& windows, AppState& state, std::optional<SettingsSection> section) {
    // The state is set before opening, so the show-time refresh lands on that section; without
    // one, the last section stays.
    if (section) state.setSettingsSection(*section);
    windows.open(QString::fromLatin1(SettingsView::windowId));
}

}  // namespace ombry::ui
