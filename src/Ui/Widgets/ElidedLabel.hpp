#pragma once
// One line of text cut to the width it gets, with an ellipsis (in the middle for file names and paths, at
// the end for names); the whole text is its tooltip and accessible name.
#include <QLabel>

namespace ombry::ui {

class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
    Qt::TextElideMode mode_;
};

}  // namespace ombry::ui
