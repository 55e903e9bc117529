/*
 * The sidebar: a header with a new-playlist button, a list of "All Playlists" followed by every
 * group, and the outputs footer beneath. PlaylistListModel mirrors the library's groups as rows
 * built by sidebar_rules, with row 0 reserved for "All Playlists" and row i + 1 for group i; a
 * drop asks the library to reorder rather than moving rows itself. SidebarView keeps the list
 * selection and AppState's selection in step both ways: refresh reloads the model and reapplies
 * the state's selection with the selection model's signals blocked, while selectionEdited pushes
 * the user's edits back. A RefreshGate drives refresh, and a PlaylistEditorPresenter hangs its
 * editor from a row or from the plus button.
 */
#include "Ui/Sidebar/SidebarView.hpp"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "Ui/Board/PlaylistEditor.hpp"
#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Shell/CommandRules.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Sidebar/OutputsFooter.hpp"
#include "Ui/Widgets/Accessibility.hpp"
#include "Ui/Widgets/FocusRing.hpp"
#include "Ui/Widgets/GroupKeys.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

using namespace sidebar_rules;

PlaylistListModel::PlaylistListModel(AppState& state, QObject* parent) : QAbstractListModel(parent), state_(state) {
    reload();
}

// Builds fresh ids and row data and resets only when either differs, returning whether it did; an
// unrelated notification then leaves the view, its current row and scroll as they were. Row 0's
// subtitle counts groups and media, so a media change alone can reset.
bool PlaylistListModel::reload() {
    const auto& groups = state_.library.groups();
    std::vector<std::string> ids;
    std::vector<PlaylistRowData> rows{allPlaylistsRow(groups.size(), state_.library.media().size())};
    for (const Group& g : groups) {
        ids.push_back(g.id);
        rows.push_back(playlistRow(g));
    }
    if (ids == ids_ && rows == rows_) return false;
    beginResetModel();
    ids_ = std::move(ids);
    rows_ = std::move(rows);
    endResetModel();
    return true;
}

SidebarItem PlaylistListModel::item(int row) const {
    // Row 0 and any out-of-range row map to "All Playlists"; row n maps to ids_[n - 1]. Example
    // with ids {a, b}: row 2 gives b, row 3 gives "All Playlists".
    if (row <= 0 || row > int(ids_.size())) return SidebarItem::allPlaylists();
    return SidebarItem::playlist(ids_[std::size_t(row - 1)]);
}

// Returns the view row, which is the group index plus one, or -1 when the id is not listed.
int PlaylistListModel::rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == id) return int(i + 1);
    return -1;
}

// A flat list: no valid parent has children.
int PlaylistListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant PlaylistListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const PlaylistRowData& r = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    // Screen readers get the name as text and the subtitle as description.
    case Qt::AccessibleTextRole: return r.name;
    case Qt::AccessibleDescriptionRole:
    case subtitleRole: return r.subtitle;
    case symbolRole: return QString::fromStdString(r.symbol);
    case tintRole: return r.tint;
    default: return {};
    }
}

Qt::ItemFlags PlaylistListModel::flags(const QModelIndex& index) const {
    // Drops land between rows, never on one; "All Playlists" stays first and cannot be dragged.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.row() > 0) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList PlaylistListModel::mimeTypes() const { return {QString::fromLatin1(mimeType)}; }

// Carries view row numbers, comma-joined, leaving out row 0. Example: dragging rows 2 and 4 gives
// "2,4".
QMimeData* PlaylistListModel::mimeData(const QModelIndexList& indexes) const {
    QStringList rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.row() > 0) rows << QString::number(i.row());
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(mimeType), rows.join(',').toLatin1());
    return data;
}

bool PlaylistListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) {
    // Only a move in this model's own format is taken.
    if (!data || action != Qt::MoveAction || !data->hasFormat(QString::fromLatin1(mimeType))) return false;
    // A drop onto a row rather than between rows arrives with row -1 and that row as parent, and
    // is treated as a drop at that row.
    if (row < 0 && parent.isValid()) row = parent.row();
    std::set<std::size_t> from;
    for (const QByteArray& part : data->data(QString::fromLatin1(mimeType)).split(',')) {
        bool ok = false;
        const int r = part.toInt(&ok);
        // Turns view rows back into group indices, dropping unparsable or out-of-range parts; the
        // set removes duplicates and sorts. Example with 4 groups: "2,4" gives {1, 3}.
        if (ok && r > 0 && r <= int(ids_.size())) from.insert(std::size_t(r - 1));
    }
    if (from.empty()) return false;
    state_.library.moveGroups(from, dropOffset(row, ids_.size()));
    // The rows follow from the library; the view removes nothing itself (removeRows is not offered).
    return true;
}

void PlaylistRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Each row is inset 4 pixels at the sides and 1 at top and bottom, so highlights stand apart.
    const QRect r = option.rect.adjusted(4, 1, -4, -1);
    if (option.state & QStyle::State_Selected) {
        QColor hl = option.palette.color(QPalette::Highlight);
        // A selection in an inactive window is drawn at half alpha.
        if (!(option.state & QStyle::State_Active)) hl.setAlphaF(0.5f);
        p->setPen(Qt::NoPen);
        p->setBrush(hl);
        p->drawRoundedRect(QRectF(r), 6, 6);
    } else if (option.state & QStyle::State_MouseOver) {
        p->setPen(Qt::NoPen);
        p->setBrush(theme::surface());
        p->drawRoundedRect(QRectF(r), 6, 6);
    }
    const QColor tint = index.data(PlaylistListModel::tintRole).value<QColor>();
    // A 26-pixel badge centred one pixel below the row's middle, shaded from a lighter tint at the
    // top to a darker one at the bottom, with the symbol inset 6 on each side.
    const QRectF badge(r.left() + 6, r.center().y() - 13 + 1, 26, 26);
    QLinearGradient g(badge.topLeft(), badge.bottomLeft());
    g.setColorAt(0, tint.lighter(112));
    g.setColorAt(1, tint.darker(118));
    p->setPen(Qt::NoPen);
    p->setBrush(g);
    p->drawRoundedRect(badge, 6, 6);
    symbols::draw(*p, badge.adjusted(6, 6, -6, -6), index.data(PlaylistListModel::symbolRole).toString().toStdString(),
                  Qt::white);
    const int textX = int(badge.right()) + 9;
    const QRect text(textX, r.top() + 2, r.right() - textX - 4, r.height() - 4);
    QFont nameFont = option.font;
    QFont subFont = option.font;
    subFont.setPixelSize(11);
    const QFontMetrics nm(nameFont), sm(subFont);
    // Name line, a 1-pixel gap and the 11-pixel subtitle are centred together as one block; both
    // lines are elided at the text width.
    const int block = nm.height() + 1 + sm.height();
    const int top = text.top() + (text.height() - block) / 2;
    p->setFont(nameFont);
    p->setPen(Qt::white);
    p->drawText(QRect(text.left(), top, text.width(), nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                nm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    p->setFont(subFont);
    p->setPen(QColor::fromRgbF(1, 1, 1, 0.55f));
    p->drawText(QRect(text.left(), top + nm.height() + 1, text.width(), sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                sm.elidedText(index.data(PlaylistListModel::subtitleRole).toString(), Qt::ElideRight, text.width()));
    p->restore();
}

QSize PlaylistRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row is 36 pixels high; the width falls back to 200 when the option has none yet.
    return {option.rect.width() > 0 ? option.rect.width() : 200, 36};
}

void PlaylistListView::mousePressEvent(QMouseEvent* event) {
    // A right press never reaches QListView, so it cannot change the selection.
    if (event->button() == Qt::RightButton) {
        event->accept();  // the context menu follows; the selection stays as it was
        return;
    }
    QListView::mousePressEvent(event);
}

void PlaylistListView::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    QModelIndex current = currentIndex();
    // With no current row the keys start from row 0.
    if (!current.isValid() && model() && model()->rowCount() > 0) current = model()->index(0, 0);
    const GroupMove move = groupMove(event);
    // Up and down move only the current row, with NoUpdate, leaving the selection as it is.
    if (move == GroupMove::up || move == GroupMove::down) {
        const QModelIndex to = current.sibling(current.row() + (move == GroupMove::up ? -1 : 1), 0);
        if (to.isValid()) {
            selectionModel()->setCurrentIndex(to, QItemSelectionModel::NoUpdate);
            scrollTo(to);
        }
        return;
    }
    if (plainReturn(event) && current.isValid()) {
        // Return selects the current row alone, and only while the focus ring shows.
        if (ringShows(this)) selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
        return;
    }
    // Shift+F10 or the Menu key opens the same context menu as a right click, at the centre of the
    // current row in viewport coordinates, which the menu handler maps to global.
    if (((event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) || (event->key() == Qt::Key_Menu && !mods)) &&
        current.isValid()) {
        scrollTo(current);
        emit customContextMenuRequested(visualRect(current).center());
        return;
    }
    // Every other key is ignored rather than handed to QListView, so it goes on to the parent
    // widgets.
    event->ignore();
}

