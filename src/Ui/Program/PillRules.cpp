/*
 * Pure helpers that turn output status, connection counts and a port into the pills' captions,
 * colours, tooltips and tip texts, plus the path for the Bluetooth glyph. They keep no state, so
 * each result depends only on its arguments.
 */
#include "Ui/Program/PillRules.hpp"

#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui::pills {

OutputPillLook outputPill(OutputStatus status) {
    switch (status) {
        case OutputStatus::live: return {QStringLiteral("LIVE"), theme::live(), Qt::white, QStringLiteral("Cut to black")};
        case OutputStatus::black:
            return {QStringLiteral("BLACK"), theme::black(), Qt::white, QStringLiteral("Restore output")};
        case OutputStatus::offline: break;
    }
    // OFFLINE, and any status not listed above, gets a dark grey tint with the live colour as its
    // third colour, and offers "Cut to black".
    return {QStringLiteral("OFFLINE"), QColor::fromRgbF(0.22f, 0.22f, 0.22f), theme::live(), QStringLiteral("Cut to black")};
}

// Counts below 2, including 0, give the bare label; ("REMOTE", 3) gives "REMOTE ×3".
QString pillText(const QString& label, int count) {
    if (count < 2) return label;
    return label + QStringLiteral(" \u00D7") + QString::number(count);
}

// A total of 0 or 1 reads in the singular; the transports come from which counts are at least 1,
// so (3, 2, 1) gives "3 remotes connected over Wi-Fi and Bluetooth".
QString remoteTooltip(int total, int wifi, int ble) {
    QString base = total <= 1 ? QStringLiteral("A remote is connected") : QString::number(total) + QStringLiteral(" remotes connected");
    if (wifi >= 1 && ble >= 1) return base + QStringLiteral(" over Wi-Fi and Bluetooth");
    if (wifi >= 1) return base + QStringLiteral(" over Wi-Fi");
    if (ble >= 1) return base + QStringLiteral(" over Bluetooth");
    return base;
}

QString companionTooltip(int count) {
    if (count < 2) return QStringLiteral("Companion is connected");
    return QString::number(count) + QStringLiteral(" Companion connections");
}

// Only exactly 1 is singular, so 0 gives "0 remotes".
QString remoteCountText(int count) {
    return count == 1 ? QStringLiteral("1 remote") : QString::number(count) + QStringLiteral(" remotes");
}

QString companionCountText(int count) {
    return count == 1 ? QStringLiteral("1 connection") : QString::number(count) + QStringLiteral(" connections");
}

// The port is added only when known, and the sentence always ends with a full stop.
QString companionCaption(std::optional<std::int64_t> port) {
    QString caption = QStringLiteral("Buttons and Stream Decks are controlling this machine via the control API");
    if (port) caption += QStringLiteral(" on port ") + QString::number(*port);
    return caption + QLatin1Char('.');
}

// Each point is given as a fraction of r's width and height, so the six-point open path scales to
// any rectangle, starting a quarter of the way down the left edge.
QPainterPath bluetoothRune(const QRectF& r) {
    auto at = [&r](double fx, double fy) { return QPointF(r.left() + r.width() * fx, r.top() + r.height() * fy); };
    QPainterPath path(at(0, 0.25));
    for (auto [fx, fy] : {std::pair{1.0, 0.75}, {0.5, 1.0}, {0.5, 0.0}, {1.0, 0.25}, {0.0, 0.75}}) path.lineTo(at(fx, fy));
    return path;
}

}  // namespace ombry::ui::pills
