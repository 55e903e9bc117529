/*
 * Draws the sidebar's output footer: fixed rows for the browser source, Syphon, NDI and audio
 * monitoring, plus one row per known display. Each OutputRow paints its own light, name, detail
 * and status pill from an OutputRowData and emits clicked on a mouse click or Return. A
 * RefreshGate calls refresh() when watched state aspects change, and refresh() rebuilds row data
 * from AppState and reuses display rows by id. Row clicks either flip a setting, toggle a display,
 * or open a tip popover beside the row. Audio devices are read on a pool thread on each show, and
 * only the newest read's result is kept.
 */
#include "Ui/Sidebar/OutputsFooter.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>

#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Bridge/WindowRegistry.hpp"
#include "Ui/Settings/SettingsView.hpp"
#include "Ui/Widgets/FocusRing.hpp"
#include "Ui/Widgets/GroupKeys.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Sidebar/SidebarTips.hpp"

namespace ombry::ui {

using namespace sidebar_rules;

namespace {

using theme::sized;

// Gives screen readers the row's on/off state as its value, on top of the widget's usual text.
class OutputRowAccessible final : public QAccessibleWidget {
public:
    explicit OutputRowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return accessibleValue(static_cast<OutputRow*>(widget())->data().on);
        return QAccessibleWidget::text(t);
    }
};

// The factory answers only for OutputRow objects; returning null for every other key leaves them
// to Qt's other factories.
QAccessibleInterface* outputRowAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("ombry::ui::OutputRow") && object && object->isWidgetType())
        return new OutputRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