SidebarView::SidebarView(const ViewContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(QStringLiteral("Sidebar"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("playlistsHeader"));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(14, 10, 6, 4);
    h->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Playlists"), header);
    title->setObjectName(QStringLiteral("playlistsTitle"));
    QFont tf = title->font();
    tf.setPixelSize(11);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, theme::secondaryText());
    title->setPalette(tp);
    plus_ = new QToolButton(header);
    plus_->setObjectName(QStringLiteral("newPlaylistButton"));
    plus_->setIcon(symbols::icon("plus", 14, theme::secondaryText()));
    plus_->setAutoRaise(true);
    plus_->setFocusPolicy(Qt::TabFocus);
    plus_->setToolTip(QStringLiteral("New Playlist"));
    plus_->setAccessibleName(QStringLiteral("New Playlist"));
    h->addWidget(title, 0, Qt::AlignBottom);
    h->addStretch(1);
    h->addWidget(plus_);
    v->addWidget(header);

    // The model loads the library at construction.
    model_ = new PlaylistListModel(context.state, this);
    list_ = new PlaylistListView(this);
    list_->setObjectName(QStringLiteral("playlistList"));
    list_->setAccessibleName(QStringLiteral("Playlists"));
    list_->setModel(model_);
    list_->setItemDelegate(new PlaylistRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Internal moves with MoveAction as default, the only action dropMimeData accepts.
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setDropIndicatorShown(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A Tab stop; the show keys (arrows, digits, Space) still run the show while it has the keyboard.
    list_->setFocusPolicy(Qt::TabFocus);
    exposeAsRowList(list_);
    list_->setMouseTracking(true);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->addWidget(list_, 1);

    footer_ = new OutputsFooter(context, this);
    v->addWidget(footer_);

    // The plus button only records a create request and notifies; the editor presenter opens it.
    connect(plus_, &QToolButton::clicked, this, [this] {
        context_.state.playlistEditor = PlaylistEditorTarget::create({});
        context_.state.notify(Aspect::playlistEditor);
    });
    // User edits reach selectionEdited; refresh blocks these signals while it sets the selection
    // itself.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarView::selectionEdited);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex i = list_->indexAt(at);
        if (!i.isValid()) return;
        const SidebarItem item = model_->item(i.row());
        if (item.kind != SidebarItem::Kind::playlist) return;  // "All Playlists" has no menu
        openPlaylistMenu(item.playlistId, list_->viewport()->mapToGlobal(at));
    });

    editors_ = new PlaylistEditorPresenter(context.state, context.stateSignals, context.dialogs, this,
                                           [this](const PlaylistEditorTarget& t) -> std::optional<QRect> {
                                               if (t.kind == PlaylistEditorTarget::Kind::edit) return rowAnchor(t.playlistId);
                                               return QRect(plus_->mapToGlobal(QPoint(0, 0)), plus_->size());
                                           });
    gate_ = new RefreshGate(this, [this] { refresh(); });
    // Groups and media change the rows, sidebarSelection the selection, and a project change may
    // change both.
    gate_->watch(context.stateSignals, {Aspect::groups, Aspect::media, Aspect::sidebarSelection, Aspect::project});
    refresh();
}

SidebarView::~SidebarView() = default;

