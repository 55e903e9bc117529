/*
 * Draws a rounded, translucent banner that reports the version the app was updated to, with a
 * dismiss button and, when release notes were given, a "What's New" button. The notes appear in a
 * popover holding a text browser that is built on first use and then reused, so later clicks only
 * show or hide it. The dismiss action is a callback supplied by the owner, and the banner itself
 * does nothing else when it is closed.
 */
#include "Ui/Shell/UpdatedBanner.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Popover.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

UpdatedBanner::UpdatedBanner(const std::string& version, std::optional<std::string> notes,
                             std::function<void()> dismiss, QWidget* parent)
    : QFrame(parent), notes_(std::move(notes)) {
    setObjectName(QStringLiteral("updatedBanner"));
    // The background is left transparent so that paintEvent's rounded shape shows over the window
    // instead of a square fill.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(symbols::pixmap("checkmark.circle.fill", 16, QColor(48, 209, 88)));
    row->addWidget(icon);
    auto* text = new QLabel(QStringLiteral("Updated to v") + QString::fromStdString(version), this);
    text->setObjectName(QStringLiteral("updatedText"));
    QFont medium = text->font();
    medium.setWeight(QFont::Medium);
    text->setFont(medium);
    row->addWidget(text);
    // Without notes there is no button, whatsNew_ stays unset, and toggleNotes() returns early.
    if (notes_) {
        whatsNew_ = new QPushButton(QStringLiteral("What's New"), this);
        whatsNew_->setObjectName(QStringLiteral("whatsNew"));
        whatsNew_->setAccessibleName(QStringLiteral("What's New"));
        whatsNew_->setFlat(true);
        whatsNew_->setFocusPolicy(Qt::TabFocus);
        whatsNew_->setCursor(Qt::PointingHandCursor);
        whatsNew_->setStyleSheet(QStringLiteral("QPushButton { color: #409cff; border: none; background: transparent; }"));
        connect(whatsNew_, &QPushButton::clicked, this, &UpdatedBanner::toggleNotes);
        row->addWidget(whatsNew_);
    }
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("dismissUpdated"));
    close->setAccessibleName(QStringLiteral("Dismiss"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::TabFocus);
    close->setIcon(symbols::icon("xmark", 12, theme::secondaryText()));
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The callback is moved into the lambda; an empty std::function is skipped instead of being
    // called.
    connect(close, &QToolButton::clicked, this, [dismiss = std::move(dismiss)] {
        if (dismiss) dismiss();
    });
    row->addWidget(close);
}

namespace {
// Qt's HTML reader keeps its own heading sizes over the notes' pixel sizes and indents lists by its own
// measure (40 px) instead of their 18 px padding: both as the notes' style says.
void followNotesStyle(QTextDocument& doc) {
    // This sets the document's list indent unit to the notes' 18 px.
    doc.setIndentWidth(18);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            // Only fragments that carry both Qt's relative size step and an explicit pixel size
            // are rewritten; any others keep their format as read.
            if (!format.hasProperty(QTextFormat::FontSizeAdjustment) || !format.hasProperty(QTextFormat::FontPixelSize))
                continue;
            // Removing the adjustment lets the pixel size decide the size; the cursor spans
            // exactly this fragment and reapplies its format with that one property removed.
            format.clearProperty(QTextFormat::FontSizeAdjustment);
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
}
}  // namespace

void UpdatedBanner::toggleNotes() {
    // Does nothing if the banner was built without notes.
    if (!notes_ || !whatsNew_) return;
    // A second click while the popover is open closes it, so the button toggles.
    if (popover_ && popover_->isVisible()) {
        popover_->close();
        return;
    }
    // The popover and browser are built once on first open; later opens reuse them without parsing
    // the HTML again.
    if (!popover_) {
        popover_ = new Popover(this);
        popover_->setObjectName(QStringLiteral("whatsNewPopover"));
        popover_->setAccessibleName(QStringLiteral("What's New"));
        auto* layout = new QVBoxLayout(popover_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* browser = new QTextBrowser(popover_);
        browser->setObjectName(QStringLiteral("releaseNotes"));
        browser->setAccessibleName(QStringLiteral("Release notes"));
        // Link clicks are not followed inside the browser, so the notes cannot be replaced by
        // another page.
        browser->setOpenLinks(false);
        browser->setFrameShape(QFrame::NoFrame);
        browser->document()->setDocumentMargin(16);
        browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        browser->setHtml(QString::fromStdString(*notes_));
        followNotesStyle(*browser->document());
        browser->setFixedWidth(320);
        // The scroll bar is always on, so the text width subtracts its width once and the wrap
        // width stays fixed whatever the length.
        browser->document()->setTextWidth(320 - browser->verticalScrollBar()->sizeHint().width());
        // Height follows the content up to 260: a 180 px document gives 182, while a 400 px one is
        // capped at 260 and scrolls.
        browser->setFixedHeight(std::min(260, int(browser->document()->size().height()) + 2));
        layout->addWidget(browser);
    }
    // The anchor is the button's rectangle in screen coordinates, so the popover is placed against
    // the button wherever the banner sits.
    const QRect anchor(whatsNew_->mapToGlobal(QPoint(0, 0)), whatsNew_->size());
    popover_->showAt(anchor);
}

void UpdatedBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Insetting by half a pixel puts the 1 px border on pixel centres so it is drawn crisp and not
    // clipped at the edges.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of half the height turns the ends into full semicircles: a 36 px banner gets an 18
    // px radius.
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, QColor(44, 44, 48, 235));
    p.setPen(QPen(theme::separator(), 1));
    p.drawPath(path);
}

}  // namespace ombry::ui
