#pragma once
// The "Properties" window: the file facts of the selected clip and its per-clip overrides (transition, layer,
// end action, scaling, trim), applied as they are chosen. It follows the primary selection.
#include <QScrollArea>

#include <string>
#include <tuple>
#include <vector>

#include "Ui/Program/ViewContext.hpp"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ombry::ui {

class ElidedLabel;

class PropertiesWindowView final : public QScrollArea {
public:
    static constexpr const char* windowId = "properties";
    PropertiesWindowView(AppState& state, StateSignals& stateSignals, QWidget* parent = nullptr);

    QComboBox* transitionPicker() const { return transition_; }
    QComboBox* layerPicker() const { return layer_; }
    QComboBox* endActionPicker() const { return endAction_; }
    QComboBox* scalingPicker() const { return scaling_; }
    QLineEdit* trimIn() const { return trimIn_; }
    QLineEdit* trimOut() const { return trimOut_; }
    // The facts box's rows as shown: label and value.
    std::vector<std::pair<QString, QString>> factRows() const;
    // Sized by its content: 340 wide, 320 to 560 high.
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct PropertyRow;
    void refresh();
    const MediaItem* item() const;
    QWidget* propertyRow(const QString& label, QWidget* control, QVBoxLayout* into);
    void commitTrim(bool in);
    // Forgets what was typed into the field: it shows the stored trim again.
    void dropTrim(bool in);
    // Stores a typed trim on the clip it was typed for (which may no longer be the selected one).
    void storeTrim(const std::string& clipId, bool in, const QString& text);
    // Scrolls the control with the window's keyboard into view.
    void showFocusedField();
    // Takes the height of what it shows, whole on its screen; when `opening`, near the main window and
    // beside its program column.
    void fitToContent(bool opening);
    // What decides the window's rows: the clip, its number of facts, offline, layer and scaling, trim.
    using Rows = std::tuple<std::string, std::size_t, bool, bool, bool>;
    Rows shownRows(const MediaItem* m) const;

    AppState& state_;
    QLabel* empty_ = nullptr;
    QWidget* clip_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QLabel* detail_ = nullptr;
    QWidget* offline_ = nullptr;
    QLabel* path_ = nullptr;
    QPushButton* relink_ = nullptr;
    QFrame* factsBox_ = nullptr;
    QVBoxLayout* factsLayout_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> factLabels_;
    QComboBox* transition_ = nullptr;
    QComboBox* layer_ = nullptr;
    QComboBox* endAction_ = nullptr;
    QComboBox* scaling_ = nullptr;
    QWidget* layerRow_ = nullptr;
    QWidget* scalingRow_ = nullptr;
    QWidget* trim_ = nullptr;
    QLineEdit* trimIn_ = nullptr;
    std::string trimClipId_;  // the clip whose trim the fields show and were typed for
    Rows shownRows_;
    QLineEdit* trimOut_ = nullptr;
};

// Registers the single "Properties" window with the registry (made on first use), a tool window of `owner`
// (kept above it) when one is given.
void definePropertiesWindow(WindowRegistry& windows, AppState& state, StateSignals& stateSignals,
                            QWidget* owner = nullptr);
// The card menu's "Properties": makes the clip the primary selection and opens the window.
void openProperties(WindowRegistry& windows, AppState& state, const std::string& clipId);

}  // namespace ombry::ui
