// The settings window's rules as tables: no widget, no display.
#include <gtest/gtest.h>

#include "Ui/Settings/QRShareRow.hpp"
#include "Ui/Settings/SettingsRules.hpp"

namespace ombry::ui {
namespace {

using namespace settings;

// Walks allSettingsSections in its declared order, so the expected label and raw-value vectors fix
// both the order and the text. Each raw value must also round-trip through settingsSectionFromRaw
// back to the same section.
TEST(SettingsRules, SectionsInOrderWithTheirLabels) {
    std::vector<QString> labels;
    std::vector<std::string> raw;
    for (SettingsSection s : allSettingsSections) {
        labels.push_back(sectionRow(s).label);
        raw.emplace_back(rawValue(s));
        EXPECT_EQ(settingsSectionFromRaw(rawValue(s)), s);
    }
    EXPECT_EQ(labels, (std::vector<QString>{"General", "Output", "Media", "Remote Control", "Uploads"}));
    EXPECT_EQ(raw, (std::vector<std::string>{"general", "output", "media", "remote", "uploads"}));
    // Raw matching is exact. A capitalised label, a trailing space, an empty string or an unknown
    // name each give an empty optional, so a label can never stand in for a raw value.
    for (const char* none : {"", "General", "remote ", "storage"}) EXPECT_FALSE(settingsSectionFromRaw(none)) << none;
}

// versionString puts an em dash in place of each missing part. That keeps the "version (build)"
// shape even when both parts are absent.
TEST(SettingsRules, VersionTextWithADashForWhatIsMissing) {
    EXPECT_EQ(versionString(std::string("1.4.2"), std::string("418")), "1.4.2 (418)");
    EXPECT_EQ(versionString(std::string("2.0"), std::nullopt), QString::fromUtf8("2.0 (\u2014)"));
    EXPECT_EQ(versionString(std::nullopt, std::nullopt), QString::fromUtf8("\u2014 (\u2014)"));
    // A build given no build number says so: no "(0)" taken from the version's last part.
    EXPECT_EQ(appVersionString(), QString::fromUtf8("0.1.0 (\u2014)"));
}

// Each case pairs the text a field holds with what wholeNumber should give. An empty optional
// means the text is rejected.
TEST(SettingsRules, WholeNumbersAsTheFieldsReadThem) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Surrounding spaces, a leading sign and leading zeros are accepted ("007" and "+7" both give
    // 7). Group separators, decimals, a lone sign, trailing letters, a value too large for 64 bits
    // and a non-ASCII character each give nothing.
    for (const Case& c : {Case{"1920", 1920}, Case{" 2048 ", 2048}, Case{"0", 0}, Case{"-5", -5}, Case{"+7", 7},
                          Case{"007", 7}, Case{"", std::nullopt}, Case{"   ", std::nullopt}, Case{"abc", std::nullopt},
                          Case{"1,920", std::nullopt}, Case{"19.5", std::nullopt}, Case{"-", std::nullopt},
                          Case{"12a", std::nullopt}, Case{"99999999999999999999", std::nullopt},
                          Case{"\xd9\xa3", std::nullopt}}) {
        // The input text is streamed on failure, so a failing row names its own input.
        EXPECT_EQ(wholeNumber(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

// Sizes sit at the edges of the capacities noted below. 14 bytes fit the 21-module symbol, 15
// spill into the 25-module one, and 2331 fill the 177-module one. At 8 pixels a module that makes
// 168, 200 and 1416 pixels; 2332 bytes gives a null image.
TEST(QRShareRowRules, LevelMAtEightPixelsAModuleAndNoImageWhenTooLong) {
    struct Case {
        std::size_t bytes;
        int side;  // 0: no image
    };
    // Version 1 at level M holds 14 bytes, version 2 holds 26; version 40 holds 2331 (2953 at level L).
    for (const Case& c : {Case{14, 21 * 8}, Case{15, 25 * 8}, Case{26, 25 * 8}, Case{2331, 177 * 8}, Case{2332, 0}}) {
        const QImage image = QRShareRow::qrImage(std::string(c.bytes, 'a'));
        // A null image counts as side 0, so the too-long case is checked in the same column as the
        // others.
        EXPECT_EQ(image.isNull() ? 0 : image.width(), c.side) << c.bytes;
        if (!image.isNull()) {
            EXPECT_EQ(image.height(), image.width());
        }
    }
    // The pairing address is 21 bytes, more than the 14 of the smallest symbol, so it takes the
    // 25-module one: 25 × 8 = 200 pixels.
    const QImage pairing = QRShareRow::qrImage("ombry://10.0.0.5:7342");
    ASSERT_FALSE(pairing.isNull());
    EXPECT_EQ(pairing.width(), 200);
    // Black modules on white, the finder pattern in the top-left corner.
    EXPECT_EQ(pairing.pixelColor(4, 4), QColor(Qt::black));
    EXPECT_EQ(pairing.pixelColor(8 + 4, 8 + 4), QColor(Qt::white));
    // Empty input gives a null image rather than an empty symbol.
    EXPECT_TRUE(QRShareRow::qrImage("").isNull());
}


// issuesCopyText joins each summary with a line feed, in the order the issues are passed here. An
// empty list gives an empty string.
TEST(GeneralRules, IssuesAreCopiedOneLineEachNewestFirstWithoutATrailingLineFeed) {
    EXPECT_EQ(issuesCopyText({}), "");
    // The fourth field is the repeat count, which shows as "×N" in the summary (3 gives "×3").
    Issue once{"1", IssueCode::mediaMissing, std::string("intro.mov"), 1, 0};
    Issue thrice{"2", IssueCode::mediaMissing, std::string("outro.mov"), 3, 0};
    Issue bare{"3", IssueCode::controlServerFailed, std::nullopt, 2, 0};
    const std::string text = issuesCopyText({thrice, once, bare});
    EXPECT_EQ(text, thrice.summary() + "\n" + once.summary() + "\n" + bare.summary());
    // The text's last character is the last summary's last character, so no line feed follows it.
    EXPECT_EQ(text.back(), bare.summary().back());
    // rfind(prefix, 0) == 0 checks that the summary starts with the prefix. A count of 3 puts a
    // "×3" badge after the code, while a count of 1 puts none.
    EXPECT_EQ(thrice.summary().rfind("MED-01 \u00D73 \u00B7 ", 0), 0u) << thrice.summary();
    EXPECT_EQ(once.summary().rfind("MED-01 \u00B7 ", 0), 0u) << once.summary();
    // Without a subject the line ends with the advice alone.
    EXPECT_EQ(bare.summary(), "NET-02 \u00D72 \u00B7 " + bare.title() + " \u00B7 " + bare.message());
    // countBadge is empty for a single occurrence and "×N" from two on.
    EXPECT_EQ(countBadge(1), "");
    EXPECT_EQ(countBadge(2), QString::fromUtf8("\u00D72"));
}

// The home folder becomes "~" only as a whole path component. "/home/anabel" shares the characters
// of "/home/ana" but stays in full, and an empty home leaves the path untouched. The note always
// ends with a full stop.
TEST(GeneralRules, DataFolderNoteShortensTheHomeFolder) {
    const QString prefix = "Playlists, media catalog, thumbnails, and settings are located in ";
    EXPECT_EQ(dataFolderNote("/home/ana/.local/share/Ombry", "/home/ana"), prefix + "~/.local/share/Ombry.");
    EXPECT_EQ(dataFolderNote("/home/anabel/Ombry", "/home/ana"), prefix + "/home/anabel/Ombry.");
    EXPECT_EQ(dataFolderNote("/srv/Ombry", ""), prefix + "/srv/Ombry.");
}

// snappedDelay rounds to the nearest multiple of 5 and clamps to 0..500. For example, 2 gives 0, 3
// gives 5, 122 gives 120, 123 gives 125, 600 gives 500 and -20 gives 0.
TEST(OutputRules, DelayStepsOfFiveAndDisplayDetail) {
    for (auto [in, want] : std::vector<std::pair<double, std::int64_t>>{
             {0, 0}, {2, 0}, {3, 5}, {7.4, 5}, {122, 120}, {123, 125}, {499, 500}, {600, 500}, {-20, 0}})
        EXPECT_EQ(snappedDelay(in), want) << in;
    // The detail is width×height, with " · primary" added only while isPrimary is set.
    DisplayOutputManager::DisplayInfo d{1, "Studio", 2560, 1440, true};
    EXPECT_EQ(displayDetail(d), QString::fromUtf8("2560\u00D71440 \u00B7 primary"));
    d.isPrimary = false;
    EXPECT_EQ(displayDetail(d), QString::fromUtf8("2560\u00D71440"));
}

// portFromText drops every non-digit before parsing, so "80a80", "-7341" and spaced digits still
// give a port. Leading zeros are allowed, and the result must lie in 1..65535.
TEST(RemoteRules, PortKeepsDigitsOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> port;
    };
    for (const Case& c : {Case{"8080", 8080}, Case{"80a80", 8080}, Case{"07341", 7341}, Case{"65535", 65535},
                          Case{"1", 1}, Case{"0", std::nullopt}, Case{"65536", std::nullopt}, Case{"abc", std::nullopt},
                          Case{"", std::nullopt}, Case{"-7341", 7341}, Case{" 7 3 4 2 ", 7342},
                          Case{"\xd9\xa3\xd9\xa4", std::nullopt},  // Arabic-Indic digits are kept, then do not parse
                          Case{"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(portFromText(QString::fromUtf8(c.text)), c.port) << c.text;
    }
}

TEST(RemoteRules, PairingStringFromTheFirstNetworkAddress) {
    // The helper always uses port 7342 and takes the first URL as the output URL, so only the URL
    // list varies between cases.
    auto info = [](std::vector<std::string> urls) { return std::optional<ServerInfo>(ServerInfo{7342, urls[0], urls}); };
    EXPECT_EQ(pairingString(std::nullopt), std::nullopt);
    EXPECT_EQ(pairingString(info({"http://localhost:7342/"})), std::nullopt);
    EXPECT_EQ(pairingString(info({"http://localhost:7342/", "http://10.0.0.5:7342/"})), "ombry://10.0.0.5:7342");
    // The first non-local address in list order wins, whatever the addresses themselves.
    EXPECT_EQ(pairingString(info({"http://localhost:7342/", "http://192.168.1.20:7342/", "http://10.0.0.5:7342/"})),
              "ombry://192.168.1.20:7342");
    // Entries that do not parse or have no host are skipped.
    EXPECT_EQ(pairingString(info({"http://localhost:7342/", "not a url", "http://:7342/", "http://10.1.2.3:7342/"})),
              "ombry://10.1.2.3:7342");
}

// A password made only of blank characters counts as none, while any other text, even padded with
// spaces, locks the API. The title, symbol and note all follow that one flag.
TEST(RemoteRules, SecurityNoteTreatsABlankPasswordAsNone) {
    struct Case {
        const char* password;
        bool locked;
    };
    for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{"\t\n", false}, Case{"\xc2\xa0", false},
                          Case{"x", true}, Case{"  secret  ", true}}) {
        // SCOPED_TRACE tags every failure inside this loop body with the password under test.
        SCOPED_TRACE(c.password);
        const SecurityNote note = securityNote(c.password);
        EXPECT_EQ(note.locked, c.locked);
        EXPECT_EQ(note.title, c.locked ? "Password required" : "No password. Use trusted networks only");
        EXPECT_EQ(note.symbol, c.locked ? "lock.shield" : "exclamationmark.shield");
        EXPECT_TRUE(note.note.startsWith(c.locked ? "Every controller must supply" : "The control API has no"));
    }
}

// A warning appears only when the first argument is true and the state is known and not powered
// on. Resetting and unknown share the same "starting" text.
TEST(RemoteRules, BluetoothWarningsAndDiscoveryLines) {
    using bt::BluetoothState;
    EXPECT_EQ(bluetoothWarning(true, BluetoothState::poweredOff), "Bluetooth is turned off on this computer");
    EXPECT_EQ(bluetoothWarning(true, BluetoothState::unsupported), "This computer doesn't support Bluetooth LE");
    EXPECT_EQ(bluetoothWarning(true, BluetoothState::resetting), QString::fromUtf8("Bluetooth is starting\u2026"));
    EXPECT_EQ(bluetoothWarning(true, BluetoothState::unknown), QString::fromUtf8("Bluetooth is starting\u2026"));
    EXPECT_TRUE(bluetoothWarning(true, BluetoothState::unauthorized)->startsWith("Bluetooth access denied"));
    EXPECT_EQ(bluetoothWarning(true, BluetoothState::poweredOn), std::nullopt);
    // An absent state gives no warning. A false first argument gives none either, even when
    // Bluetooth is off.
    EXPECT_EQ(bluetoothWarning(true, std::nullopt), std::nullopt);
    EXPECT_EQ(bluetoothWarning(false, BluetoothState::poweredOff), std::nullopt);

    // discoveryLine shows nothing with no status or while advertising is starting. Registered is
    // ok with the name in curly quotes, and failed and blocked are warnings.
    EXPECT_EQ(discoveryLine(std::nullopt).style, DiscoveryLine::Style::none);
    EXPECT_EQ(discoveryLine(AdvertiseStatus{AdvertiseStatus::Kind::starting, {}, 0}).style, DiscoveryLine::Style::none);
    const auto ok = discoveryLine(AdvertiseStatus{AdvertiseStatus::Kind::registered, "Studio Mac", 0});
    EXPECT_EQ(ok.style, DiscoveryLine::Style::ok);
    EXPECT_EQ(ok.text, QString::fromUtf8("Discoverable on your network as \u201CStudio Mac\u201D"));
    // What is wrong and what to do, never a bare code: the usual cause by name, any other with its code.
    const auto noDaemon = discoveryLine(AdvertiseStatus{AdvertiseStatus::Kind::failed, {}, AdvertiseStatus::serviceNotRunning});
    EXPECT_EQ(noDaemon.style, DiscoveryLine::Style::warning);
    EXPECT_EQ(noDaemon.text, "Phones can't find this computer by name: the system's network discovery service "
                             "(avahi-daemon) isn't running. Start it; until then the QR code and the manual address "
                             "still work.");
    const auto failed = discoveryLine(AdvertiseStatus{AdvertiseStatus::Kind::failed, {}, -65563});
    EXPECT_EQ(failed.style, DiscoveryLine::Style::warning);
    EXPECT_EQ(failed.text, "Phones can't find this computer by name: network discovery failed (Avahi error -65563). "
                           "Restarting the avahi-daemon service may help; the QR code and the manual address still "
                           "work.");
    // The blocked kind is checked only for its style.
    EXPECT_EQ(discoveryLine(AdvertiseStatus{AdvertiseStatus::Kind::blocked, {}, 0}).style, DiscoveryLine::Style::warning);
}

}  // namespace
}  // namespace ombry::ui

