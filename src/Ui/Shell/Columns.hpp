#pragma once
// Where the main window's three columns come from. Each region's view plugs in here: replace the
// placeholder in Columns.cpp with a call that makes the view (SidebarView, PlaylistBoardView,
// ProgramPanelView) from the context, keeping the column's objectName ("sidebar", "board",
// "programColumn") on the widget returned.
#include <QWidget>

#include <functional>

#include "Ui/Program/ViewContext.hpp"

namespace ombry::ui {

struct ColumnFactories {
    using Factory = std::function<QWidget*(ViewContext& context, QWidget* parent)>;
    Factory sidebar;
    Factory board;
    Factory programColumn;
};

// The columns the application shows.
ColumnFactories defaultColumns();
// A named, empty column (until its view exists).
QWidget* placeholderColumn(const char* objectName, QWidget* parent);

}  // namespace ombry::ui
