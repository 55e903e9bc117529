#pragma once
#include <QFrame>

class QLabel;

namespace ombry::ui {

// A floating panel anchored below (or, without room, above) a rectangle in global coordinates and kept on
// its screen. Escape or a click outside closes it (Qt::Popup); `closed` follows every close. It opens with
// the keyboard on its first field or control, and Tab moves within it.
class Popover : public QFrame {
    Q_OBJECT
public:
    explicit Popover(QWidget* parent = nullptr);
    void showAt(const QRect& globalAnchor);
    // To the right of the anchor (its trailing edge), vertically centred on it: popovers of sidebar rows.
    void showBeside(const QRect& globalAnchor);
    // Where a popover of this size goes for the anchor on a screen's available area.
    static QPoint placement(const QSize& size, const QRect& anchor, const QRect& available, int gap = 6);
    static QPoint placementBeside(const QSize& size, const QRect& anchor, const QRect& available, int gap = 6);
    // A bold 13 px title for its top, which also names the popover for a screen reader.
    QLabel* makeHeadline(const QString& title);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void focusFirst();
};

}  // namespace ombry::ui
