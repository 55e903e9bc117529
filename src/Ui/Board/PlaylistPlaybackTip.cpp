/*
 * Builds the playlist playback popover and keeps it in step with one group of the library. The
 * tip_rules functions map between picker rows and stored transitions, format the interval, and
 * return a copy of a Group with one field changed. Each control's signal hands one of them to
 * write, which looks the group up by id and stores the result. Refresh reads the group back into
 * the controls with their signals blocked, so showing a value never writes it. The interval field
 * commits only when its text was edited.
 */
#include "Ui/Board/PlaylistPlaybackTip.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Widgets/Switch.hpp"

namespace ombry::ui {

namespace tip_rules {

// Gives the picker row for a stored value; no stored value is row 0, Default. Both fade and
// crossfade land on row 2, so a group stored as fade shows as Fade.
int transitionRow(const std::optional<TransitionType>& stored) {
    if (!stored) return 0;
    switch (*stored) {
        case TransitionType::cut: return 1;
        case TransitionType::fade:
        case TransitionType::crossfade: return 2;
        case TransitionType::slide: return 3;
        case TransitionType::zoom: return 4;
    }
    // Reached only for a value outside the listed enumerators, which then shows as Default.
    return 0;
}

// Inverse of transitionRow for a picked row: row 2 always yields crossfade, so picking Fade stores
// crossfade even on a group stored as fade. Row 0 and any row outside 1 to 4 give no value, which
// leaves the choice to the default.
std::optional<TransitionType> transitionForRow(int row) {
    switch (row) {
        case 1: return TransitionType::cut;
        case 2: return TransitionType::crossfade;
        case 3: return TransitionType::slide;
        case 4: return TransitionType::zoom;
        default: return std::nullopt;
    }
}

double committedInterval(double value) { return clampedAdvanceSeconds(value); }

// Formats in the user's locale with no fraction digits. With no stored interval it shows 10, the
// value that switching Advance every on stores, so turning the switch on does not change the
// number shown.
QString intervalText(const std::optional<double>& stored) {
    return QLocale().toString(stored ? clampedAdvanceSeconds(*stored) : 10.0, 'f', 0);
}

Group withTransition(Group g, int row) {
    g.transitionType = transitionForRow(row);
    return g;
}
// Off clears the field instead of storing false, so an unset value and a switched-off one look the
// same in the stored group; withLoop does the same.
Group withAdvanceOnEnd(Group g, bool on) {
    g.advanceOnEnd = on ? std::optional<bool>(true) : std::nullopt;
    return g;
}
// Switching on always stores 10 s, not what the number field holds; switching off clears the
// interval.
Group withAdvanceEvery(Group g, bool on) {
    g.advanceSeconds = on ? std::optional<double>(10) : std::nullopt;
    return g;
}
Group withInterval(Group g, double value) {
    g.advanceSeconds = committedInterval(value);
    return g;
}
Group withLoop(Group g, bool on) {
    g.loopPlaylist = on ? std::optional<bool>(true) : std::nullopt;
    return g;
}

}  // namespace tip_rules

namespace {
// A plain label; a secondary one takes the placeholder role for a dimmed colour.
QLabel* text(const QString& s, QWidget* parent, bool secondary = false) {
    auto* l = new QLabel(s, parent);
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}
// Gives the switch an accessible name of its own, because its visible label is a separate QLabel
// beside it.
Switch* toggle(const char* name, const QString& label, QWidget* parent) {
    auto* s = new Switch(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setAccessibleName(label);
    s->setCheckable(true);
    return s;
}
// Lays out the switch, its label and an optional tail widget left to right with no margins; the
// trailing stretch keeps them packed at the left.
QWidget* switchRow(Switch* s, const QString& label, QWidget* parent, QWidget* tail = nullptr) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(s);
    h->addWidget(text(label, row));
    if (tail) h->addWidget(tail);
    h->addStretch(1);
    return row;
}
}  // namespace

PlaylistPlaybackTipView::PlaylistPlaybackTipView(AppState& state, StateSignals& stateSignals, std::string groupId,
                                                 QWidget* parent)
    : QWidget(parent), state_(state), groupId_(std::move(groupId)) {
    setObjectName(QStringLiteral("playlistPlaybackTip"));
    setFixedWidth(300);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    body_ = new QWidget(this);
    outer->addWidget(body_);
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    auto* head = text(title(), body_);
    QFont f = head->font();
    f.setBold(true);
    head->setFont(f);
    v->addWidget(head);

    auto* trow = new QWidget(body_);
    auto* th = new QHBoxLayout(trow);
    th->setContentsMargins(0, 0, 0, 0);
    // A label of a control, in the text colour of the rows below: the dimmed colour reads as disabled.
    th->addWidget(text(QStringLiteral("Transition"), trow));
    th->addStretch(1);
    transition_ = new QComboBox(trow);
    transition_->setObjectName(QStringLiteral("tipTransition"));
    transition_->setAccessibleName(QStringLiteral("Transition"));
    transition_->addItems({QStringLiteral("Default"), QStringLiteral("Cut"), QStringLiteral("Fade"),
                           QStringLiteral("Slide"), QStringLiteral("Zoom")});
    th->addWidget(transition_);
    v->addWidget(trow);

    onEnd_ = toggle("tipAdvanceOnEnd", QStringLiteral("Advance when a clip ends"), body_);
    v->addWidget(switchRow(onEnd_, QStringLiteral("Advance when a clip ends"), body_));
    every_ = toggle("tipAdvanceEvery", QStringLiteral("Advance every"), body_);
    seconds_ = new QLineEdit(body_);
    seconds_->setObjectName(QStringLiteral("tipSeconds"));
    seconds_->setAccessibleName(QStringLiteral("Advance interval in seconds"));
    seconds_->setFixedWidth(44);
    auto* unit = text(QStringLiteral("s"), body_, true);
    auto* everyRow = switchRow(every_, QStringLiteral("Advance every"), body_, seconds_);
    // The row's layout holds the switch (0), the label (1), the field (2) and the stretch (3), so
    // inserting at 3 puts the unit right after the field and before the stretch.
    static_cast<QHBoxLayout*>(everyRow->layout())->insertWidget(3, unit);
    v->addWidget(everyRow);
    loop_ = toggle("tipLoop", QStringLiteral("Loop playlist"), body_);
    v->addWidget(switchRow(loop_, QStringLiteral("Loop playlist"), body_));
    auto* note = text(QStringLiteral("Applies to every clip in this playlist. A clip's own transition still wins."),
                      body_, true);
    note->setWordWrap(true);
    v->addWidget(note);

    // activated fires only for the user's choice, not for setCurrentIndex in refresh, so showing a
    // stored value never writes one back.
    connect(transition_, &QComboBox::activated, this,
            [this](int row) { write([row](Group g) { return tip_rules::withTransition(std::move(g), row); }); });
    // toggled would also fire when refresh sets the switches; refresh blocks their signals to
    // prevent that.
    connect(onEnd_, &QAbstractButton::toggled, this,
            [this](bool on) { write([on](Group g) { return tip_rules::withAdvanceOnEnd(std::move(g), on); }); });
    connect(every_, &QAbstractButton::toggled, this,
            [this](bool on) { write([on](Group g) { return tip_rules::withAdvanceEvery(std::move(g), on); }); });
    connect(loop_, &QAbstractButton::toggled, this,
            [this](bool on) { write([on](Group g) { return tip_rules::withLoop(std::move(g), on); }); });
    // Commits on editingFinished rather than on each keystroke, so a half-typed number is not
    // stored.
    connect(seconds_, &QLineEdit::editingFinished, this, [this] { commitInterval(); });

    // The gate is handed refresh and told to watch the groups aspect; the direct call below fills
    // the controls now.
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(stateSignals, {Aspect::groups});
    refresh();
}

// Looks the group up at each call, so a change works on the current stored group rather than one
// captured when the tip opened. change gets a copy, and its result replaces the group through
// updateGroup.
void PlaylistPlaybackTipView::write(const std::function<Group(Group)>& change) {
    const Group* g = board::findGroup(state_.library, groupId_);
    if (!g) return;
    state_.library.updateGroup(change(*g));
}

void PlaylistPlaybackTipView::commitInterval() {
    // Unedited text is not written. A second editingFinished, or the tip hiding after Return,
    // finds the flag cleared and returns here.
    if (!seconds_->isModified()) return;
    // Cleared before the write, so any refresh that runs because of the write sees the field as
    // unedited and may set its text.
    seconds_->setModified(false);
    bool ok = false;
    double value = QLocale().toDouble(seconds_->text(), &ok);
    // Unreadable or empty text still writes: NaN goes to withInterval, which leaves the stored
    // value to committedInterval.
    if (!ok) value = std::nan("");
    write([value](Group g) { return tip_rules::withInterval(std::move(g), value); });
    // What was stored (0.5 stores 1, 100000 stores 86400), even while the field keeps the focus.
    if (const Group* g = board::findGroup(state_.library, groupId_))
        seconds_->setText(tip_rules::intervalText(advanceInterval(*g)));
}

void PlaylistPlaybackTipView::hideEvent(QHideEvent* event) {
    // A click outside or Escape closes the tip without ending the field's editing: what was typed is kept.
    commitInterval();
    QWidget::hideEvent(event);
}

void PlaylistPlaybackTipView::refresh() {
    const Group* g = board::findGroup(state_.library, groupId_);
    body_->setVisible(g != nullptr);
    if (!g) return;
    // Blocks every control's signals while the values are set, so refresh never loops back through
    // write.
    const QSignalBlocker b1(transition_), b2(onEnd_), b3(every_), b4(loop_), b5(seconds_);
    transition_->setCurrentIndex(tip_rules::transitionRow(g->transitionType));
    onEnd_->setChecked(g->advanceOnEnd.value_or(false));
    // Shown as it runs: an interval of 0 or less is no timer.
    const std::optional<double> interval = advanceInterval(*g);
    every_->setChecked(interval.has_value());
    // Keeps text the user is editing; the stored interval is shown only over an unedited field.
    if (!seconds_->isModified()) seconds_->setText(tip_rules::intervalText(interval));
    // The field takes input only while a timer is set, matching the Advance every switch.
    seconds_->setEnabled(interval.has_value());
    loop_->setChecked(g->loopPlaylist.value_or(false));
}

}  // namespace ombry::ui
