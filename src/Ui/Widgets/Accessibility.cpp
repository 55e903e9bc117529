#include "Ui/Widgets/Accessibility.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QComboBox>
#include <QAccessible>
#include <QAction>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QWidget>
#include <QPointer>
#include <QWindow>

#include <cmath>
#include <unordered_map>
#include <vector>

#include "Ui/Widgets/Popover.hpp"

namespace ombry::ui {

namespace {

constexpr const char* windowRoleProperty = "ombryAccessibleWindow";
constexpr const char* alertRoleProperty = "ombryAccessibleAlert";
constexpr const char* choiceRoleProperty = "ombryAccessibleChoice";
constexpr const char* rowListProperty = "ombryAccessibleRows";

// A row of a list of rows. It has the keyboard only while its list has it and the row is the list's current
// one: the toolkit's own row says it has it whenever it is current, wherever the keyboard is.
class ListRow final : public QAccessibleInterface {
public:
    ListRow(QAbstractItemView* view, int row) : view_(view), row_(row) {}
    bool isValid() const override { return view_ && view_->model() && index().isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) {
            const QString name = index().data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? index().data(Qt::DisplayRole).toString() : name;
        }
        if (t == QAccessible::Description) return index().data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = view_->visualRect(index());
        return {view_->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) return s;
        s.selectable = true;
        s.focusable = true;
        s.selected = view_->selectionModel() && view_->selectionModel()->isSelected(index());
        s.focused = view_->hasFocus() && view_->currentIndex() == index();
        s.active = s.focused;
        if (!view_->isVisible() || !view_->viewport()->rect().intersects(view_->visualRect(index()))) s.invisible = true;
        s.disabled = !(index().flags() & Qt::ItemIsEnabled);
        return s;
    }

private:
    QModelIndex index() const { return view_->model()->index(row_, 0, view_->rootIndex()); }
    QPointer<QAbstractItemView> view_;
    int row_;
};

// A list whose children are its rows, each a ListRow.
class RowList final : public QAccessibleWidget {
public:
    explicit RowList(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~RowList() override {
        for (QAccessible::Id id : rows_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        while (int(rows_.size()) <= index)
            rows_.push_back(QAccessible::registerAccessibleInterface(new ListRow(view(), int(rows_.size()))));
        return QAccessible::accessibleInterface(rows_[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (QAccessible::accessibleInterface(rows_[i]) == child) return int(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return view()->hasFocus() && view()->currentIndex().isValid() ? child(view()->currentIndex().row()) : nullptr;
    }

private:
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
    mutable std::vector<QAccessible::Id> rows_;
};

// A checkable button that is one choice of several: a radio button or a page tab, checked when chosen,
// pressed by its action.
class ChoiceButton final : public QAccessibleWidget {
public:
    ChoiceButton(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        s.selected = button()->isChecked() && role() == QAccessible::PageTab;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty()) return button()->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction()) button()->click();
        else QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A widget whose focus proxy is another: a scroll area's viewport (the area) or a dialog's button row (a
// button). The toolkit's own says it has the keyboard whenever its proxy has it, so two objects would say
// "focused"; this says so only while it is itself the focus widget.
class OwnFocus final : public QAccessibleWidget {
public:
    OwnFocus(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = QApplication::focusWidget() == widget();
        return s;
    }
};

// The application's root: its windows as Qt lists them, and the popovers open over them.
class ApplicationAccessible final : public QAccessibleInterface {
public:
    bool isValid() const override { return qApp != nullptr; }
    QObject* object() const override { return qApp; }
    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* focusChild() const override {
        QWindow* w = QGuiApplication::focusWindow();
        return w ? w->accessibleRoot() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    QAccessibleInterface* child(int index) const override {
        const QObjectList all = windows();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all.at(index)) : nullptr;
    }
    int childCount() const override { return int(windows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(windows().indexOf(child->object())) : -1;
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: return QGuiApplication::applicationName();
            case QAccessible::Description: return QGuiApplication::applicationDisplayName();
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }

private:
    static QObjectList windows() {
        QObjectList out;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            // A closed window (the settings, the properties) is no window a person can reach.
            if (w->type() == Qt::Desktop || w->type() == Qt::ToolTip || !w->isVisible()) continue;
            QAccessibleInterface* root = w->accessibleRoot();
            if (!root || !root->object()) continue;
            // Menus are the menu bar's; a popover is a window of its own while it is open.
            if (w->type() == Qt::Popup && !(w->isVisible() && qobject_cast<Popover*>(root->object()))) continue;
            out.append(root->object());
        }
        return out;
    }
};

std::unordered_map<const QObject*, SpokenValue>& spokenValues() {
    static std::unordered_map<const QObject*, SpokenValue> values;
    return values;
}

// A slider that gives its value in its own unit, and in words.
class SpokenSlider final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    SpokenSlider(QAbstractSlider* slider, const SpokenValue& value)
        : QAccessibleWidget(slider, QAccessible::Slider), value_(value) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return value_.text(unit(slider()->value()));
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return unit(slider()->value()); }
    void setCurrentValue(const QVariant& value) override {
        const double step = value_.perStep();
        if (step > 0) slider()->setValue(int(std::lround(value.toDouble() / step)));
    }
    QVariant maximumValue() const override { return unit(slider()->maximum()); }
    QVariant minimumValue() const override { return unit(slider()->minimum()); }
    QVariant minimumStepSize() const override { return unit(slider()->singleStep()) - unit(0); }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
    double unit(int raw) const { return raw * value_.perStep(); }
    SpokenValue value_;
};

// A drop-down named by its label, its choice as its value. Qt's own names it by the choice on Linux
// ("1920x1080"), leaving the label to a relation that not every screen reader reads.
class LabelledComboBox final : public QAccessibleWidget {
public:
    explicit LabelledComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("activated(int)"));
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return box()->accessibleName();
        if (t == QAccessible::Value) return box()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The list of choices, as Qt's own drop-down has it.
    int childCount() const override { return box()->view() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && box()->view() ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && box()->view() && child->object() == box()->view() ? 0 : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view() && box()->view()->isVisible();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) return QAccessibleWidget::doAction(action);
        if (box()->view() && box()->view()->isVisible()) box()->hidePopup();
        else box()->showPopup();
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (object == qApp) return new ApplicationAccessible;
    if (auto it = spokenValues().find(object); it != spokenValues().end())
        return new SpokenSlider(static_cast<QAbstractSlider*>(object), it->second);
    auto* w = qobject_cast<QWidget*>(object);
    if (auto* area = w ? qobject_cast<QAbstractScrollArea*>(w->parentWidget()) : nullptr; area && area->viewport() == w)
        return new OwnFocus(w, QAccessible::Client);
    if (qobject_cast<QDialogButtonBox*>(w)) return new OwnFocus(w, QAccessible::Grouping);
    if (auto* box = qobject_cast<QComboBox*>(w); box && !box->isEditable() && !box->accessibleName().isEmpty())
        return new LabelledComboBox(box);
    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && w->property(rowListProperty).toBool())
        return new RowList(view);
    if (w && w->property(alertRoleProperty).toBool()) return new QAccessibleWidget(w, QAccessible::AlertMessage);
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && w->property(choiceRoleProperty).isValid())
        return new ChoiceButton(b, QAccessible::Role(w->property(choiceRoleProperty).toInt()));
    if (!w || !w->isWindow()) return nullptr;
    if (qobject_cast<Popover*>(w)) return new QAccessibleWidget(w, QAccessible::Dialog);
    if (w->property(windowRoleProperty).toBool()) return new QAccessibleWidget(w, QAccessible::Window);
    return nullptr;
}

}  // namespace

void installAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

void exposeAsWindow(QWidget* window) { window->setProperty(windowRoleProperty, true); }

void exposeAsAlert(QWidget* widget) { widget->setProperty(alertRoleProperty, true); }

void exposeAsChoice(QAbstractButton* button, bool pageTab) {
    button->setProperty(choiceRoleProperty, int(pageTab ? QAccessible::PageTab : QAccessible::RadioButton));
    // Its construction has made and cached the toolkit's check box: it is dropped, and the factory makes this.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button); made && !dynamic_cast<ChoiceButton*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void exposeAsRowList(QAbstractItemView* view) {
    view->setProperty(rowListProperty, true);
    // The toolkit's own list, made and cached while the view was built, is dropped; the factory makes this.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(view); made && !dynamic_cast<RowList*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void announceAlert(QWidget* widget) {
    // Qt's AT-SPI bridge drops QAccessible::Alert; an alert object becoming shown is what a screen reader
    // announces, and what it hears when the widget is first shown. A banner already shown says so again.
    if (!QAccessible::isActive() || !widget->isVisible()) return;
    QAccessibleEvent event(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

void speakValue(QAbstractSlider* slider, SpokenValue value) {
    spokenValues()[slider] = std::move(value);
    QObject::connect(slider, &QObject::destroyed, [slider] { spokenValues().erase(slider); });
    // The slider's construction (its range, its name) has made and cached the toolkit's own interface, with
    // the raw position as its value: it is dropped, and the factory makes this one.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(slider); made && !dynamic_cast<SpokenSlider*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void closeOnEscape(QWidget* window) {
    auto* close = new QAction(window);
    close->setObjectName(QStringLiteral("closeWindow"));
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    close->setShortcutContext(Qt::WindowShortcut);
    window->addAction(close);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
}

}  // namespace ombry::ui
