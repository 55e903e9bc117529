/*
 * Turns a playlist-editor target into a form and back, and hosts that form in the popovers that
 * show it. The editor_rules functions load a Form from AppState, decide whether it may be
 * confirmed, and save it, either restyling a playlist or creating one and adding its seeds.
 * PlaylistEditorForm keeps its own Form copy: each widget change writes into form_, then sync()
 * derives every checked state and the confirm button's enablement from it. NewPlaylistPopover
 * swaps between that form and SavedPlaylistPicker, building a fresh page on each tab change.
 * PlaylistEditorPresenter watches the playlistEditor aspect and, on a queued call, replaces the
 * open popover with one for the current target; when that popover is destroyed, it clears the
 * target only if the target is still its own.
 */
#include "Ui/Board/PlaylistEditor.hpp"

#include "Ui/Widgets/FocusRing.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Bridge/StateSignals.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/ElidedLabel.hpp"
#include "Ui/Widgets/Accessibility.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace editor_rules {

// Matches the hex against the palette without regard to case and returns the name at the same
// index, so "#7596B8" gives "Blue". A value outside the palette comes back unchanged. The names
// array is sized by colours, so more names than colours will not compile.
QString colourName(const std::string& hex) {
    static const std::array<const char*, colours.size()> names{"Grey", "Blue", "Green", "Gold", "Purple",
                                                               "Red",  "Teal", "Orange", "Mint"};
    for (std::size_t i = 0; i < colours.size(); ++i)
        if (QString::fromLatin1(colours[i]).compare(QString::fromStdString(hex), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(names[i]);
    return QString::fromStdString(hex);
}

// Exact, case-sensitive match by index, so "bolt" gives "Lightning". An unknown symbol is returned
// as given.
QString symbolName(const std::string& icon) {
    static const std::array<const char*, icons.size()> names{"List",      "Music", "Film",  "Photo",
                                                             "Star",      "Flag",  "Lightning", "Globe",
                                                             "Flame",     "Heart", "Microphone", "Sparkles"};
    for (std::size_t i = 0; i < icons.size(); ++i)
        if (icon == icons[i]) return QString::fromLatin1(names[i]);
    return QString::fromStdString(icon);
}

QString title(const PlaylistEditorTarget& t) {
    return t.kind == PlaylistEditorTarget::Kind::create ? QStringLiteral("New Playlist") : QStringLiteral("Edit Playlist");
}
QString confirmTitle(const PlaylistEditorTarget& t) {
    return t.kind == PlaylistEditorTarget::Kind::create ? QStringLiteral("Create") : QStringLiteral("Save");
}
// An edit can always be saved. A create needs a name that is not empty after trimming, so "  "
// keeps the button disabled.
bool canConfirm(const PlaylistEditorTarget& t, const std::string& name) {
    return t.kind == PlaylistEditorTarget::Kind::edit || !Library::trimSpaces(name).empty();
}
// A create target, or an edit whose playlist is no longer found, gets Form's defaults (an empty
// name). A playlist with no colour or icon falls back to the same defaults that Form declares.
Form load(const AppState& state, const PlaylistEditorTarget& t) {
    Form f;
    if (t.kind != PlaylistEditorTarget::Kind::edit) return f;
    if (const Group* g = board::findGroup(state.library, t.playlistId)) {
        f.name = g->name;
        f.color = g->color.value_or("#5f6670");
        f.icon = g->icon.value_or("list.bullet");
    }
    return f;
}
// An edit goes through updatePlaylist and leaves the selection alone. A create makes the group and
// adds every seed in order inside one library change. g is filled inside that lambda and read
// afterwards, so that the new playlist alone becomes the selection.
void save(AppState& state, const PlaylistEditorTarget& t, const Form& f) {
    if (t.kind == PlaylistEditorTarget::Kind::edit) {
        state.updatePlaylist(t.playlistId, f.name, f.color, f.icon);
        return;
    }
    Group g;
    state.library.change([&] {
        g = state.library.createGroup(f.name, f.color, f.icon);
        for (const auto& seed : t.seeds) state.addToPlaylist(seed, g.id);
    });
    state.setSelection({SidebarItem::playlist(g.id)});
}
QString clipCount(std::size_t n) {
    // The cast picks QString::number's unsigned 64-bit overload for size_t. For example, 1 gives
    // "1 item" and 0 or 2 give "0 items" and "2 items".
    return QString::number(qulonglong(n)) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

}  // namespace editor_rules

namespace {

// AppState::color's components are passed to fromRgbF. When it returns no value, the caller's
// fallback colour is used instead.
QColor colourOf(const std::string& hex, const QColor& fallback) {
    const auto c = AppState::color(hex);
    return c ? QColor::fromRgbF(float(c->r), float(c->g), float(c->b)) : fallback;
}

// The small heading above each form section: 10 px, demi-bold, letter-spaced and drawn in the
// placeholder colour.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(10);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    l->setFont(f);
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// A 24 pt colour circle, checked when it is the chosen colour.
class Swatch final : public QAbstractButton {
public:
    // The object name joins the prefix and the hex as given, for example "swatch#5f6670".
    Swatch(std::string hex, QWidget* parent) : QAbstractButton(parent), hex_(std::move(hex)) {
        setCheckable(true);
        // One choice of several: a screen reader says "radio button". The form's group, not this, decides
        // what is checked.
        setAutoExclusive(true);
        setFixedSize(24, 24);
        setFocusPolicy(Qt::StrongFocus);
        setObjectName(QString::fromStdString("swatch" + hex_));
        setAccessibleName(editor_rules::colourName(hex_));
    }
    const std::string& hex() const { return hex_; }

protected:
    // Paints the colour circle inset by 1 px, with grey if the hex gives no colour. A checked
    // swatch adds a white checkmark and a 2 px rim at 90% white; an unchecked one gets a 1 px rim
    // at 15% white.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(colourOf(hex_, QColor(142, 142, 147)));
        p.drawEllipse(r);
        if (isChecked()) symbols::draw(p, r.adjusted(5, 5, -5, -5), "checkmark", Qt::white);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, isChecked() ? 0.9f : 0.15f), isChecked() ? 2 : 1));
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        // The keyboard's place: a ring in the accent colour.
        if (drawsOwnFocus(this)) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    std::string hex_;
};

