/*
 * Builds the first-run dialog: two stacked pages (a welcome page and a three-row tour), a footer
 * with Back, one page dot per page and a primary button, plus a helper that opens the dialog once.
 * setPage is the one place that moves between pages. It keeps the stack, the checked dot, the
 * primary button's text and Back's visibility in step, and Back, the dots and advance all go
 * through it. advance steps forward until the last page, where it marks the onboarding as seen and
 * accepts. presentOnboardingIfNeeded opens the dialog without blocking and also marks it seen
 * however it closes.
 */
#include "Ui/Settings/OnboardingView.hpp"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Ui/Bridge/Preferences.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace {

// The blue that tints the page symbols; the primary button's style sheet spells out the same
// components so both match.
QColor accent() { return QColor(10, 132, 255); }

// Makes a word-wrapped label with a pixel-sized font of the given weight, coloured through the
// palette's WindowText role. Plain-text format stops markup-like characters in s from being read
// as rich text.
QLabel* text(const QString& s, int pixels, QFont::Weight weight, const QColor& c, QWidget* parent) {
    auto* l = new QLabel(s, parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, c);
    l->setPalette(pal);
    return l;
}

// A label showing the named symbol, rendered at size pixels in the accent colour.
QLabel* symbol(std::string_view name, int size, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(symbols::pixmap(name, size, accent()));
    return l;
}

// One page dot: the shown page's in the text colour, the others dimmed.
class PageDot final : public QAbstractButton {
public:
    // Seven pixels square and checkable so setPage can mark the shown page; NoFocus keeps it out
    // of the Tab order, so the dots are mouse-only.
    explicit PageDot(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(7, 7);
        setCheckable(true);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = palette().color(QPalette::WindowText);
        // An unchecked dot ignores the palette and uses the secondary text colour at 35% opacity.
        if (!isChecked()) {
            c = theme::secondaryText();
            c.setAlphaF(0.35f);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The ellipse fills the whole 7×7 rect, so the dot is a circle.
        p.drawEllipse(QRectF(rect()));
    }
};

// The welcome page: a 44-pixel symbol, a bold 26-pixel title and a wrapped description, 16 pixels
// apart.
QWidget* welcomePage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("welcomePage"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    // Its three lines in the middle of the page: at the top they left a wide gap above Continue.
    v->addStretch(1);
    v->addWidget(symbol("play.tv.fill", 44, page));
    auto* title = text(QStringLiteral("Welcome to Ombry"), 26, QFont::Bold, QColor(235, 235, 240), page);
    title->setObjectName(QStringLiteral("pageTitle"));
    v->addWidget(title);
    v->addWidget(text(QStringLiteral("Ombry plays your videos, music and graphics during a live show. Build a playlist, "
                                     "hit play, and send the result to a second screen, OBS or any NDI receiver."),
                      17, QFont::Normal, theme::secondaryText(), page));
    v->addStretch(1);
    return page;
}

// One tour row: a symbol in a fixed 30-pixel column, so every row's title starts at the same x
// whatever the symbol's own width. It is top-aligned so it stays level with the title when the
// body wraps, and the text column takes the remaining width.
QWidget* row(std::string_view sym, const QString& title, const QString& body, QWidget* parent) {
    auto* r = new QWidget(parent);
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    auto* icon = symbol(sym, 22, r);
    icon->setFixedWidth(30);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    h->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(text(title, 14, QFont::DemiBold, QColor(235, 235, 240), r));
    texts->addWidget(text(body, 13, QFont::Normal, theme::secondaryText(), r));
    h->addLayout(texts, 1);
    return r;
}

// The tour page: a title and three rows, with the trailing stretch taking spare height so the rows
// stay packed at the top.
QWidget* tourPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("tourPage"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(20);
    auto* title = text(QStringLiteral("How it works"), 26, QFont::Bold, QColor(235, 235, 240), page);
    title->setObjectName(QStringLiteral("pageTitle"));
    v->addWidget(title);
    v->addWidget(row("sidebar.leading", QStringLiteral("Playlists"),
                     QStringLiteral("Make a playlist for each show or segment in the left sidebar."), page));
    v->addWidget(row("square.grid.3x3", QStringLiteral("Media board"),
                     QStringLiteral("Add videos, music and images with Ctrl+I or by dragging them in. Click a tile to "
                                    "play it on air."),
                     page));
    v->addWidget(row("tv", QStringLiteral("Program output"),
                     QStringLiteral("The right panel shows what your audience sees. Press B for black, Space to play "
                                    "or pause."),
                     page));
    v->addStretch(1);
    return page;
}

}  // namespace