OutputRow::OutputRow(QWidget* parent) : QWidget(parent) {
    // The function-local static installs the factory exactly once, on the first OutputRow built,
    // however many rows follow.
    static const bool installed = [] {
        QAccessible::installFactory(outputRowAccessible);
        return true;
    }();
    (void)installed;
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void OutputRow::setData(const OutputRowData& data) {
    // Identical data returns early, so repeated refreshes do not repaint rows whose content is
    // unchanged.
    if (data == data_) return;
    data_ = data;
    // Names the row as "name, detail, label" so it reads in the same order as it is drawn.
    setAccessibleName(data_.name + QStringLiteral(", ") + data_.detail + QStringLiteral(", ") + data_.label);
    update();
}

QSize OutputRow::sizeHint() const {
    const QFontMetrics name(sized(font(), 12)), detail(sized(font(), 10));
    // Height is one name line, a 1 px gap and one detail line, the same stack paintEvent centres.
    return {200, name.height() + 1 + detail.height()};
}

QSize OutputRow::minimumSizeHint() const { return {60, sizeHint().height()}; }

QRect OutputRow::globalRect() const { return QRect(mapToGlobal(QPoint(0, 0)), size()); }

void OutputRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect();
    // Status light.
    p.setPen(Qt::NoPen);
    p.setBrush(data_.on ? QColor(48, 209, 88) : QColor::fromRgbF(1, 1, 1, 0.18f));
    // A 6 px light at the left edge, placed by the row's vertical centre.
    p.drawEllipse(QRectF(0, r.center().y() - 2.5, 6, 6));

    // Status pill at the right end.
    const QFont pillFont = sized(font(), 10, QFont::DemiBold);
    const QFontMetrics pm(pillFont);
    // The pill is the label's advance plus 10 px and the line height plus 3 px, and its right edge
    // sits at the row's width.
    const int pillW = pm.horizontalAdvance(data_.label) + 10, pillH = pm.height() + 3;
    const QRectF pill(r.right() + 1 - pillW, r.center().y() - pillH / 2.0 + 0.5, pillW, pillH);
    p.setBrush(theme::surface());
    p.drawRoundedRect(pill, pillH / 2.0, pillH / 2.0);
    p.setFont(pillFont);
    p.setPen(theme::secondaryText());
    p.drawText(pill, Qt::AlignCenter, data_.label);

    // Name over detail, each one line, cut short before the pill.
    const int textX = 14;
    // Text runs from x = 14 to 4 px before the pill and is clamped at 0: a 200 px row with a 50 px
    // pill leaves 150 − 4 − 14 = 132 px.
    const int textW = std::max(0, int(pill.left()) - 4 - textX);
    const QFont nameFont = sized(font(), 12), detailFont = sized(font(), 10);
    const QFontMetrics nm(nameFont), dm(detailFont);
    // Centres the two-line stack vertically; any odd pixel of the remainder falls below it.
    const int top = (r.height() - (nm.height() + 1 + dm.height())) / 2;
    p.setFont(nameFont);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(textX, top, textW, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(data_.name, Qt::ElideRight, textW));
    p.setFont(detailFont);
    p.setPen(theme::secondaryText());
    p.drawText(QRect(textX, top + nm.height() + 1, textW, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               dm.elidedText(data_.detail, Qt::ElideRight, textW));
}

void OutputRow::mousePressEvent(QMouseEvent* event) {
    // Every press is accepted, but only a left press arms a click.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void OutputRow::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left press followed by a left release inside the row, so dragging off the
    // row cancels it.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared on every release, so a later stray release cannot fire a click.
    pressed_ = false;
    event->accept();
    if (click) emit clicked();
}

// Return acts as a click where the ring shows; Space stays the show's.
void OutputRow::keyPressEvent(QKeyEvent* event) {
    // Return is consumed even when the ring is not showing, so it is not passed on to the parent.
    if (plainReturn(event)) {
        event->accept();
        if (ringShows(this)) emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

SubsectionHeader::SubsectionHeader(const QString& title, QWidget* parent) : QLabel(title, parent) {
    // An 11 px demibold caption in the secondary text colour, set through the palette instead of a
    // style sheet.
    setFont(sized(font(), 11, QFont::DemiBold));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, theme::secondaryText());
    setPalette(p);
}

OutputsFooter::OutputsFooter(const ViewContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("outputsFooter"));
    auto* v = new QVBoxLayout(this);
    // The 38 px bottom margin leaves space below the audio row.
    v->setContentsMargins(14, 8, 14, 38);
    v->setSpacing(7);
    auto* displayHeader = new SubsectionHeader(QStringLiteral("Display Output"), this);
    displayHeader->setObjectName(QStringLiteral("displayOutputHeader"));
    v->addWidget(displayHeader);
    auto row = [&](const char* name) {
        auto* r = new OutputRow(this);
        r->setObjectName(QString::fromLatin1(name));
        v->addWidget(r);
        return r;
    };
    browser_ = row("browserSourceRow");
    syphon_ = row("syphonRow");
    ndi_ = row("ndiRow");
    // A separate container holds the display rows, so refresh() can reorder or hide them without
    // touching the fixed rows.
    displays_ = new QWidget(this);
    displays_->setObjectName(QStringLiteral("displayRows"));
    displaysLayout_ = new QVBoxLayout(displays_);
    displaysLayout_->setContentsMargins(0, 0, 0, 0);
    displaysLayout_->setSpacing(7);
    v->addWidget(displays_);
    v->addSpacing(2);
    auto* audioHeader = new SubsectionHeader(QStringLiteral("Audio Output"), this);
    audioHeader->setObjectName(QStringLiteral("audioOutputHeader"));
    v->addWidget(audioHeader);
    audio_ = row("audioMonitorRow");

    connect(browser_, &OutputRow::clicked, this, &OutputsFooter::openObsTip);
    // Syphon and NDI clicks invert their setting directly; the browser source and audio rows open
    // tips instead.
    connect(syphon_, &OutputRow::clicked, this, [this] { flip(&AppSettings::syphonOutputEnabled); });
    connect(ndi_, &OutputRow::clicked, this, [this] { flip(&AppSettings::ndiOutputEnabled); });
    connect(audio_, &OutputRow::clicked, this, &OutputsFooter::openAudioTip);

    gate_ = new RefreshGate(this, [this] { refresh(); });
    // Device lists are not among these aspects; they come through readDevices() instead.
    gate_->watch(context.stateSignals,
                 {Aspect::serverInfo, Aspect::counts, Aspect::settings, Aspect::displays, Aspect::openDisplays});
    // Fills the rows once at construction so the footer does not start empty.
    refresh();
}

void OutputsFooter::refresh() {
    const AppState& s = context_.state;
    browser_->setData(sidebar_rules::browserSourceRow(s.serverInfo, s.outputCount));
    syphon_->setData(sidebar_rules::syphonRow(s.settings().syphonOutputEnabled));
    ndi_->setData(sidebar_rules::ndiRow(s.settings().ndiOutputEnabled));
    audio_->setData(sidebar_rules::audioMonitorRow(s.settings(), monitorDevices_));

    // Display rows by id, reused, in display-list order; what a click uses is what is drawn now.
    std::map<DisplayId, DisplayRowState> rows;
    std::vector<DisplayId> order;
    for (const auto& d : s.displayList()) {
        DisplayRowState st;
        // A known id takes its existing row, keeping its connection and widget, and leaves the old
        // map.
        if (auto it = displayRows_.find(d.id); it != displayRows_.end()) {
            st.row = it->second.row;
            displayRows_.erase(it);
        } else {
            st.row = new OutputRow(displays_);
            st.row->setObjectName(QStringLiteral("displayRow%1").arg(d.id));
            const DisplayId id = d.id;
            // The click captures the id and not the state, so clickDisplay reads the state stored
            // by the latest refresh.
            connect(st.row, &OutputRow::clicked, this, [this, id] { clickDisplay(id); });
        }
        // Open status, block reason and name are stored per row so that a click acts on what was
        // last drawn.
        st.open = s.openDisplayIDs().count(d.id) > 0;
        st.reason = s.outputBlockReason(d);
        st.name = d.name;
        st.row->setData(sidebar_rules::displayRow(d, st.open));
        order.push_back(d.id);
        rows[d.id] = st;
    }
    // Rows for displays no longer listed are deleted here.
    for (auto& [id, gone] : displayRows_) delete gone.row;
    displayRows_ = std::move(rows);
    // The layout is rebuilt only when the order changes; removing all rows first then adding them
    // back puts them in list order.
    if (order != displayOrder_) {
        displayOrder_ = order;
        for (DisplayId id : order) displaysLayout_->removeWidget(displayRows_[id].row);
        for (DisplayId id : order) displaysLayout_->addWidget(displayRows_[id].row);
    }
    displays_->setVisible(!order.empty());
    // Rows created after the footer is visible start hidden, so each one is shown explicitly.
    for (DisplayId id : order) displayRows_[id].row->show();
}

std::vector<OutputRow*> OutputsFooter::displayRows() const {
    std::vector<OutputRow*> rows;
    // at() cannot miss here, because refresh() builds displayOrder_ and displayRows_ from the same
    // ids.
    for (DisplayId id : displayOrder_) rows.push_back(displayRows_.at(id).row);
    return rows;
}

OutputRow* OutputsFooter::displayRow(DisplayId id) const {
    auto it = displayRows_.find(id);
    return it == displayRows_.end() ? nullptr : it->second.row;
}

QString OutputsFooter::monitorDetail() const {
    return sidebar_rules::monitorDetail(context_.state.settings().monitorDeviceUID, monitorDevices_);
}

void OutputsFooter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    readDevices();
}

