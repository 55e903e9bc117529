/*
 * Widget-free rules for the main window: the first-run divider positions and the column widths
 * they give, the title, the project-name width, the quit question's text, and the saved-frame
 * texts. frameText writes the text that savedFrame reads back, and fittedFrame then brings that
 * frame inside the screens. legacyFrame reads an older four-number form and keeps it only on a
 * screen.
 */
#include "Ui/Shell/MainWindowRules.hpp"

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

namespace ombry::ui::mainwindow {

std::optional<Dividers> firstRunDividers(int w, int handle) {
    if (w <= 0) return std::nullopt;
    const int program = int(std::max(370.0, 0.28 * w));
    // With w=1400 and a 1px handle: program = max(370, 392) = 392, so the dividers sit at 245 and
    // 1400-392-1 = 1007.
    return Dividers{firstSidebarWidth, w - program - handle};
}

std::vector<int> firstRunSizes(int w, int handle) {
    const auto d = firstRunDividers(w, handle);
    if (!d) return {};
    const int sidebar = d->sidebar;
    // Same example: board 1007-245-1 = 761 and program 1400-1007-1 = 392; the widths and two
    // handles add back to 1400.
    const int board = d->program - sidebar - handle;
    const int program = w - d->program - handle;
    return {sidebar, board, program};
}

QString windowTitle(const std::optional<std::string>& projectName) {
    const QString app = QStringLiteral("Ombry");
    if (!projectName || projectName->empty()) return app;
    return QString::fromStdString(*projectName) + QStringLiteral(" \u2014 ") + app;
}

int projectNameWidth(int w) {
    // At w=1400, floor(483/24) = 20 gives 480; at w=1000 it is 72, raised to 200, as is any width
    // under 917.
    const int steps = int(std::floor((w - 917) / 24.0));
    return std::max(200, steps * 24);
}

QuitQuestion quitQuestion(bool live, const std::string& summary) {
    QuitQuestion q;
    q.message = live ? QStringLiteral("Quit Ombry while on air?") : QStringLiteral("Quit Ombry?");
    if (summary.empty()) {
        q.informative = QStringLiteral("Quitting stops all output immediately.");
    } else {
        QString s = QString::fromStdString(summary);
        // The first character (a whole UTF-16 pair when it is one) upper-cased, the rest unchanged.
        const int n = s.at(0).isHighSurrogate() && s.size() > 1 ? 2 : 1;
        s = s.left(n).toUpper() + s.mid(n);
        q.informative = s + QStringLiteral(". Quitting stops all output immediately.");
    }
    return q;
}

std::optional<std::string> strippedTilingState(const std::string& saved) {
    const auto brace = saved.find('{');
    if (brace == std::string::npos) return std::nullopt;
    return saved.substr(0, brace);
}

std::optional<QRect> legacyFrame(const std::string& text, const std::vector<QRect>& screens) {
    static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
    std::vector<double> v;
    // Reading stops at a fifth number, which the size check then rejects.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator() && v.size() < 5; ++it)
        v.push_back(std::stod(it->str()));
    if (v.size() != 4) return std::nullopt;
    const QRect r(int(std::lround(v[0])), int(std::lround(v[1])), int(std::lround(v[2])), int(std::lround(v[3])));
    // The unrounded values are checked: at least minWidth wide and a positive height.
    if (v[2] < minWidth || !(v[3] > 0)) return std::nullopt;
    for (const QRect& s : screens)
        if (s.intersects(r)) return r;
    return std::nullopt;
}

std::string frameText(const SavedFrame& saved) {
    const QRect& f = saved.frame;
    const QMargins& m = saved.margins;
    std::ostringstream out;
    out << f.x() << ' ' << f.y() << ' ' << f.width() << ' ' << f.height() << ' ' << m.left() << ' ' << m.top() << ' '
        << m.right() << ' ' << m.bottom();
    return out.str();
}

std::optional<SavedFrame> savedFrame(const std::string& text) {
    // Each number is capped at six digits so the stream reads below stay within int.
    static const std::regex shape(R"(\s*(-?\d{1,6})(\s+-?\d{1,6}){7}\s*)");
    if (!std::regex_match(text, shape)) return std::nullopt;
    std::istringstream in(text);
    int x, y, w, h, l, t, r, b;
    in >> x >> y >> w >> h >> l >> t >> r >> b;
    // The margins must not be negative, and the frame must be larger than its margins both ways.
    if (std::min({l, t, r, b}) < 0 || w <= l + r || h <= t + b) return std::nullopt;
    return SavedFrame{QRect(x, y, w, h), QMargins(l, t, r, b)};
}

SavedFrame fittedFrame(const SavedFrame& saved, const std::vector<QRect>& available) {
    if (available.empty()) return saved;
    const QRect& f = saved.frame;
    QRect area = available.front();
    // Starting at 0, a frame that overlaps no area keeps the first one.
    long long most = 0;
    for (const QRect& a : available) {
        const QRect common = a.intersected(f);
        // The area is computed in long long so large rectangles do not overflow int.
        const long long overlap = common.isEmpty() ? 0 : (long long)common.width() * common.height();
        if (overlap > most) {
            most = overlap;
            area = a;
        }
    }
    const QMargins& m = saved.margins;
    // The minimum client size plus the margins wins even over a smaller area.
    const int w = std::max(std::min(f.width(), area.width()), minWidth + m.left() + m.right());
    const int h = std::max(std::min(f.height(), area.height()), minHeight + m.top() + m.bottom());
    // Past the far edge first, so that a frame larger than the area keeps its near edge on it.
    const int x = std::max(std::min(f.x(), area.x() + area.width() - w), area.x());
    const int y = std::max(std::min(f.y(), area.y() + area.height() - h), area.y());
    return SavedFrame{QRect(x, y, w, h), m};
}

}  // namespace ombry::ui::mainwindow