// A 36×32 symbol cell, tinted with the chosen colour when it is the chosen symbol.
class IconCell final : public QAbstractButton {
public:
    IconCell(std::string icon, std::function<QColor()> tint, QWidget* parent)
        : QAbstractButton(parent), icon_(std::move(icon)), tint_(std::move(tint)) {
        setCheckable(true);
        setAutoExclusive(true);  // one choice of several, as the colours
        setFixedSize(36, 32);
        setFocusPolicy(Qt::StrongFocus);
        setObjectName(QString::fromStdString("icon." + icon_));
        setAccessibleName(editor_rules::symbolName(icon_));
    }
    const std::string& icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Only the checked cell is filled with the tint; the others get a faint white background.
        p.setBrush(isChecked() ? tint_() : QColor::fromRgbF(1, 1, 1, 0.06f));
        p.drawRoundedRect(QRectF(rect()), 7, 7);
        symbols::draw(p, QRectF(rect()).adjusted(9, 7, -9, -7), icon_,
                      isChecked() ? QColor(Qt::white) : palette().color(QPalette::PlaceholderText));
        if (drawsOwnFocus(this)) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
    }

private:
    std::string icon_;
    std::function<QColor()> tint_;
};

}  // namespace

// form_ is loaded from target_, not from target, because target has already been moved into
// target_. This relies on target_ being declared before form_, so that it is initialised first.
PlaylistEditorForm::PlaylistEditorForm(AppState& state, PlaylistEditorTarget target, QWidget* parent)
    : QWidget(parent), state_(state), target_(std::move(target)), form_(editor_rules::load(state, target_)) {
    setObjectName(QStringLiteral("playlistEditor"));
    setFixedWidth(380);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(18);
    auto* title = new QLabel(editor_rules::title(target_), this);
    title->setObjectName(QStringLiteral("editorTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    v->addWidget(title);

    // Captures v by reference. Each call appends a caption and its body to the main column, so the
    // order of the calls sets the order of the sections.
    auto section = [&](const QString& label, QWidget* body) {
        auto* box = new QWidget(this);
        auto* bl = new QVBoxLayout(box);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(6);
        bl->addWidget(caption(label, box));
        bl->addWidget(body);
        v->addWidget(box);
    };
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("editorName"));
    name_->setPlaceholderText(QStringLiteral("Playlist name"));
    name_->setAccessibleName(QStringLiteral("Playlist name"));
    // The text is set before textChanged is connected. sync() dereferences confirm_, which does
    // not exist yet at this point.
    name_->setText(QString::fromStdString(form_.name));
    section(QStringLiteral("NAME"), name_);

    auto* swatches = new QWidget(this);
    auto* sl = new QHBoxLayout(swatches);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(9);
    colours_ = new QButtonGroup(this);
    colours_->setExclusive(false);  // a colour outside the palette marks none
    // Every swatch is added to colours_, so the cast to Swatch in the click handler and in sync()
    // always holds.
    for (const char* c : editor_rules::colours) {
        auto* s = new Swatch(c, swatches);
        colours_->addButton(s);
        sl->addWidget(s);
    }
    sl->addStretch(1);
    section(QStringLiteral("COLOR"), swatches);

    auto* grid = new QWidget(this);
    auto* gl = new QGridLayout(grid);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->setHorizontalSpacing(8);
    gl->setVerticalSpacing(8);
    icons_ = new QButtonGroup(this);
    icons_->setExclusive(false);
    // The grid has six columns: cell i goes to row i/6 and column i%6, so the twelve symbols fill
    // two rows and index 7 lands at row 1, column 1. eventFilter's row of 6 must match this.
    for (std::size_t i = 0; i < editor_rules::icons.size(); ++i) {
        auto* cell = new IconCell(editor_rules::icons[i], [this] {
            // Reads form_.color each time a cell paints. A colour that does not parse falls back
            // to the highlight colour.
            return colourOf(form_.color, palette().color(QPalette::Highlight));
        }, grid);
        icons_->addButton(cell);
        gl->addWidget(cell, int(i / 6), int(i % 6), Qt::AlignCenter);
    }
    section(QStringLiteral("ICON"), grid);

    auto* buttons = new QWidget(this);
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), buttons);
    cancel->setObjectName(QStringLiteral("editorCancel"));
    cancel->setAutoDefault(false);
    confirm_ = new QPushButton(editor_rules::confirmTitle(target_), buttons);
    confirm_->setObjectName(QStringLiteral("editorConfirm"));
    confirm_->setDefault(true);
    bl->addWidget(cancel);
    bl->addWidget(confirm_);
    v->addWidget(buttons);

    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
        form_.name = t.toStdString();
        sync();
    });
    // The clicked button has already toggled itself, so a click on the chosen swatch unchecks it.
    // sync() then checks it again from form_.
    connect(colours_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
        form_.color = static_cast<Swatch*>(b)->hex();
        sync();
    });
    connect(icons_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
        form_.icon = static_cast<IconCell*>(b)->icon();
        sync();
    });
    // The arrows choose within a group: one Tab stop per group, as radio buttons.
    for (QButtonGroup* group : {colours_, icons_})
        for (QAbstractButton* b : group->buttons()) b->installEventFilter(this);
    // Cancel only emits finished, so nothing typed or chosen is saved.
    connect(cancel, &QPushButton::clicked, this, &PlaylistEditorForm::finished);
    connect(confirm_, &QPushButton::clicked, this, &PlaylistEditorForm::confirm);
    // Return reaches keyPressEvent from the field (which passes it on), so it is handled once, there.
    sync();
}