void OutputsFooter::readDevices() {
    // The sound server may be slow to answer: asked off the GUI thread, taken back on it.
    const int read = ++deviceReads_;
    QPointer<OutputsFooter> self(this);
    QThreadPool::globalInstance()->start([self, read] {
        std::vector<AudioOutputDevice> devices = AudioDevices::outputDevices();
        // The result is queued to qApp so it runs on the GUI thread, and the QPointer drops it if
        // the footer has been destroyed meanwhile.
        QMetaObject::invokeMethod(qApp, [self, read, devices = std::move(devices)]() mutable {
            if (!self || read != self->deviceReads_) return;
            self->monitorDevices_ = std::move(devices);
            self->devicesRead_ = true;
            // Refreshes the rows first so the audio row shows the new devices before listeners
            // hear monitorDevicesChanged.
            self->refresh();
            emit self->monitorDevicesChanged();
        }, Qt::QueuedConnection);
    });
}

// Copies the settings, inverts the one field named by the member pointer, and stores the whole
// copy back through setSettings.
void OutputsFooter::flip(bool AppSettings::*field) {
    AppSettings s = context_.state.settings();
    s.*field = !(s.*field);
    context_.state.setSettings(std::move(s));
}

void OutputsFooter::clickDisplay(DisplayId id) {
    refresh();  // the main window may have moved to another display since the last drawing
    auto it = displayRows_.find(id);
    // The refresh may have removed this display, in which case the click does nothing.
    if (it == displayRows_.end()) return;
    const DisplayRowState& st = it->second;
    // displayClick decides from the stored open state and block reason whether the click toggles
    // the display or explains why it cannot.
    if (displayClick(st.open, st.reason) == DisplayClick::toggle) {
        context_.state.toggleDisplay(id);
        return;
    }
    // Only one blocked tip is kept; the previous one is closed before the new one is made.
    if (blockedTip_) blockedTip_->close();
    // The settings window on the pane it showed last.
    WindowRegistry* windows = &context_.windows;
    AppState* state = &context_.state;
    // With no stored reason, the tip falls back to the primary-display reason; its button opens
    // the settings window.
    auto* tip = new DisplayBlockedTipView(st.reason.value_or(DisplayBlockReason::primary), QString::fromStdString(st.name),
                                          [windows, state] { openSettings(*windows, *state); }, window());
    tip->setAttribute(Qt::WA_DeleteOnClose);
    blockedTip_ = tip;
    blockedTipID_ = id;
    connect(tip, &Popover::closed, this, [this, tip] {
        // The id is cleared only if the closing tip is still the current one.
        if (blockedTip_ == tip) blockedTipID_.reset();
    });
    tip->showBeside(st.row->globalRect());
}

void OutputsFooter::openObsTip() {
    // While a tip is held, further clicks on the row do nothing; the tip deletes itself when
    // closed.
    if (obsTip_) return;
    auto* tip = new ObsTipView(context_.state, context_.stateSignals, window());
    tip->setAttribute(Qt::WA_DeleteOnClose);
    obsTip_ = tip;
    tip->showBeside(browser_->globalRect());
}

void OutputsFooter::openAudioTip() {
    if (audioTip_) return;
    // The tip is handed the device list as read so far, which may be empty before the first read
    // finishes.
    auto* tip = new AudioMonitorTipView(context_.state, context_.stateSignals, monitorDevices_, window());
    tip->setAttribute(Qt::WA_DeleteOnClose);
    audioTip_ = tip;
    tip->showBeside(audio_->globalRect());
}

}  // namespace ombry::ui
