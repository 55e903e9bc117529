// The main window and the settings window on a screen of device-pixel ratio 2: every symbol drawn from
// the icon font into a label (the search glass, section and sidebar symbols, banner icons, the settings
// panes) is drawn at the screen's ratio, as sharp as the text beside it.
#include <QLabel>

#include "UiTestSupport.hpp"
#include "Ui/Shell/RootChromeView.hpp"

namespace ombry::ui_test {
namespace {

std::vector<std::string> blurry(QWidget* root) {
    std::vector<std::string> out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        const QPixmap pm = l->pixmap();
        if (pm.isNull()) continue;
        if (pm.devicePixelRatio() != 2) {
            QString path;
            for (QObject* o = l; o && o != root; o = o->parent()) path.prepend(o->objectName() + "/");
            out.push_back(path.toStdString() + " at " + std::to_string(pm.devicePixelRatio()));
        }
    }
    return out;
}

TEST_F(UiTest, SymbolsAreDrawnAtTheScreensPixelRatio) {
    ASSERT_EQ(qApp->devicePixelRatio(), 2);
    make();
    const MediaItem clip = add(image());
    playlist({clip.id}, [](Group& g) {
        g.icon = "star";
        g.advanceOnEnd = true;
    });
    auto& w = window();
    IssueLog::shared().report(IssueCode::mediaMissing, "Opening Titles.mov");
    turn();
    ASSERT_FALSE(w.chrome()->bannerIds().empty());
    const auto inMain = blurry(&w);
    EXPECT_TRUE(inMain.empty()) << inMain.size() << " blurry, first " << inMain.front();
    QWidget* settings = windows.open(QStringLiteral("settings"));
    ASSERT_TRUE(settings);
    turn();
    const auto inSettings = blurry(settings);
    EXPECT_TRUE(inSettings.empty()) << inSettings.size() << " blurry, first " << inSettings.front();
}

}  // namespace
}  // namespace ombry::ui_test