// Every checked state is derived from form_ alone, so a colour outside the palette leaves no
// swatch checked. update() repaints every symbol cell because a colour change alters the tint
// without changing which cell is checked.
void PlaylistEditorForm::sync() {
    for (QAbstractButton* b : colours_->buttons()) b->setChecked(static_cast<Swatch*>(b)->hex() == form_.color);
    for (QAbstractButton* b : icons_->buttons()) {
        b->setChecked(static_cast<IconCell*>(b)->icon() == form_.icon);
        b->update();
    }
    confirm_->setEnabled(editor_rules::canConfirm(target_, form_.name));
}

void PlaylistEditorForm::confirm() {
    // Checked again here because Return reaches confirm() through keyPressEvent, bypassing the
    // disabled button.
    if (!editor_rules::canConfirm(target_, form_.name)) return;
    editor_rules::save(state_, target_, form_);
    emit finished();
}

// Handles only arrow-key presses on buttons in the two groups; everything else goes to the default
// filter. Moving clicks the next button, so the arrows change the choice the way they do in radio
// buttons.
bool PlaylistEditorForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* button = qobject_cast<QAbstractButton*>(watched);
    QButtonGroup* group = button ? button->group() : nullptr;
    if (!group || (group != colours_ && group != icons_)) return QWidget::eventFilter(watched, event);
    // The colours are one row; the symbols a grid of six columns.
    const int row = group == icons_ ? 6 : 1;
    int step = 0;
    switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left: step = -1; break;
        case Qt::Key_Right: step = 1; break;
        case Qt::Key_Up: step = -row; break;
        case Qt::Key_Down: step = row; break;
        default: return QWidget::eventFilter(watched, event);
    }
    // buttons() lists them in the order they were added, which matches the layout. On the symbols,
    // Down from index 3 reaches 9. Right from 5 wraps to 6 at the start of the next row. Down from
    // 8 would be 14, out of range, so nothing moves but the key is still consumed.
    const QList<QAbstractButton*> buttons = group->buttons();
    const int to = int(buttons.indexOf(button)) + step;
    if (to >= 0 && to < int(buttons.size())) {
        QAbstractButton* next = buttons[to];
        next->click();
        // The focus reason follows the direction, so focus decorations react as they do to Tab and
        // Shift+Tab.
        next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    }
    return true;
}

