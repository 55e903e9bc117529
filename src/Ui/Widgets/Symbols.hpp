#pragma once
// Symbols by the names the views use ("play.fill", "list.bullet"), drawn from the Material icons font by
// ligature name, in any colour at any size.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace ombry::ui::symbols {

// The Material ligature of a symbol name; none for a name the table does not hold.
std::optional<std::string_view> ligature(std::string_view name);
// Every name the table holds.
std::vector<std::string_view> names();
// The icon font at this pixel size; loaded from the installed font on first use.
QFont font(int pixelSize);
// Whether the icon font was found.
bool available();
// Draws the symbol centred in the rectangle; a name without a glyph draws nothing.
void draw(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);
// Names asked for that the table does not hold (and so drew nothing), for the tests to find.
std::set<std::string>& unresolved();
// At the screens' device-pixel ratio when none (0) is given.
QPixmap pixmap(std::string_view name, int size, const QColor& color, qreal devicePixelRatio = 0);
QIcon icon(std::string_view name, int size, const QColor& color);

}  // namespace ombry::ui::symbols
