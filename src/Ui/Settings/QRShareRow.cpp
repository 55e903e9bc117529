/*
 * Shows a string as a QR code beside a caption and a selectable copy of the text. setValue encodes
 * the value with libqrencode into a black-on-white image at moduleScale pixels per module, scales
 * it to a codeSide square, and hides the white box when encoding gives no image. The visible text
 * is wrapped to at most two lines by middleTruncated, cutting from the middle when it overflows.
 * That happens on every value change and every resize, because the result depends on the label's
 * current width.
 */
#include "Ui/Settings/QRShareRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <qrencode.h>

#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui {

namespace {

// Pixels per QR module in the rendered image; a 25-module code becomes a 200×200 image before it
// is scaled to codeSide.
constexpr int moduleScale = 8;

// Paints a white rounded rectangle behind the code, so the codeMargin border around it stays white
// whatever the theme palette is.
class WhiteBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

QFont caption(QFont f) {
    f.setPixelSize(11);
    return f;
}

}  // namespace

// Encodes the raw bytes in 8-bit mode with version 0, which lets libqrencode pick the smallest
// symbol that fits, at error-correction level M. A null result, for example data too long for any
// version, gives a null QImage.
QImage QRShareRow::qrImage(const std::string& text) {
    QRcode* code = QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                     QR_ECLEVEL_M);
    // A null image makes setValue hide the code box and clear the pixmap.
    if (!code) return {};
    const int n = code->width;
    QImage image(n * moduleScale, n * moduleScale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // Only bit 0 of each module byte marks a dark module; the other bits carry libqrencode's own
    // flags and are ignored.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1)
                p.fillRect(x * moduleScale, y * moduleScale, moduleScale, moduleScale, Qt::black);
    // The painter is ended before the image is returned and the code struct is freed.
    p.end();
    QRcode_free(code);
    return image;
}

// Wraps greedily, character by character, into at most `lines` lines of `width` pixels. If text is
// left over, it retries with ever fewer original characters: the first half, an ellipsis, then the
// last half. For "abcdefghij" the first retry keeps 9 characters, giving "abcde…ghij". A
// non-positive width or line count returns the text unchanged, which covers a label that has not
// been laid out yet.
QString middleTruncated(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    if (width <= 0 || lines <= 0) return text;
    // Fill line after line; when text remains past the last line, cut the middle instead.
    auto wrap = [&](const QString& t, bool& fits) {
        QString out;
        int line = 1;
        QString current;
        for (const QChar c : t) {
            // A break happens only when the line already holds something, so a single character
            // wider than `width` still takes a line of its own.
            if (metrics.horizontalAdvance(current + c) > width && !current.isEmpty()) {
                // On overflow past the last line the partial text is returned with fits false; the
                // caller then discards it.
                if (line == lines) {
                    fits = false;
                    return out + current;
                }
                out += current + QLatin1Char('\n');
                current.clear();
                ++line;
            }
            current += c;
        }
        fits = true;
        return out + current;
    };
    bool fits = false;
    const QString whole = wrap(text, fits);
    if (fits) return whole;
    const QString ellipsis = QStringLiteral("\u2026");
    // Drop characters around the middle until the shortened text fits.
    for (int keep = int(text.size()) - 1; keep > 0; --keep) {
        const int head = (keep + 1) / 2, tail = keep - head;
        const QString shortened = text.left(head) + ellipsis + text.right(tail);
        const QString wrapped = wrap(shortened, fits);
        if (fits) return wrapped;
    }
    return ellipsis;
}

QRShareRow::QRShareRow(const QString& value, const QString& caption, QWidget* extra, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("qrShareRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(16);
    codeBox_ = new WhiteBox(this);
    codeBox_->setObjectName(QStringLiteral("qrCodeBox"));
    codeBox_->setFixedSize(codeSide + 2 * codeMargin, codeSide + 2 * codeMargin);
    auto* boxLayout = new QVBoxLayout(codeBox_);
    boxLayout->setContentsMargins(codeMargin, codeMargin, codeMargin, codeMargin);
    code_ = new QLabel(codeBox_);
    code_->setObjectName(QStringLiteral("qrCode"));
    code_->setFixedSize(codeSide, codeSide);
    code_->setAccessibleName(QStringLiteral("QR code"));
    boxLayout->addWidget(code_);
    row->addWidget(codeBox_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    auto* captionLabel = new QLabel(caption, this);
    captionLabel->setObjectName(QStringLiteral("qrCaption"));
    captionLabel->setTextFormat(Qt::PlainText);
    captionLabel->setWordWrap(true);
    captionLabel->setFont(::ombry::ui::caption(font()));
    texts->addWidget(captionLabel);
    valueLabel_ = new QLabel(this);
    valueLabel_->setObjectName(QStringLiteral("qrValue"));
    valueLabel_->setTextFormat(Qt::PlainText);
    valueLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = theme::monoCaption();
    mono.setPixelSize(11);
    valueLabel_->setFont(mono);
    QPalette pal = valueLabel_->palette();
    pal.setColor(QPalette::WindowText, theme::secondaryText());
    valueLabel_->setPalette(pal);
    // The ignored horizontal policy stops a long value from widening the row; the label takes the
    // width the layout gives it, and showValue fits the text to that width.
    valueLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(valueLabel_);
    if (extra) {
        extra->setParent(this);
        texts->addWidget(extra);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);
    setValue(value);
    if (value_.isEmpty()) showValue();
}

void QRShareRow::setValue(const QString& value) {
    // Skips re-encoding when the value is unchanged and a code is showing. After a failed encode
    // the pixmap is null, so the same value is tried again.
    if (value == value_ && !code_->pixmap().isNull()) return;
    value_ = value;
    // toStdString yields UTF-8, so the QR code carries the value's UTF-8 bytes.
    const QImage image = qrImage(value.toStdString());
    codeBox_->setVisible(!image.isNull());
    // Hard module edges: scaled without interpolation.
    code_->setPixmap(image.isNull() ? QPixmap()
                                    : QPixmap::fromImage(image.scaled(codeSide, codeSide, Qt::IgnoreAspectRatio,
                                                                      Qt::FastTransformation)));
    // The accessible name carries the full value, since the visible text may be truncated.
    valueLabel_->setAccessibleName(value_);
    showValue();
}

void QRShareRow::showValue() {
    // Re-fits the text to two lines at whatever width the label has right now.
    valueLabel_->setText(middleTruncated(value_, valueLabel_->fontMetrics(), valueLabel_->width(), 2));
}

// A width change changes where the text breaks and where it is cut, so the text is re-fitted after
// every resize.
void QRShareRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showValue();
}

}  // namespace ombry::ui