// Escape closes without saving. Return and Enter try to confirm, which does nothing while a create
// has a blank name.
void PlaylistEditorForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        emit finished();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        confirm();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Wraps the form for an edit and closes as soon as the form finishes. Whether closing also deletes
// it is set by whoever opens it.
PlaylistEditorSheet::PlaylistEditorSheet(AppState& state, PlaylistEditorTarget target, QWidget* parent)
    : Popover(parent) {
    setObjectName(QStringLiteral("playlistEditorSheet"));
    setAccessibleName(editor_rules::title(target));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    form_ = new PlaylistEditorForm(state, std::move(target), this);
    v->addWidget(form_);
    connect(form_, &PlaylistEditorForm::finished, this, &QWidget::close);
}

// An empty-state message and a scrolling list of rows are both built here; refresh() shows one of
// them. The RefreshGate calls refresh() whenever the saved-playlists aspect changes.
SavedPlaylistPicker::SavedPlaylistPicker(AppState& state, StateSignals& stateSignals, DialogService& dialogs, QWidget* parent)
    : QWidget(parent), state_(state), dialogs_(dialogs) {
    setObjectName(QStringLiteral("savedPlaylistPicker"));
    setFixedWidth(380);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(12);
    empty_ = new QWidget(this);
    auto* el = new QVBoxLayout(empty_);
    el->setContentsMargins(0, 0, 0, 0);
    el->setSpacing(6);
    auto* none = new QLabel(QStringLiteral("No saved playlists yet"), empty_);
    none->setObjectName(QStringLiteral("savedEmptyTitle"));
    QFont nf = none->font();
    nf.setBold(true);
    none->setFont(nf);
    auto* how = new QLabel(QStringLiteral("Right-click a playlist and choose \u201CSave Playlist to Library\u201D to reuse it "
                                          "in any project."),
                           empty_);
    how->setWordWrap(true);
    how->setForegroundRole(QPalette::PlaceholderText);
    el->addWidget(none);
    el->addWidget(how);
    v->addWidget(empty_);
    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("savedList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setFocusPolicy(Qt::NoFocus);  // its rows are the Tab stops, not the area that scrolls them
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMaximumHeight(280);
    // Created without a parent; setWidget gives it to the scroll area.
    rows_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    list_->setWidget(rows_);
    v->addWidget(list_);
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(stateSignals, {Aspect::savedPlaylists});
    refresh();
}

// Rebuilds every row from the current saved playlists. The loop first deletes each old row widget
// and its layout item, so signals from earlier rows are gone with them.
void SavedPlaylistPicker::refresh() {
    const auto& saved = state_.savedPlaylists().savedPlaylists().playlists;
    empty_->setVisible(saved.empty());
    list_->setVisible(!saved.empty());
    while (QLayoutItem* li = rowsLayout_->takeAt(0)) {
        delete li->widget();
        delete li;
    }
    int height = 0;
    for (const auto& s : saved) {
        auto* row = new QFrame(rows_);
        row->setObjectName(QStringLiteral("savedRow"));
        row->setStyleSheet(QStringLiteral("#savedRow { background: rgba(255,255,255,11); border-radius: 8px; }"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 8, 8, 8);
        h->setSpacing(10);
        auto* badge = new QLabel(row);
        QPixmap pm(26, 26);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            const QColor c = colourOf(s.color.value_or(""), QColor(142, 142, 147));
            // A diagonal gradient from 115% lighter at the top left to 125% darker at the bottom
            // right, with the symbol in white on top.
            QLinearGradient g(0, 0, 26, 26);
            g.setColorAt(0, c.lighter(115));
            g.setColorAt(1, c.darker(125));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRoundedRect(QRectF(0, 0, 26, 26), 6, 6);
            symbols::draw(p, QRectF(6, 6, 14, 14), s.icon.value_or("list.bullet"), Qt::white);
        }
        badge->setPixmap(pm);
        auto* titles = new QWidget(row);
        auto* tl = new QVBoxLayout(titles);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(1);
        // A long name is shortened, so that "Add" and the trash button stay in the row.
        auto* name = new ElidedLabel(row);
        name->setObjectName(QStringLiteral("savedName"));
        name->setTextFormat(Qt::PlainText);
        name->setFullText(QString::fromStdString(s.name));
        auto* count = new QLabel(editor_rules::clipCount(s.media.size()), row);
        count->setObjectName(QStringLiteral("savedCount"));
        count->setForegroundRole(QPalette::PlaceholderText);
        tl->addWidget(name);
        tl->addWidget(count);
        auto* add = new QPushButton(QStringLiteral("Add"), row);
        add->setObjectName(QStringLiteral("savedAdd"));
        add->setAccessibleName(QStringLiteral("Add ") + QString::fromStdString(s.name));
        add->setAutoDefault(false);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("savedDelete"));
        remove->setIcon(symbols::icon("trash", 14, theme::live()));
        remove->setAutoRaise(true);
        // Named for its playlist, as "Add" is: each row has one.
        remove->setAccessibleName(QStringLiteral("Delete ") + QString::fromStdString(s.name));
        remove->setToolTip(QStringLiteral("Delete saved playlist"));
        h->addWidget(badge);
        h->addWidget(titles, 1);
        h->addWidget(add);
        h->addWidget(remove);
        rowsLayout_->addWidget(row);
        row->show();
        // Sums each row's hint height plus the 6 px spacing. For example, three 42 px rows give
        // 144, and the list is capped at 280 px with its maximum height.
        height += row->sizeHint().height() + 6;
        // Copied into locals so the lambdas capture their own strings by value rather than refer
        // into the list that the next refresh replaces.
        const std::string id = s.id, title = s.name;
        // Imports the playlist, then emits imported, which NewPlaylistPopover uses to close
        // itself.
        connect(add, &QPushButton::clicked, this, [this, id] {
            state_.savedPlaylists().importSavedPlaylist(id);
            emit imported();
        });
        // Every project shares the saved playlists and there is no undo: ask first.
        connect(remove, &QToolButton::clicked, this, [this, id, title] {
            DialogRequest r;
            r.message = QStringLiteral("Delete \u201C%1\u201D from the saved playlists?").arg(QString::fromStdString(title));
            r.informative = QStringLiteral("It is no longer offered in any project. Playlists already brought back "
                                           "into a project stay.");
            r.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
            // destructive and cancel are indexes into buttons, so the answer 0 checked below means
            // "Delete".
            r.destructive = 0;
            r.cancel = 1;
            // A click on a dialog over a popup closes the popup and is swallowed, and a dialog of the popup goes
            // with it: the question is asked over the window the popover belongs to, and the popover closes.
            QWidget* popup = window();
            QWidget* owner = popup->parentWidget() ? popup->parentWidget()->window() : nullptr;
            AppState& state = state_;
            // The callback captures state and id, not this, because the popover holding this
            // picker is closed right after the question is asked.
            dialogs_.ask(owner, r, [&state, id](int answer) {
                if (answer == 0) state.savedPlaylists().deleteSavedPlaylist(id);
            });
            // window() is the picker itself when it has no separate top-level window; only a
            // separate popup is closed.
            if (popup != this) popup->close();
        });
    }
    // Keeps the list's height between 0 and the same 280 px cap as its maximum height.
    list_->setFixedHeight(std::min(280, std::max(0, height)));
}

