/*
 * Draws the pill-shaped status buttons and their popovers. PillButton paints a tinted capsule
 * holding an optional dot, symbol, Wi-Fi and Bluetooth glyphs, then the label, and sizes itself
 * from the same pieces. OutputStatusPill toggles the program's black state. ConnectionPill shows
 * remote or companion client counts and opens a tip popover that it creates once and reuses. The
 * pills and tips refresh on their own at construction, then whenever a RefreshGate sees their
 * state aspects change.
 */
#include "Ui/Program/ConnectionPills.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Program/PillRules.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {
namespace {

// sizeHint and paintEvent must advance by these same amounts; otherwise the label would be clipped
// or leave a gap.
constexpr int pillHeight = 30, padding = 14, spacing = 5, dotSize = 6, glyphPixels = 12;

QColor green() { return QColor(48, 209, 88); }

// A glyph column 18 wide beside the row's name and count.
class RuneLabel final : public QWidget {
public:
    RuneLabel(QWidget* parent) : QWidget(parent) { setFixedSize(18, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(green(), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // The rune's 8×13 frame is centred in the 18×14 widget.
        const QRectF frame((width() - 8) / 2.0, (height() - 13) / 2.0, 8, 13);
        p.drawPath(pills::bluetoothRune(frame));
    }
};

// count is an out-parameter set to the row's right-aligned count label, so the caller can update
// it later.
QWidget* tipRow(QWidget* parent, QWidget* glyph, const QString& name, QLabel*& count) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(glyph);
    auto* label = new QLabel(name, row);
    h->addWidget(label);
    h->addStretch(1);
    count = new QLabel(row);
    QPalette pal = count->palette();
    pal.setColor(QPalette::WindowText, theme::secondaryText());
    count->setPalette(pal);
    h->addWidget(count);
    return row;
}

QLabel* symbolLabel(QWidget* parent, const char* symbol) {
    auto* l = new QLabel(parent);
    // Same 18 px width as RuneLabel, so the row names line up.
    l->setFixedWidth(18);
    l->setAlignment(Qt::AlignCenter);
    l->setPixmap(symbols::pixmap(symbol, 14, green()));
    return l;
}

QLabel* caption(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(11);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, theme::secondaryText());
    l->setPalette(pal);
    return l;
}

// The tip's column under its headline.
QVBoxLayout* tipColumn(Popover* tip, const QString& title) {
    // A fixed 260 px, which CompanionTipView may widen later to fit its row.
    tip->setFixedWidth(260);
    auto* v = new QVBoxLayout(tip);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);
    v->addWidget(tip->makeHeadline(title));
    return v;
}

}  // namespace

PillButton::PillButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);  // Tab reaches it; Space stays the show's, Return presses it
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(pillHeight);
}

// The same font serves measuring in sizeHint and drawing in paintEvent, so the two agree.
QFont PillButton::labelFont() const {
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return f;
}

void PillButton::setLook(const QString& text, const QColor& tint, std::optional<QColor> dot) {
    // Only the text, or whether a dot exists, changes the width. A new tint or dot colour just
    // repaints.
    const bool resized = text != this->text() || dot.has_value() != dot_.has_value();
    setText(text);
    setAccessibleName(text);
    tint_ = tint;
    dot_ = dot;
    if (resized) updateGeometry();
    update();
}

void PillButton::setGlyphs(bool wifi, bool bluetooth) {
    if (wifi == wifi_ && bluetooth == bluetooth_) return;
    wifi_ = wifi;
    bluetooth_ = bluetooth;
    updateGeometry();
    update();
}

