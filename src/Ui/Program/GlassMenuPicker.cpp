/*
 * A rounded toolbar button whose text is the binding's current selection, with a chevron after it,
 * that drops down a menu of the binding's options with the selected one checked. Picking an entry
 * passes its text to the binding's select and then refreshes the button text from the binding. The
 * menu is rebuilt just before each showing, so its options and check mark follow the binding. An
 * optional extra entry below a separator runs a callback once the menu has closed.
 */
#include "Ui/Program/GlassMenuPicker.hpp"

#include <QActionGroup>
#include <QMenu>

#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

// One entry per option, in order, each checked when it equals the selection; if the selection is
// not among the options, nothing is checked.
std::vector<PickerEntry> pickerEntries(const QStringList& options, const QString& selection) {
    std::vector<PickerEntry> out;
    for (const QString& o : options) out.push_back({o, o == selection});
    return out;
}

GlassMenuPicker::GlassMenuPicker(Binding binding, const QString& help, std::optional<QString> customLabel,
                                 std::function<void()> onCustom, QWidget* parent)
    : QToolButton(parent), binding_(std::move(binding)), customLabel_(std::move(customLabel)),
      onCustom_(std::move(onCustom)) {
    setToolTip(help);
    setAccessibleName(help);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(30);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The chevron follows the text.
    setLayoutDirection(Qt::RightToLeft);
    setIcon(symbols::icon("chevron.up.chevron.down", 12, theme::secondaryText()));
    setIconSize(QSize(12, 12));
    setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(255,255,255,0.08); border: 1px solid rgba(255,255,255,0.14);"
        " border-radius: 15px; padding: 0 12px; color: #ebebf0; font-size: 12px; }"
        "QToolButton:hover { background: rgba(255,255,255,0.13); }"
        "QToolButton:pressed { background: rgba(255,255,255,0.18); }"
        "QToolButton::menu-indicator { image: none; width: 0; }"));
    menu_ = new QMenu(this);
    menu_->setTitle(help);
    // The button is right-to-left to put the chevron after the text; the menu resets this so its
    // items read left to right.
    menu_->setLayoutDirection(Qt::LeftToRight);
    menu_->setObjectName(QStringLiteral("pickerMenu"));
    setMenu(menu_);
    // Options may change after construction, so the entries are rebuilt from the binding each time
    // the menu is about to open.
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    rebuildMenu();
    refresh();
}

void GlassMenuPicker::refresh() {
    const QString shown = binding_.selection();
    // setText is skipped when the text already matches, so an unchanged selection causes no
    // relayout.
    if (text() != shown) setText(shown);
}

void GlassMenuPicker::rebuildMenu() {
    menu_->clear();
    auto* group = new QActionGroup(menu_);
    group->setExclusive(true);
    for (const PickerEntry& e : pickerEntries(binding_.options(), binding_.selection())) {
        QAction* a = menu_->addAction(e.text);
        a->setCheckable(true);
        a->setChecked(e.checked);
        group->addAction(a);
        // Each action's lambda keeps its own copy of the option text to pass to select.
        const QString value = e.text;
        connect(a, &QAction::triggered, this, [this, value] {
            binding_.select(value);
            refresh();
        });
    }
    // The custom entry appears only when both its label and its callback were given.
    if (customLabel_ && onCustom_) {
        menu_->addSeparator();
        QAction* custom = menu_->addAction(*customLabel_);
        custom->setObjectName(QStringLiteral("customEntry"));
        // Queued: the tip opens once the menu has closed, so the menu's own close does not close it.
        connect(custom, &QAction::triggered, this, [this] { QMetaObject::invokeMethod(this, onCustom_, Qt::QueuedConnection); });
    }
}

}  // namespace ombry::ui