// Two checkable tabs with ids 0 and 1 sit over a body that holds one page at a time. A
// QButtonGroup is exclusive by default, so only one tab stays checked.
NewPlaylistPopover::NewPlaylistPopover(AppState& state, StateSignals& stateSignals, DialogService& dialogs,
                                       PlaylistEditorTarget target, QWidget* parent)
    : Popover(parent), state_(state), signals_(stateSignals), dialogs_(dialogs), target_(std::move(target)) {
    setObjectName(QStringLiteral("newPlaylistPopover"));
    setAccessibleName(editor_rules::title(target_));
    setFixedWidth(380);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(16, 16, 16, 0);
    bl->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    // A segmented control: the chosen segment lit on a dim track, the other plain.
    bar->setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(255,255,255,0.06); border: 1px solid rgba(255,255,255,0.10);"
        " color: rgba(255,255,255,0.70); padding: 3px 8px; }"
        "QToolButton#tabNew { border-top-left-radius: 6px; border-bottom-left-radius: 6px; border-right: none; }"
        "QToolButton#tabSaved { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }"
        "QToolButton:checked { background: rgba(255,255,255,0.28); color: white; }"));
    int i = 0;
    for (const QString& label : {QStringLiteral("New"), QStringLiteral("From Library")}) {
        auto* b = new QToolButton(bar);
        b->setText(label);
        b->setObjectName(i == 0 ? QStringLiteral("tabNew") : QStringLiteral("tabSaved"));
        b->setAccessibleName(label);
        b->setCheckable(true);
        exposeAsChoice(b, true);
        b->setFocusPolicy(Qt::TabFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tabs_->addButton(b, i++);
        bl->addWidget(b);
    }
    v->addWidget(bar);
    body_ = new QVBoxLayout;
    v->addLayout(body_);
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setTab(id == 0 ? Tab::created : Tab::saved); });
    // tab_ starts as saved and page_ as null, so this first call always builds the form, even
    // though the guard in setTab compares tabs.
    setTab(Tab::created);
}