OnboardingView::OnboardingView(Preferences& preferences, QWidget* parent)
    : QDialog(parent), preferences_(preferences) {
    setObjectName(QStringLiteral("onboarding"));
    setWindowTitle(QStringLiteral("Welcome to Ombry"));
    // A title and Close only: its size is fixed, and a window manager that reads these hints offers no Maximize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(sheetWidth, sheetHeight);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(margin, margin, margin, margin);
    v->setSpacing(0);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pages"));
    // The pages must be added before the dot loop below, which makes one dot for each entry in
    // pages_->count().
    pages_->addWidget(welcomePage(pages_));
    pages_->addWidget(tourPage(pages_));
    v->addWidget(pages_, 1);

    // Back and the primary button in side columns of equal width, whatever their texts: the dots between
    // them sit at the sheet's middle.
    auto* footer = new QGridLayout();
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setColumnStretch(0, 1);
    footer->setColumnStretch(2, 1);
    back_ = new QPushButton(QStringLiteral("Back"), this);
    back_->setObjectName(QStringLiteral("backButton"));
    // Return presses it while it has the keyboard (else Return is Get Started's).
    back_->setAutoDefault(true);
    QSizePolicy keep = back_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    back_->setSizePolicy(keep);
    // Back is hidden on page 0, and setPage clamps anyway, so page_ - 1 can never leave the range.
    connect(back_, &QPushButton::clicked, this, [this] { setPage(page_ - 1); });
    footer->addWidget(back_, 0, 0, Qt::AlignLeft);
    auto* dots = new QHBoxLayout();
    dots->setSpacing(7);
    for (int i = 0; i < pages_->count(); ++i) {
        auto* dot = new PageDot(this);
        dot->setObjectName(QStringLiteral("pageDot%1").arg(i));
        dot->setAccessibleName(QStringLiteral("Page %1").arg(i + 1));
        // Each dot captures its own index and jumps straight to that page.
        connect(dot, &QAbstractButton::clicked, this, [this, i] { setPage(i); });
        dots->addWidget(dot);
        dots_.push_back(dot);
    }
    footer->addLayout(dots, 0, 1);
    primary_ = new QPushButton(this);
    primary_->setObjectName(QStringLiteral("primaryButton"));
    // As default it takes Return whenever no other auto-default button has focus.
    primary_->setDefault(true);
    primary_->setAutoDefault(true);
    primary_->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgb(10,132,255); color: white; border: none; border-radius: 6px;"
        " padding: 5px 14px; font-weight: 600; }"
        "QPushButton:pressed { background: rgb(8,110,215); }"));
    // Goes to advance, not setPage, so a click on the last page finishes the dialog instead of
    // staying put.
    connect(primary_, &QPushButton::clicked, this, &OnboardingView::advance);
    footer->addWidget(primary_, 0, 2, Qt::AlignRight);
    v->addLayout(footer);
    // Runs last because setPage writes to primary_, back_ and dots_, which exist only from here;
    // it checks the first dot, sets Continue and hides Back.
    setPage(0);
}

void OnboardingView::setPage(int page) {
    // Out-of-range requests are pinned; with two pages, -1 becomes 0 and 5 becomes 1.
    page_ = std::clamp(page, 0, pages_->count() - 1);
    pages_->setCurrentIndex(page_);
    // Exactly one dot, the one whose index equals page_, ends up checked.
    for (std::size_t i = 0; i < dots_.size(); ++i) dots_[i]->setChecked(int(i) == page_);
    const bool last = page_ == pages_->count() - 1;
    primary_->setText(last ? QStringLiteral("Get Started") : QStringLiteral("Continue"));
    // The accessible name follows the label, so a screen reader announces Continue or Get Started
    // as shown.
    primary_->setAccessibleName(primary_->text());
    // Hidden, it keeps its room: the dots stay where they are.
    back_->setVisible(page_ > 0);
}

void OnboardingView::advance() {
    if (page_ < pages_->count() - 1) {
        setPage(page_ + 1);
        return;
    }
    // Only the last page gets here; the flag is stored before accept() closes the dialog.
    preferences_.setHasSeenOnboarding(true);
    accept();
}

// Returns nullptr without building anything when the flag is already set.
OnboardingView* presentOnboardingIfNeeded(QWidget* window, Preferences& preferences) {
    if (preferences.hasSeenOnboarding()) return nullptr;
    auto* sheet = new OnboardingView(preferences, window);
    sheet->setWindowModality(Qt::WindowModal);
    // The dialog frees itself once closed, so a caller must not use the returned pointer after
    // that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for accept, reject and Escape alike. The lambda holds preferences by
    // reference, so that object has to outlive the sheet.
    QObject::connect(sheet, &QDialog::finished, sheet, [&preferences] { preferences.setHasSeenOnboarding(true); });
    // open() shows it window-modal and returns at once, so the caller's code keeps running behind
    // the sheet.
    sheet->open();
    return sheet;
}

}  // namespace ombry::ui
