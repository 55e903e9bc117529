/*
 * Keeps the whole text apart from the text shown, and cuts the shown copy again whenever the text
 * is set or the widget resizes. Its size hints ask for the whole text's width but accept none, so
 * layouts may squeeze it.
 */
#include "Ui/Widgets/ElidedLabel.hpp"

#include <algorithm>

namespace ombry::ui {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // Ignored horizontally: the layout may give it any width, whatever sizeHint asks.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }
QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() { setText(fontMetrics().elidedText(full_, mode_, std::max(width(), 1))); }

}  // namespace ombry::ui