void NewPlaylistPopover::setTab(Tab tab) {
    // Returns only when the same tab is asked for and a page already exists.
    if (tab == tab_ && page_) return;
    tab_ = tab;
    tabs_->button(tab == Tab::created ? 0 : 1)->setChecked(true);
    // Only the shown tab exists: the other's typing is dropped.
    delete page_;
    if (tab == Tab::created) {
        // Each switch to "New" builds a fresh form from target_, so the form opens with its loaded
        // values again.
        auto* form = new PlaylistEditorForm(state_, target_, this);
        connect(form, &PlaylistEditorForm::finished, this, &QWidget::close);
        page_ = form;
    } else {
        auto* picker = new SavedPlaylistPicker(state_, signals_, dialogs_, this);
        connect(picker, &SavedPlaylistPicker::imported, this, &QWidget::close);
        page_ = picker;
    }
    body_->addWidget(page_);
    page_->show();
    // Resizes the popover to the new page's size.
    adjustSize();
}

// qobject_cast gives null while the other tab's page is shown.
PlaylistEditorForm* NewPlaylistPopover::form() const { return qobject_cast<PlaylistEditorForm*>(page_); }
SavedPlaylistPicker* NewPlaylistPopover::picker() const { return qobject_cast<SavedPlaylistPicker*>(page_); }

