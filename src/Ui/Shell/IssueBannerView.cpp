/*
 * Shows one issue as a rounded banner: an icon, code, title, count, a wrapped message, two
 * link-style buttons and a dismiss button in one row. The constructor builds the layout and wires
 * each button to an optional callback in Actions, then calls `setIssue()`. `setIssue()` fills the
 * labels and stores the id, support details and accent colour that the callbacks and
 * `paintEvent()` read later. Severity derived from the issue code chooses the accent and the icon.
 * The widget paints its own background because it is translucent.
 */
#include "Ui/Shell/IssueBannerView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Ui/Shell/ChromeRules.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Accessibility.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace {
// A flat button styled as a link. It takes focus by Tab only, not by click, and its accessible
// name equals its visible text.
QPushButton* linkButton(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(text);
    b->setFlat(true);
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: #409cff; border: none; padding: 0 2px; background: transparent; }"
                                    "QPushButton:pressed { color: #7ab8ff; }"));
    return b;
}
}  // namespace

// Any callback in `actions` may be empty; each is checked when its button is clicked.
IssueBannerView::IssueBannerView(const Issue& issue, Actions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("issueBanner"));
    exposeAsAlert(this);
    // Together with `paintEvent()`, this leaves the area outside the rounded path transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumWidth(720);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("bannerIcon"));
    icon_->setFixedSize(20, 20);
    // Top alignment keeps the icon beside the first line when the message wraps.
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    code_ = new QLabel(this);
    code_->setObjectName(QStringLiteral("bannerCode"));
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("bannerTitle"));
    QFont bold = title_->font();
    bold.setWeight(QFont::DemiBold);
    title_->setFont(bold);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("bannerCount"));
    // Set once here from the theme; `setIssue()` never changes this colour.
    count_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::secondaryText().name(QColor::HexArgb)));
    header->addWidget(code_);
    header->addWidget(title_);
    header->addWidget(count_);
    header->addStretch(1);
    column->addLayout(header);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("bannerMessage"));
    message_->setWordWrap(true);
    // Plain text, so any markup in a message is shown literally.
    message_->setTextFormat(Qt::PlainText);
    column->addWidget(message_);
    row->addLayout(column, 1);

    auto* copy = linkButton(QStringLiteral("Copy Details"), "copyDetails", this);
    // Reads details_ at click time, so it copies the issue as last passed to `setIssue()`.
    connect(copy, &QPushButton::clicked, this, [this] {
        if (actions_.copy) actions_.copy(details_);
    });
    // It opens the feedback form in Settings, so it is named for that.
    auto* email = linkButton(QStringLiteral("Send Feedback\u2026"), "emailSupport", this);
    connect(email, &QPushButton::clicked, this, [this] {
        if (actions_.contactSupport) actions_.contactSupport();
    });
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("dismissIssue"));
    close->setAccessibleName(QStringLiteral("Dismiss"));
    close->setToolTip(QStringLiteral("Dismiss"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::TabFocus);
    close->setIcon(symbols::icon("xmark", 12, theme::secondaryText()));
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // Passes the current id_, which `setIssue()` may have replaced since construction.
    connect(close, &QToolButton::clicked, this, [this] {
        if (actions_.dismiss) actions_.dismiss(id_);
    });
    row->addWidget(copy, 0, Qt::AlignTop);
    row->addWidget(email, 0, Qt::AlignTop);
    row->addWidget(close, 0, Qt::AlignTop);
    // Must come last because it writes to the labels created above.
    setIssue(issue);
}

// May be called again on the same banner. It replaces every field, hides the count when its text
// is empty, and announces the alert again.
void IssueBannerView::setIssue(const Issue& issue) {
    id_ = issue.id;
    details_ = issue.supportDetails();
    const chrome::Severity severity = chrome::severity(issue.code);
    accent_ = chrome::accent(severity);
    icon_->setPixmap(symbols::pixmap(chrome::bannerSymbol(severity), 18, accent_));
    code_->setText(QString::fromStdString(rawValue(issue.code)));
    code_->setFont(theme::monoCaption());
    // Restyled on each call because the accent can change with the issue code.
    code_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(accent_.name()));
    title_->setText(QString::fromStdString(issue.title()));
    const QString count = chrome::countText(issue.count);
    count_->setText(count);
    count_->setVisible(!count.isEmpty());
    message_->setText(QString::fromStdString(issue.message()));
    setAccessibleName(chrome::bannerAccessibleName(issue));
    announceAlert(this);
    // Repaints because the accent_ value drives `paintEvent()`.
    QFrame::update();
}

void IssueBannerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 0.75 inset is half of the 1.5 pen width, so the stroke stays inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    // The accent over the window's own colour, so the banner reads the same over any column.
    p.fillPath(path, theme::windowBackground());
    // The accent at 16% opacity is laid over the opaque window colour, then outlined in the full
    // accent.
    QColor fill = accent_;
    fill.setAlphaF(0.16f);
    p.fillPath(path, fill);
    p.setPen(QPen(accent_, 1.5));
    p.drawPath(path);
}

}  // namespace ombry::ui