QSize PillButton::sizeHint() const {
    // For example, a 60 px label with a dot and no glyphs gives 28 + 60 + 11 = 99 px.
    int w = padding * 2 + QFontMetrics(labelFont()).horizontalAdvance(text());
    if (dot_) w += dotSize + spacing;
    if (symbol_) w += glyphPixels + spacing;
    if (wifi_) w += glyphPixels + spacing;
    if (bluetooth_) w += 7 + spacing;
    return {w, pillHeight};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px edge on whole pixels.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = tint_;
    // Alpha 1.0 while pressed, 0.95 under the mouse, 0.85 at rest.
    fill.setAlphaF(isDown() ? 1.0f : underMouse() ? 0.95f : 0.85f);
    QColor edge = tint_.lighter(140);
    edge.setAlphaF(0.6f);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    // A corner radius of half the height makes the ends fully round.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);

    const QColor fg = Qt::white;
    double x = padding;
    const double mid = height() / 2.0;
    if (dot_) {
        p.setPen(Qt::NoPen);
        p.setBrush(*dot_);
        p.drawEllipse(QRectF(x, mid - dotSize / 2.0, dotSize, dotSize));
        x += dotSize + spacing;
    }
    if (symbol_) {
        symbols::draw(p, QRectF(x, mid - glyphPixels / 2.0, glyphPixels, glyphPixels), symbol_, fg);
        x += glyphPixels + spacing;
    }
    if (wifi_) {
        symbols::draw(p, QRectF(x, mid - glyphPixels / 2.0, glyphPixels, glyphPixels), "wifi", fg);
        x += glyphPixels + spacing;
    }
    if (bluetooth_) {
        p.setPen(QPen(fg, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(pills::bluetoothRune(QRectF(x, mid - 5.5, 7, 11)));
        x += 7 + spacing;
    }
    p.setPen(fg);
    p.setFont(labelFont());
    // The label gets whatever width is left after the glyphs.
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

OutputStatusPill::OutputStatusPill(ViewContext& context, QWidget* parent)
    : PillButton(parent), state_(context.state) {
    setObjectName(QStringLiteral("outputStatusPill"));
    // Each click toggles black, reading the current state at click time.
    connect(this, &QAbstractButton::clicked, this, [this] { state_.program.setBlack(!state_.program.state().black); });
    auto* gate = new RefreshGate(this, [this] { refresh(); });
    gate->watch(context.stateSignals, {Aspect::program});
    refresh();
}

void OutputStatusPill::refresh() {
    const pills::OutputPillLook look = pills::outputPill(state_.outputStatus());
    setLook(look.label, look.tint, look.dot);
    setToolTip(look.tooltip);
    // Named for the state it shows; what pressing it does is its description, as its tip says: the program
    // column's button of the same action already carries that name.
    setAccessibleName(QStringLiteral("Output ") + look.label);
    // The accessible name set here replaces the one setLook gave from the bare label.
    setAccessibleDescription(look.tooltip);
}

ConnectionPill::ConnectionPill(Kind kind, ViewContext& context, QWidget* parent)
    : PillButton(parent), kind_(kind), context_(context) {
    setObjectName(kind == Kind::remote ? QStringLiteral("remotePill") : QStringLiteral("companionPill"));
    // The remote pill has no fixed symbol; its Wi-Fi and Bluetooth glyphs come from the counts.
    if (kind == Kind::companion) setSymbol("av.remote");
    connect(this, &QAbstractButton::clicked, this, [this] { openTip(); });
    auto* gate = new RefreshGate(this, [this] { refresh(); });
    gate->watch(context.stateSignals, {Aspect::counts});
    refresh();
}

void ConnectionPill::refresh() {
    const AppState& s = context_.state;
    if (kind_ == Kind::remote) {
        const int total = s.remoteClientCount();
        setLook(pills::pillText(QStringLiteral("REMOTE"), total), green());
        // Each glyph appears only while at least one client uses that transport.
        setGlyphs(s.remoteWifiCount() >= 1, s.remoteBleCount() >= 1);
        setToolTip(pills::remoteTooltip(total, s.remoteWifiCount(), s.remoteBleCount()));
    } else {
        const int n = s.companionClientCount();
        setLook(pills::pillText(QStringLiteral("COMPANION"), n), green());
        setToolTip(pills::companionTooltip(n));
    }
}

void ConnectionPill::hideEvent(QHideEvent* event) {
    // Closes an open tip along with the pill, so a popover is never left showing on its own.
    if (tip_ && tip_->isVisible()) tip_->close();
    PillButton::hideEvent(event);
}

void ConnectionPill::openTip() {
    // A click while the tip is showing does nothing. The tip is created on the first click and
    // reused afterwards.
    if (tip_ && tip_->isVisible()) return;
    if (!tip_) {
        if (kind_ == Kind::remote)
            tip_ = new RemoteTipView(context_, this);
        else
            tip_ = new CompanionTipView(context_, this);
    }
    // Anchored to the pill's rectangle in global coordinates.
    tip_->showAt(QRect(mapToGlobal(QPoint(0, 0)), size()));
}

RemoteTipView::RemoteTipView(ViewContext& context, QWidget* parent) : Popover(parent), state_(context.state) {
    setObjectName(QStringLiteral("remoteTip"));
    QVBoxLayout* v = tipColumn(this, QStringLiteral("Remote Connected"));
    auto* rows = new QVBoxLayout();
    rows->setSpacing(6);
    wifiRow_ = tipRow(this, symbolLabel(this, "wifi"), QStringLiteral("Wi-Fi"), wifiCount_);
    wifiRow_->setObjectName(QStringLiteral("wifiRow"));
    bleRow_ = tipRow(this, new RuneLabel(this), QStringLiteral("Bluetooth"), bleCount_);
    bleRow_->setObjectName(QStringLiteral("bluetoothRow"));
    wifiCount_->setObjectName(QStringLiteral("wifiCount"));
    bleCount_->setObjectName(QStringLiteral("bluetoothCount"));
    rows->addWidget(wifiRow_);
    rows->addWidget(bleRow_);
    v->addLayout(rows);
    v->addWidget(caption(this, QStringLiteral("The Ombry Remote app is controlling this machine.")));
    auto* gate = new RefreshGate(this, [this] { refresh(); });
    gate->watch(context.stateSignals, {Aspect::counts});
    refresh();
}

void RemoteTipView::refresh() {
    const int wifi = state_.remoteWifiCount(), ble = state_.remoteBleCount();
    // A transport with no clients loses its row, and adjustSize shrinks the tip to fit.
    wifiRow_->setVisible(wifi >= 1);
    bleRow_->setVisible(ble >= 1);
    wifiCount_->setText(pills::remoteCountText(wifi));
    bleCount_->setText(pills::remoteCountText(ble));
    adjustSize();
}

CompanionTipView::CompanionTipView(ViewContext& context, QWidget* parent) : Popover(parent), state_(context.state) {
    setObjectName(QStringLiteral("companionTip"));
    QVBoxLayout* v = tipColumn(this, QStringLiteral("Companion Connected"));
    QWidget* row = tipRow(this, symbolLabel(this, "av.remote"), QStringLiteral("Bitfocus Companion"), count_);
    count_->setObjectName(QStringLiteral("companionCount"));
    v->addWidget(row);
    caption_ = caption(this, {});
    caption_->setObjectName(QStringLiteral("companionCaption"));
    v->addWidget(caption_);
    auto* gate = new RefreshGate(this, [this] { refresh(); });
    gate->watch(context.stateSignals, {Aspect::counts, Aspect::controlServerInfo});
    refresh();
}

void CompanionTipView::refresh() {
    count_->setText(pills::companionCountText(state_.companionClientCount()));
    const auto& info = state_.controlServerInfo();
    // Without server info, the caption is built with no port.
    caption_->setText(pills::companionCaption(info ? std::optional<std::int64_t>(info->port) : std::nullopt));
    // Wide enough for the whole row: the name and a count of any size side by side.
    layout()->invalidate();
    // Invalidating first makes totalMinimumSize reflect the new texts. The width never goes below
    // 260.
    setFixedWidth(std::max(260, layout()->totalMinimumSize().width()));
    adjustSize();
}

}  // namespace ombry::ui