PlaylistEditorPresenter::PlaylistEditorPresenter(AppState& state, StateSignals& stateSignals, DialogService& dialogs,
                                                 QWidget* window, Anchor anchor)
    : QObject(window), state_(state), signals_(stateSignals), dialogs_(dialogs), window_(window), anchor_(std::move(anchor)) {
    connect(&stateSignals, &StateSignals::changed, this, [this](Aspect a) {
        // Queued, so follow() runs after the current change notification has been delivered, not
        // inside it.
        if (a == Aspect::playlistEditor) QMetaObject::invokeMethod(this, &PlaylistEditorPresenter::follow, Qt::QueuedConnection);
    });
}

// Does nothing while the target equals the one already shown. Otherwise it closes the old popover,
// whose destroyed handler will not clear the new target because that handler compares against its
// own.
void PlaylistEditorPresenter::follow() {
    const auto& target = state_.playlistEditor;
    if (target == shown_) return;
    if (open_) {
        QWidget* old = open_;
        open_ = nullptr;
        old->close();
    }
    shown_.reset();
    if (!target) return;
    // By default the popover opens at the window's top-left in global coordinates; an anchor
    // function replaces this. When the anchor gives none, shown_ stays reset, so a later follow()
    // with the same target tries again.
    std::optional<QRect> at = QRect(window_->mapToGlobal(QPoint(0, 0)), QSize());
    if (anchor_) at = anchor_(*target);
    if (!at) return;  // nowhere to show it: the target waits for whatever clears it
    shown_ = target;
    Popover* w = nullptr;
    if (target->kind == PlaylistEditorTarget::Kind::edit) {
        w = new PlaylistEditorSheet(state_, *target, window_);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->showBeside(*at);
    } else {
        w = new NewPlaylistPopover(state_, signals_, dialogs_, *target, window_);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->showAt(*at);
    }
    open_ = w;
    // Copied so that the destroyed handler compares against this popover's own target, even after
    // state_.playlistEditor has moved on.
    const PlaylistEditorTarget mine = *target;
    // Every close ends here: cancel, confirm, Escape or closing the popover. After the reset,
    // notify queues another follow(), which finds no target and an empty shown_ and returns.
    connect(w, &QObject::destroyed, this, [this, mine] {
        if (state_.playlistEditor == mine) {
            state_.playlistEditor.reset();
            shown_.reset();
            state_.notify(Aspect::playlistEditor);
        }
    });
}

}  // namespace ombry::ui
