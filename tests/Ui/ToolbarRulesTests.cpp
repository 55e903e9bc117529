// The toolbar's rules as tables: the middle truncation of the project name, the picker's entries and the
// pills' texts, colours and the Bluetooth mark.
#include <gtest/gtest.h>

#include <QTextBoundaryFinder>

#include "Ui/Program/GlassMenuPicker.hpp"
#include "Ui/Program/PillRules.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Shell/ToolbarRules.hpp"

namespace ombry::ui {
namespace {

// Ten pixels a character, the ellipsis too: widths say how many characters fit.
qreal tenEach(const QString& s) { return 10.0 * s.size(); }

// With tenEach every character, the ellipsis included, costs ten pixels, so a width of w pixels
// leaves room for w/10 characters, one of which is the ellipsis. At 310 that leaves 31 slots and k
// = 30 kept; 58% of 30 is 17.4, so 17 go in front and 13 behind. At 110, k = 10 gives 5 and 5.
TEST(ToolbarRules, TheNameIsCutInTheMiddleKeepingMostCharactersWithFiftyEightPercentInFront) {
    // 62 characters, far longer than any width in the table except the exact-fit case.
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    struct Case {
        QString name;
        qreal width;
        QString shown;
    };
    // Four characters is the floor: at 10 or 55 pixels the alphabet still keeps AB and 89. "ABCDE"
    // at 45 is cut to five characters of its own length. "ABCD" has fewer characters than a cut at
    // the floor (four plus the ellipsis), so it stays whole. The empty name stays empty.
    for (const Case& c : {
             Case{"Sunday Service", 140, "Sunday Service"},  // fits exactly
             Case{alphabet, 310, alphabet.left(17) + QChar(0x2026) + alphabet.right(13)},  // k = 30: 17 and 13
             Case{alphabet, 110, alphabet.left(5) + QChar(0x2026) + alphabet.right(5)},    // k = 10: 5 and 5
             Case{alphabet, 10, "AB" + QString(QChar(0x2026)) + "89"},  // four kept even when they do not fit
             Case{alphabet, 55, "AB" + QString(QChar(0x2026)) + "89"},
             Case{"ABCDE", 45, "AB" + QString(QChar(0x2026)) + "DE"},
             Case{"ABCD", 10, "ABCD"},  // cutting would only lengthen it
             Case{"", 0, ""},
         })
        EXPECT_EQ(toolbar::middleTruncated(c.name, c.width, tenEach), c.shown) << c.name.toStdString() << " in " << c.width;
    // These three checks agree with 0.58 × k rounded down: 17.4 gives 17, 5.8 gives 5 and 2.32
    // gives 2.
    EXPECT_EQ(toolbar::frontCharacters(30), 17);
    EXPECT_EQ(toolbar::frontCharacters(10), 5);
    EXPECT_EQ(toolbar::frontCharacters(4), 2);
}

// The cut must fall between graphemes, not between UTF-16 code units, when the measure given to
// middleTruncated counts graphemes.
TEST(ToolbarRules, ReadersCharactersAreNeverCutInTwo) {
    // "é" as e and a combining accent, and a flag of two regional indicators: one character each.
    const QString accent = QStringLiteral("e\u0301");
    // Each regional indicator lies outside the BMP, so it takes a surrogate pair: the flag is four
    // QChars yet one grapheme.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    QString name;
    // Ten accented e's, twenty QChars in all.
    for (int i = 0; i < 10; ++i) name += accent;
    name += QStringLiteral("middle");
    // The name holds 10 + 6 + 10 = 26 graphemes but 20 + 6 + 40 = 66 QChars.
    for (int i = 0; i < 10; ++i) name += flag;
    // Width counted in characters a reader sees, ten pixels each.
    auto perceived = [](const QString& s) {
        // Counts grapheme starts: each pass adds one, then jumps to the next boundary until the
        // end of the string or -1.
        int n = 0;
        QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
        for (qsizetype at = 0; at >= 0 && at < s.size(); at = f.toNextBoundary()) ++n;
        return 10.0 * n;
    };
    // 110 pixels leave 11 grapheme slots, so 10 are kept; frontCharacters(10) = 5 in front and 5
    // behind. That yields five whole accents and five whole flags, with no half pair or bare
    // combining mark.
    const QString shown = toolbar::middleTruncated(name, 110, perceived);  // 10 characters and the ellipsis
    EXPECT_EQ(shown, accent.repeated(5) + QChar(0x2026) + flag.repeated(5));
}

// pickerEntries keeps the order of the options and checks only an entry whose text equals the
// selection exactly.
TEST(PickerRules, TheSelectionIsCheckedOnlyWhenItIsOffered) {
    const QStringList options{"1920x1080", "1280x720", "3840x2160", "2048x1080"};
    EXPECT_EQ(pickerEntries(options, "1280x720"),
              (std::vector<PickerEntry>{{"1920x1080", false}, {"1280x720", true}, {"3840x2160", false}, {"2048x1080", false}}));
    // A selection that is not among the options leaves every entry unchecked rather than checking
    // a fallback.
    for (const auto& e : pickerEntries(options, "1000x1000")) EXPECT_FALSE(e.checked);
    // No options gives no entries, whatever the selection.
    EXPECT_TRUE(pickerEntries({}, "60p").empty());
}

// Offline takes a fixed dark grey tint with a dot in the live colour, and it offers "Cut to black"
// just as live does; only black offers "Restore output".
TEST(PillRules, TheOutputPillNamesTheProgramStateAndWhatAClickDoes) {
    struct Case {
        OutputStatus status;
        const char* label;
        QColor tint, dot;
        const char* tooltip;
    };
    for (const Case& c : {Case{OutputStatus::live, "LIVE", theme::live(), Qt::white, "Cut to black"},
                          Case{OutputStatus::black, "BLACK", theme::black(), Qt::white, "Restore output"},
                          Case{OutputStatus::offline, "OFFLINE", QColor::fromRgbF(0.22f, 0.22f, 0.22f), theme::live(),
                               "Cut to black"}}) {
        const auto look = pills::outputPill(c.status);
        EXPECT_EQ(look.label, c.label);
        EXPECT_EQ(look.tint, c.tint) << c.label;
        EXPECT_EQ(look.dot, c.dot) << c.label;
        EXPECT_EQ(look.tooltip, c.tooltip);
    }
}

// pillText adds "×n" only from two connections on, so a count of 0 or 1 shows the bare label.
TEST(PillRules, ConnectionTextsCountRemotesAndTheirTransports) {
    EXPECT_EQ(pills::pillText("REMOTE", 0), "REMOTE");
    EXPECT_EQ(pills::pillText("REMOTE", 1), "REMOTE");
    EXPECT_EQ(pills::pillText("REMOTE", 3), QString("REMOTE \u00D73"));
    EXPECT_EQ(pills::pillText("COMPANION", 2), QString("COMPANION \u00D72"));
    struct Case {
        int total, wifi, ble;
        const char* tooltip;
    };
    // Total 0 or 1 both give the singular sentence. The transport phrase names Wi-Fi, Bluetooth or
    // both after the counts that are non-zero, and it is dropped when both are zero.
    for (const Case& c : {Case{1, 1, 0, "A remote is connected over Wi-Fi"},
                          Case{3, 2, 1, "3 remotes connected over Wi-Fi and Bluetooth"},
                          Case{1, 0, 0, "A remote is connected"}, Case{2, 0, 2, "2 remotes connected over Bluetooth"},
                          Case{0, 0, 0, "A remote is connected"}})
        EXPECT_EQ(pills::remoteTooltip(c.total, c.wifi, c.ble), c.tooltip);
    EXPECT_EQ(pills::companionTooltip(1), "Companion is connected");
    EXPECT_EQ(pills::companionTooltip(2), "2 Companion connections");
    EXPECT_EQ(pills::remoteCountText(1), "1 remote");
    EXPECT_EQ(pills::remoteCountText(2), "2 remotes");
    EXPECT_EQ(pills::companionCountText(1), "1 connection");
    EXPECT_EQ(pills::companionCountText(2), "2 connections");
    // With a port the caption names it; with std::nullopt the sentence ends after "control API".
    EXPECT_EQ(pills::companionCaption(7341),
              "Buttons and Stream Decks are controlling this machine via the control API on port 7341.");
    EXPECT_EQ(pills::companionCaption(std::nullopt),
              "Buttons and Stream Decks are controlling this machine via the control API.");
}

// In the rect (10, 20, 8, 12), x 10, 14 and 18 are the left edge, centre and right edge. y 20 and
// 32 are top and bottom, and 23 and 29 are a quarter and three quarters of the height (20 + 3, 20
// + 9).
TEST(PillRules, TheBluetoothMarkIsOneOpenPathThroughSixPoints) {
    const QPainterPath path = pills::bluetoothRune(QRectF(10, 20, 8, 12));
    ASSERT_EQ(path.elementCount(), 6);
    const QPointF expected[] = {{10, 23}, {18, 29}, {14, 32}, {14, 20}, {18, 23}, {10, 29}};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(QPointF(path.elementAt(i)), expected[i]) << i;
    EXPECT_TRUE(path.elementAt(0).isMoveTo());
    // The path starts with a moveTo and ends at a point other than its start, so it is a single
    // unclosed stroke.
    EXPECT_NE(QPointF(path.elementAt(5)), QPointF(path.elementAt(0))) << "not closed";
}

}  // namespace
}  // namespace ombry::ui