void SidebarView::refresh() {
    std::optional<SidebarItem> current;
    // The current item is kept by identity, since a model reset clears the current index.
    if (const QModelIndex c = list_->currentIndex(); c.isValid()) current = model_->item(c.row());
    {
        // Blocked so nothing the reset does to the selection model reaches selectionEdited.
        const QSignalBlocker block(list_->selectionModel());
        model_->reload();
    }
    applySelection();
    // A playlist chosen elsewhere (a new one, a command, a remote): the current row goes to it, so that the
    // keyboard coming into the list lands on the playlist the board shows.
    if (const auto& chosen = context_.state.selection(); chosen != shownSelection_) {
        shownSelection_ = chosen;
        QItemSelectionModel* sm = list_->selectionModel();
        int first = -1;
        for (const QModelIndex& i : sm->selectedIndexes())
            if (first < 0 || i.row() < first) first = i.row();
        // The current row moves only when it is not already selected; the early return skips the
        // restore below.
        if (first >= 0 && !sm->isSelected(list_->currentIndex())) {
            sm->setCurrentIndex(model_->index(first), QItemSelectionModel::NoUpdate);
            list_->scrollTo(model_->index(first));
            return;
        }
    }
    // A change of the rows resets the model and with it the current row, where a Shift-click extends from: it
    // goes back to the row it was on (or the first selected one), not to "All Playlists".
    if (list_->currentIndex().isValid()) return;
    int row = -1;
    // A remembered playlist that no longer has a row gives -1 and falls back to the first selected
    // row.
    if (current) row = current->kind == SidebarItem::Kind::allPlaylists ? 0 : model_->rowOf(current->playlistId);
    if (row < 0) {
        const auto selected = list_->selectionModel()->selectedIndexes();
        if (!selected.isEmpty()) row = selected.front().row();
    }
    if (row < 0) return;
    const QSignalBlocker block(list_->selectionModel());
    list_->selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
}

void SidebarView::applySelection() {
    // Each selected item maps to its row; items whose playlist is gone are skipped, and
    // ClearAndSelect replaces the whole selection.
    QItemSelectionModel* sm = list_->selectionModel();
    QItemSelection want;
    for (const SidebarItem& item : context_.state.selection()) {
        const int row = item.kind == SidebarItem::Kind::allPlaylists ? 0 : model_->rowOf(item.playlistId);
        if (row < 0) continue;
        const QModelIndex i = model_->index(row);
        want.select(i, i);
    }
    {
        const QSignalBlocker block(sm);
        sm->select(want, QItemSelectionModel::ClearAndSelect);
    }
    // With selectionChanged blocked the view is not told to repaint, so the viewport is updated by
    // hand.
    list_->viewport()->update();
}

void SidebarView::selectionEdited() {
    std::set<SidebarItem> selection;
    // All row indexes map through item, so any out-of-range row counts as "All Playlists".
    for (const QModelIndex& i : list_->selectionModel()->selectedIndexes()) selection.insert(model_->item(i.row()));
    // Recorded before writing, so the refresh that follows sees no change from elsewhere and
    // leaves the current row alone.
    shownSelection_ = selection;
    if (selection != context_.state.selection()) context_.state.setSelection(std::move(selection));
}

QMenu* SidebarView::openPlaylistMenu(const std::string& playlistId, QPoint at) {
    // Only one playlist menu is open at a time.
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("playlistMenu"));
    // The menu deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    AppState& state = context_.state;
    const std::vector<MenuEntry> entries = sidebar_rules::playlistMenu(state.selectedPlaylistIds(), playlistId);
    // Each entry gets a letter that picks it in the open menu, as the card menu's do.
    std::vector<QString> titles;
    for (const MenuEntry& e : entries) titles.push_back(e.title);
    titles = commands::withMnemonics(titles);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        if (e.dividerBefore) menu->addSeparator();
        QAction* a = menu->addAction(titles[i]);
        // Destructive entries are marked with a dynamic property on their action.
        if (e.destructive) a->setProperty("destructive", true);
        const Command command = e.command;
        // The action keeps the command and the clicked id; perform works out its targets when
        // triggered.
        connect(a, &QAction::triggered, this, [this, command, playlistId] { perform(context_.state, command, playlistId); });
    }
    menu_ = menu;
    // A null point skips the popup, and the menu is returned unshown.
    if (!at.isNull()) menu->popup(at);
    return menu;
}

std::optional<QRect> SidebarView::rowAnchor(const std::string& playlistId) const {
    const int row = model_->rowOf(playlistId);
    if (row < 0) return std::nullopt;
    // visualRect is in viewport coordinates, so the mapping to global goes through the viewport.
    const QRect r = list_->visualRect(model_->index(row));
    return QRect(list_->viewport()->mapToGlobal(r.topLeft()), r.size());
}

}  // namespace ombry::ui
