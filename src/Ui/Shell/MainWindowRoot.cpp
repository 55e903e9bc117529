/*
 * Builds the main window's toolbar and the widgets on it. MainWindowRoot adds a fixed QToolBar to
 * the window, then places these in order: the project menu button, the search field, Add Media, an
 * expanding spacer, the two connection pills, the resolution and frame-rate pickers and the output
 * pill. Each item reads AppState through the shared ViewContext and re-reads it through its own
 * RefreshGate when its aspects change, and each edit goes straight back to AppState. The search
 * field also filters the application's events, so that Escape, Return or a click elsewhere in the
 * same window hands the keyboard back.
 */
#include "Ui/Shell/MainWindowRoot.hpp"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

#include "Ui/Board/BoardRules.hpp"
#include "Ui/Bridge/DesktopSeams.hpp"
#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Bridge/WindowRegistry.hpp"
#include "Ui/Program/ConnectionPills.hpp"
#include "Ui/Program/GlassMenuPicker.hpp"
#include "Ui/Program/StageFormatTips.hpp"
#include "Ui/Settings/SettingsView.hpp"
#include "Ui/Shell/MainWindowController.hpp"
#include "Ui/Shell/OmbryCommands.hpp"
#include "Ui/Shell/ShowKeys.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Shell/ToolbarRules.hpp"
#include "Ui/Widgets/Symbols.hpp"

#include <algorithm>
#include <cmath>

namespace ombry::ui {

using commands::Command;

ProjectMenuItem::ProjectMenuItem(ViewContext& context, OmbryCommands& commands, QWidget* parent)
    : QToolButton(parent), context_(context), commands_(commands) {
    setObjectName(QStringLiteral("projectMenu"));
    setToolTip(QStringLiteral("Project"));
    // Reached by Tab only, so a click on the name does not pull the keyboard away from the show
    // keys.
    setFocusPolicy(Qt::TabFocus);
    // A click opens the project menu at once, with no separate arrow part.
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFont(toolbar::projectLabelFont());
    setFixedHeight(30);
    // The hidden menu indicator leaves only the name; the 18px padding on each side is the 36 that
    // refresh() adds to the width.
    setStyleSheet(QStringLiteral("QToolButton { color: #808080; border: none; background: transparent; padding: 0 18px; }"
                                 "QToolButton:hover { color: #a0a0a0; }"
                                 "QToolButton::menu-indicator { image: none; width: 0; }"));
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("projectMenuItems"));
    menu_->addAction(commands.action(Command::newProject));
    menu_->addAction(commands.action(Command::openProject));
    recent_ = menu_->addMenu(QStringLiteral("Open Recent"));
    recent_->setObjectName(QStringLiteral("projectRecentMenu"));
    menu_->addSeparator();
    menu_->addAction(commands.action(Command::saveProjectAs));
    QAction* show = menu_->addAction(QStringLiteral("Show in File Manager"));
    show->setObjectName(QStringLiteral("showProjectFile"));
    // Does nothing when no project file is open or when no reveal service was given.
    connect(show, &QAction::triggered, this, [this] {
        const auto& url = context_.state.projects().currentProjectURL();
        if (url && context_.reveal) context_.reveal->reveal({*url});
    });
    menu_->addSeparator();
    QAction* storage = menu_->addAction(QStringLiteral("Media Storage…"));
    storage->setObjectName(QStringLiteral("mediaStorage"));
    connect(storage, &QAction::triggered, this, [this] {
        openSettings(context_.windows, context_.state, SettingsSection::media);
    });
    setMenu(menu_);
    // The gate is a child of the button and goes with it; the first refresh() below sets the name
    // and width now, and the gate covers later project changes.
    auto* gate = new RefreshGate(this, [this] { refresh(); });
    gate->watch(context.stateSignals, {Aspect::project});
    refresh();
}

void ProjectMenuItem::refresh() {
    const int width = context_.state.projectNameWidth();
    const QString name = QString::fromStdString(context_.state.library.projectName());
    // The name is cut in the middle to fit the width the window grants (projectNameWidth).
    const QString shown = toolbar::middleTruncated(name, width);
    setText(shown);
    setAccessibleName(QStringLiteral("Project: ") + name);
    // As wide as the name shown (at most the width given) with its insets, so the search follows it.
    const int textWidth = int(std::ceil(QFontMetricsF(toolbar::projectLabelFont()).horizontalAdvance(shown)));
    // With a 200 limit, a name 150 wide gives a button 186 wide, and a name cut to 200 gives 236;
    // the search field next to it moves with it.
    setFixedWidth(std::min(textWidth, width) + 36);
    // The Open Recent submenu is rebuilt on each project change.
    fillRecent();
}

void ProjectMenuItem::fillRecent() {
    // fillRecentProjects clears the submenu, adds one action per recent item that opens its path,
    // and disables the submenu when the list is empty.
    fillRecentProjects(*recent_, commands::recentItems(context_.state.projects().recentsStore()), context_.state, this);
}

