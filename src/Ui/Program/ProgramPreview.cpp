/*
 * Shows the program picture at the live stage's aspect ratio, with layer badges, source and output
 * read-outs, a hairline border and the timecode over it. The picture comes from the optional
 * factory. Without one, or when the factory returns null, a black plain widget stands in and a
 * transparent PlainOverlay child paints the overlay. A ProgramPreviewNative picture is handed
 * drawOverlay as a painter callback instead and repaints the timecode's box itself. refresh(),
 * driven by a RefreshGate on program and media changes, recomputes texts and badges and schedules
 * a delayed reshape when the stage size changes; applyAspect() then lays everything out through
 * pictureRect().
 */
#include "Ui/Program/ProgramPreview.hpp"

#include <QPainter>
#include <QPainterPath>

#include "Ui/Program/ProgramTimecode.hpp"
#include "Ui/Qt/NativeStageView.hpp"
#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui {

using preview::Tone;

namespace {

// Badges, read-out and border, over the picture.
void drawOverlay(QPainter& p, const ProgramPreview& owner, QSize size) {
    constexpr int cornerRadius = ProgramPreview::cornerRadius;
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(theme::monoCaption());
    const QFontMetrics fm(p.font());
    // Tags and read-out sit on a dark backing (as the cards' chips do), so that they read over a white picture
    // as over a black one; their dim texts are light enough to read on it.
    const QColor backing(0, 0, 0, 191), dim(255, 255, 255, 170), dot(255, 255, 255, 120);

    // Layer badges, top-trailing, in the order overlay, media, background, audio.
    int x = size.width() - 6;
    // Badge height is the text height plus 2 px above and below.
    const int bh = fm.height() + 4;
    // Walking the badges backwards while x moves left puts the last one rightmost, so they read
    // left to right in stored order.
    for (auto it = owner.badges().rbegin(); it != owner.badges().rend(); ++it) {
        const QString tag = QString::fromStdString(it->tag);
        // Width is 4 px of padding, a 4 px dot, a 3 px gap, the text and 4 px of padding. For
        // example, a 30 px tag makes a 45 px badge.
        const int w = 4 + 4 + 3 + fm.horizontalAdvance(tag) + 4;
        x -= w;
        const QRectF r(x, 6, w, bh);
        p.setPen(Qt::NoPen);
        p.setBrush(backing);
        // A corner radius of half the height gives the badge round ends.
        p.drawRoundedRect(r, bh / 2.0, bh / 2.0);
        // A layer that is not live gets a faint white dot instead of its layer colour.
        const QColor c = it->live ? ProgramPreview::layerColor(it->id) : QColor(255, 255, 255, 51);
        p.setBrush(c);
        p.drawEllipse(QRectF(r.left() + 4, r.center().y() - 2, 4, 4));
        // The text box starts 11 px in, just past the padding and the dot.
        drawOverVideo(p, QRectF(r.left() + 11, r.top(), w - 11, bh), Qt::AlignVCenter | Qt::AlignLeft, tag,
                      it->live ? ProgramPreview::layerColor(it->id) : dim);
        // Leaves a 4 px gap before the next badge to the left.
        x -= 4;
    }

    // Source and output lines, bottom-leading, shadowed as all text over the picture; y is the baseline.
    auto drawRun = [&](int y, const std::vector<std::pair<QString, QColor>>& parts) {
        // Starting at -4 counts one 4 px gap fewer than there are parts. For example, parts 20 and
        // 30 px wide give 20+4+30+4-4 = 54.
        int width = -4;
        for (const auto& part : parts) width += fm.horizontalAdvance(part.first) + 4;
        p.setPen(Qt::NoPen);
        p.setBrush(backing);
        // The backing starts at x 4, and its extra 7 px cover 3 px before the text (which starts
        // at 7) and 4 px after it.
        p.drawRoundedRect(QRectF(4, y - fm.ascent() - 1, width + 7, fm.height() + 2), 3, 3);
        int px = 7;
        for (const auto& [text, colour] : parts) {
            const int w = fm.horizontalAdvance(text);
            drawOverVideo(p, QRectF(px, y - fm.ascent(), w + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, text,
                          colour);
            px += w + 4;
        }
    };
    // The baseline sits 7 px plus the descent above the bottom edge, so descenders clear it.
    int y = size.height() - 7 - fm.descent();
    const std::string& out = owner.outputText();
    // "OUT <res> · <fps>p": never coloured.
    const QString o = QString::fromStdString(out);
    const QStringList words = o.split(' ');
    // Only an output text that splits into exactly four words is drawn; any other text draws no
    // output line.
    if (words.size() == 4) drawRun(y, {{words[0], dim}, {words[1], dim}, {words[2], dot}, {words[3], dim}});
    if (const auto& s = owner.source()) {
        // The source line goes one line height plus 2 px above the output slot, whether or not the
        // output line was drawn.
        y -= fm.height() + 2;
        std::vector<std::pair<QString, QColor>> parts{
            {QStringLiteral("SRC"), dim},
            {QStringLiteral("%1x%2").arg(s->width).arg(s->height), ProgramPreview::toneColor(s->sizeTone)}};
        // The dot and the rate appear only when the source has a frame rate.
        if (s->fps) {
            parts.push_back({QStringLiteral("\u00B7"), dot});
            parts.push_back({QStringLiteral("%1p").arg(*s->fps), ProgramPreview::toneColor(s->rateTone)});
        }
        drawRun(y, parts);
    }

    // Hairline border inside the edge.
    p.setPen(QPen(theme::hairline(), 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel inward puts the 1 px pen on pixel centres, so the whole border lies inside the
    // widget.
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

// Over a plain picture (no GL: widget tests).
class PlainOverlay final : public QWidget {
public:
    explicit PlainOverlay(ProgramPreview& owner) : QWidget(&owner), owner_(owner) {
        // Clicks pass through the overlay to the picture below, and with no system background the
        // picture shows through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawOverlay(p, owner_, size());
    }

private:
    ProgramPreview& owner_;
};

}  // namespace

// White, and any tone not listed, falls through to plain white.
QColor ProgramPreview::toneColor(Tone tone) {
    switch (tone) {
        case Tone::yellow: return theme::yellow();
        case Tone::orange: return theme::orange();
        case Tone::white: break;
    }
    return Qt::white;
}

// Media falls out of the switch to the media colour, as any unlisted id would.
QColor ProgramPreview::layerColor(LayerId id) {
    switch (id) {
        case LayerId::background: return theme::layerBackground();
        case LayerId::overlay: return theme::layerOverlay();
        case LayerId::audio: return theme::layerAudio();
        case LayerId::media: break;
    }
    return theme::layerMedia();
}

ProgramPreview::ProgramPreview(AppState& state, StateSignals& stateSignals, PictureFactory picture, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("programPreview"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the layout give the preview a height that matches the current aspect
    // for its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumHeight(90);
    if (picture) picture_ = picture(state.previewRenderer(), this);
    if (!picture_) {
        picture_ = new QWidget(this);
        picture_->setAutoFillBackground(true);
        QPalette pal = picture_->palette();
        pal.setColor(QPalette::Window, Qt::black);
        picture_->setPalette(pal);
    }
    picture_->setObjectName(QStringLiteral("previewPicture"));
    picture_->setAccessibleName(QStringLiteral("Program preview"));
    timecode_ = new ProgramTimecode(state, stateSignals, this);
    // Null for a plain picture, which then gets a PlainOverlay. A native picture gets no overlay
    // widget.
    native_ = dynamic_cast<ProgramPreviewNative*>(picture_);
    if (native_) {
        // Nothing can be drawn over a native window: the overlays are painted into the picture.
        native_->setOverlayPainter([this](QPainter& p, QSize size) { drawOverlay(p, *this, size); });
        // A new timecode repaints only its own box (with a margin for the text's shadow).
        native_->setOverlayBox(QRect(timecodeOrigin, timecode_->sizeHint()).adjusted(-2, -2, 2, 2),
                               [this](QPainter& p, QSize) { timecode_->paintAt(p, timecodeOrigin); });
        // A changed timecode asks for a repaint of its box only, not of the whole picture.
        timecode_->drawInPicture([this] { native_->updateOverlayBox(); });
    } else {
        overlay_ = new PlainOverlay(*this);
        overlay_->setObjectName(QStringLiteral("previewOverlay"));
    }
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(stateSignals, {Aspect::program, Aspect::media});
    refresh();
}

// Cancels a pending reshape, whose callback captures this, so it cannot run after the widget is
// gone.
ProgramPreview::~ProgramPreview() { reshape_.cancel(); }

void ProgramPreview::refresh() {
    const ProgramState& s = state_.program.state();
    // Resolves item ids through the library for the source line and the accessible description.
    const preview::ItemLookup lookup = [this](const std::string& id) { return state_.library.item(id); };
    source_ = preview::sourceLine(s, lookup);
    output_ = preview::outputLine(state_.resolution(), s.stage.fps);
    rolling_ = preview::transportRolling(s);
    badges_.clear();
    for (const LayerVM& vm : state_.layerVMs()) badges_.push_back({vm.tag, vm.id, vm.isLive});
    picture_->setAccessibleDescription(QString::fromStdString(preview::previewDescription(s, lookup)));
    // The key names only the stage's size, for example "1920x1080", so other stage changes never
    // start a reshape.
    const std::string key = std::to_string(s.stage.width) + "x" + std::to_string(s.stage.height);
    // A hidden preview does not record the key. showEvent() reads it afresh and reshapes on show.
    if (key != shapeKey_ && isVisible()) {
        shapeKey_ = key;
        scheduleReshape();
    }
    if (native_) native_->updateOverlay();
    else overlay_->update();
}

// A burst of changes keeps at most one wait pending. Each new call applies the pending one at once
// and then starts a fresh wait.
void ProgramPreview::scheduleReshape() {
    // A wait cut short still reshapes, at once.
    if (reshape_.valid() && !reshape_.cancelled()) {
        reshape_.cancel();
        applyAspect();
    }
    reshape_ = mainQueue().postAfter(reshapeDelay, [this] {
        // The handle is emptied before applying, so a finished wait never reads as pending to
        // scheduleReshape() or hideEvent().
        reshape_ = {};
        applyAspect();
    });
}

void ProgramPreview::applyAspect() {
    const double a = preview::liveAspect(state_.program.state().stage);
    // An unchanged aspect skips the relayout entirely.
    if (a == previewAspect_) return;
    previewAspect_ = a;
    // Tells the parent layout that heightForWidth() now gives other answers.
    updateGeometry();
    layoutPicture();
}

void ProgramPreview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto& st = state_.program.state().stage;
    shapeKey_ = std::to_string(st.width) + "x" + std::to_string(st.height);
    scheduleReshape();
}

void ProgramPreview::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A pending reshape is applied at once on hide rather than dropped.
    if (reshape_.valid() && !reshape_.cancelled()) {
        reshape_.cancel();
        reshape_ = {};
        applyAspect();
    }
}

QRect ProgramPreview::pictureRect() const {
    // An aspect of 0 (nothing applied yet) falls back to 16:9.
    const double a = previewAspect_ > 0 ? previewAspect_ : 16.0 / 9.0;
    // Fits the width first and, when that is too tall, fits the height. For example, 320×100 at
    // 16:9 gives h 180 > 100, so w 178 and the rect starts at x 71.
    int w = width(), h = int(std::lround(w / a));
    if (h > height()) {
        h = height();
        w = int(std::lround(h * a));
    }
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

int ProgramPreview::heightForWidth(int width) const {
    return int(std::lround(width / (previewAspect_ > 0 ? previewAspect_ : 16.0 / 9.0)));
}

// 320 wide, with the height from the aspect: 180 at 16:9.
QSize ProgramPreview::sizeHint() const { return {320, heightForWidth(320)}; }

void ProgramPreview::paintEvent(QPaintEvent*) {
    // The black base: where a presented frame is transparent, it shows.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // Only the picture's rounded rect is filled; the letterbox bands around it stay unpainted.
    p.drawRoundedRect(QRectF(pictureRect()), cornerRadius, cornerRadius);
}

void ProgramPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPicture();
}

void ProgramPreview::layoutPicture() {
    const QRect r = pictureRect();
    picture_->setGeometry(r);
    if (overlay_) {
        overlay_->setGeometry(r);
        // Raised so the overlay stays above the picture widget it covers.
        overlay_->raise();
    }
    // The timecode keeps its fixed offset from the picture's top-left corner, whatever the
    // letterboxing.
    timecode_->setGeometry(QRect(r.topLeft() + timecodeOrigin, timecode_->sizeHint()));
    timecode_->raise();
}

}  // namespace ombry::ui