AddMediaItem::AddMediaItem(ViewContext& context, QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("addMedia"));
    setText(QStringLiteral("Add Media"));
    setAccessibleName(QStringLiteral("Add Media"));
    setIcon(symbols::icon("plus", 14, QColor(235, 235, 240)));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(30);
    setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(255,255,255,0.08); border: 1px solid rgba(255,255,255,0.14);"
        " border-radius: 15px; padding: 0 12px; color: #ebebf0; font-size: 12px; }"
        "QToolButton:hover { background: rgba(255,255,255,0.13); }"
        "QToolButton:pressed { background: rgba(255,255,255,0.18); }"));
    AppState& state = context.state;
    // Only the AppState reference is captured, so the state must outlive the button.
    connect(this, &QToolButton::clicked, this, [&state] { state.promptAddMedia(); });
}

SearchMediaField::SearchMediaField(ViewContext& context, QWidget* parent) : QFrame(parent), state_(context.state) {
    setObjectName(QStringLiteral("searchMedia"));
    // Between 90 and 185 wide, so the field gives up width before the other toolbar items do.
    setMinimumWidth(90);
    setMaximumWidth(185);
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("#searchMedia { background: rgba(255,255,255,0.08); border: 1px solid rgba(255,255,255,0.14);"
                                 " border-radius: 15px; }"
                                 // The text in the palette's colour: a colour here would also set the placeholder's.
                                 "#searchMedia QLineEdit { background: transparent; border: none; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(5);
    auto* glass = new QLabel(this);
    glass->setPixmap(symbols::pixmap("magnifyingglass", 14, theme::secondaryText()));
    row->addWidget(glass);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("searchField"));
    field_->setPlaceholderText(QStringLiteral("Search media"));
    // The placeholder reads at 4.5:1 on the field's own lighter fill, not only on the window.
    QPalette placeholder = field_->palette();
    // The colour is picked against 8% white laid over the window background, which is the field's
    // own fill.
    placeholder.setColor(QPalette::PlaceholderText,
                         board_rules::quietTextOn(board_rules::over(QColor::fromRgbF(1, 1, 1, 0.08f), theme::windowBackground())));
    field_->setPalette(placeholder);
    field_->setAccessibleName(QStringLiteral("Search media"));
    field_->setFrame(false);
    // Only a click types into it: the window's first focus must not land here, where the show keys stop.
    field_->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(field_, 1);
    // textEdited fires only on user edits and not on setText, so refresh() writing the state's
    // text back does not echo into setSearchText.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setSearchText(text.toStdString()); });
    field_->installEventFilter(this);
    // The field's own filter catches its keys; the application-wide filter sees mouse presses on
    // every widget.
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Records the previous holder only when the keyboard arrives from another widget of this
        // window; the QPointer empties itself if that widget is destroyed.
        if (now == field_ && old && old != field_ && old->window() == window()) before_ = old;
    });
    auto* gate = new RefreshGate(this, [this] { refresh(); });
    gate->watch(context.stateSignals, {Aspect::search});
    refresh();
}

bool SearchMediaField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            // The text and the state are cleared only when there is text, so Escape on an empty
            // field only hands the focus back.
            if (!field_->text().isEmpty()) {
                field_->clear();
                state_.setSearchText("");
            }
            giveFocusBack();
            // Consumed, so the line edit never handles Escape itself.
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            giveFocusBack();
            return true;
        }
    }
    // A press anywhere else in the window: the focus has already moved to a widget that takes click focus;
    // when the field still holds it, the press was on something that takes none.
    if (event->type() == QEvent::MouseButtonPress && field_->hasFocus() && watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        if (target != field_ && !isAncestorOf(target) && target->window() == window()) giveFocusBack();
    }
    // Mouse presses are never consumed: the click still reaches its target.
    return QFrame::eventFilter(watched, event);
}

void SearchMediaField::giveFocusBack() {
    // Does nothing unless the field holds the keyboard.
    if (!field_->hasFocus()) return;
    QWidget* to = before_;
    // A Tab stop had the keyboard before: it has it again, with its ring. Else the board takes it, unseen,
    // where Return presses nothing.
    if (to && to->isVisible() && to->isEnabled() && !isTextInput(to) && (to->focusPolicy() & Qt::TabFocus)) {
        to->setFocus(Qt::OtherFocusReason);
        return;
    }
    auto* main = qobject_cast<MainWindowController*>(window());
    (main ? main->board() : window())->setFocus(Qt::ActiveWindowFocusReason);
}


void SearchMediaField::refresh() {
    const QString text = QString::fromStdString(state_.searchText());
    // Compared first, because setText moves the cursor to the end and would disturb typing when
    // the state only echoes the same text.
    if (field_->text() != text) field_->setText(text);
}

StageFormatItem::StageFormatItem(Kind kind, ViewContext& context, QWidget* parent)
    : QWidget(parent), kind_(kind), context_(context) {
    const bool res = kind == Kind::resolution;
    setObjectName(res ? QStringLiteral("resolutionItem") : QStringLiteral("frameRateItem"));
    AppState& s = context.state;
    GlassMenuPicker::Binding binding;
    if (res) {
        // The picker reads the current value, lists the options and writes a choice through these
        // lambdas, all against the same AppState.
        binding.selection = [&s] { return QString::fromStdString(s.resolution()); };
        binding.select = [&s](const QString& v) { s.setResolution(v.toStdString()); };
        binding.options = [&s] {
            QStringList out;
            for (const auto& o : s.listedResolutions()) out << QString::fromStdString(o);
            return out;
        };
    } else {
        binding.selection = [&s] { return QString::fromStdString(s.frameRate()); };
        binding.select = [&s](const QString& v) { s.setFrameRate(v.toStdString()); };
        binding.options = [&s] {
            QStringList out;
            for (const auto& o : s.listedFrameRates()) out << QString::fromStdString(o);
            return out;
        };
    }
    picker_ = new GlassMenuPicker(std::move(binding), res ? QStringLiteral("Output resolution") : QStringLiteral("Frame rate"),
                                  QStringLiteral("Custom…"), [this] { showCustom(); }, this);
    picker_->setObjectName(res ? QStringLiteral("resolutionPicker") : QStringLiteral("frameRatePicker"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picker_);
    auto* gate = new RefreshGate(this, [this] { refresh(); });
    // Re-reads the picker when program or settings state changes.
    gate->watch(context.stateSignals, {Aspect::program, Aspect::settings});
}

void StageFormatItem::refresh() { picker_->refresh(); }

void StageFormatItem::showCustom() {
    // Only one tip at a time: tip_ empties itself once the closed tip is deleted, after which a
    // new one can open.
    if (tip_) return;
    Popover* tip = nullptr;
    if (kind_ == Kind::frameRate)
        tip = new CustomFrameRateTipView(context_, this);
    else
        tip = new CustomResolutionTipView(context_, this);
    tip_ = tip;
    // The tip goes when it closes; it remembers the format in force as it does.
    connect(tip, &Popover::closed, tip, &QObject::deleteLater);
    // Anchored to the picker's rectangle in global coordinates.
    tip->showAt(QRect(picker_->mapToGlobal(QPoint(0, 0)), picker_->size()));
}

MainWindowRoot::MainWindowRoot(ViewContext& context, QMainWindow& window, OmbryCommands& commands)
    : QObject(&window), context_(context) {
    toolbar_ = new QToolBar(QStringLiteral("Toolbar"), &window);
    toolbar_->setObjectName(QStringLiteral("mainToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    // Together with the blocked context menu, this leaves no way to hide the toolbar.
    toolbar_->toggleViewAction()->setEnabled(false);
    toolbar_->setStyleSheet(QStringLiteral("QToolBar { border: none; border-bottom: 1px solid rgba(255,255,255,0.12);"
                                           " padding: 6px 10px; }"));
    toolbar_->layout()->setSpacing(8);
    window.addToolBar(Qt::TopToolBarArea, toolbar_);

    project_ = new ProjectMenuItem(context, commands, toolbar_);
    toolbar_->addWidget(project_);
    search_ = new SearchMediaField(context, toolbar_);
    toolbar_->addWidget(search_);
    addMedia_ = new AddMediaItem(context, toolbar_);
    toolbar_->addWidget(addMedia_);
    auto* spacer = new QWidget(toolbar_);
    // Expands to push every item after it to the right edge.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    // The QAction that addWidget returns is kept because a toolbar widget's visibility is set
    // through its action.
    companionEntry_ = toolbar_->addWidget(new CompanionPill(context, toolbar_));
    remoteEntry_ = toolbar_->addWidget(new RemotePill(context, toolbar_));
    resolution_ = new StageFormatItem(StageFormatItem::Kind::resolution, context, toolbar_);
    toolbar_->addWidget(resolution_);
    frameRate_ = new StageFormatItem(StageFormatItem::Kind::frameRate, context, toolbar_);
    toolbar_->addWidget(frameRate_);
    output_ = new OutputStatusPill(context, toolbar_);
    toolbar_->addWidget(output_);

    // Watches only the client counts, which decide whether the pills show.
    auto* gate = new RefreshGate(toolbar_, [this] { refresh(); });
    gate->watch(context.stateSignals, {Aspect::counts});
    refresh();
}

void MainWindowRoot::refresh() {
    companionEntry_->setVisible(context_.state.companionClientCount() >= 1);
    remoteEntry_->setVisible(context_.state.remoteClientCount() >= 1);
}

}  // namespace ombry::ui
