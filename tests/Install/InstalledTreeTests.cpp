// The installed tree: this build installed into a temporary prefix, then its command line, its self-test
// and its desktop files checked as a packager would.
#include <gtest/gtest.h>

#include <filesystem>

#include "Shell.hpp"
#include "support/TestEnv.hpp"

namespace ombry {
namespace {

namespace fs = std::filesystem;

using test::quoted;
using test::sh;

// Each test gets a fresh prefix with this build installed into it, so a test that deletes an
// installed file cannot affect another test; canonical resolves the temporary path so it can be
// compared as a string with the self-test's first line.
class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = fs::canonical(ombry::test::tempDir("prefix"));
        // Stderr is merged into the captured text so a failed install shows cmake's own message in
        // the assertion.
        const auto installed = sh(std::string(OMBRY_CMAKE) + " --install " + quoted(OMBRY_BUILD_DIR) + " --prefix " +
                                  quoted(prefix) + " 2>&1");
        ASSERT_EQ(installed.status, 0) << installed.text;
        exe = prefix / "bin/ombry";
    }
    fs::path prefix, exe;
};

// The eight checks the self-test prints, in order; with its header and its closing line, a full
// report is ten lines.
const std::vector<std::string> okLines{
    "  ok    resource bundle is inside the app",
    "  ok    OutputBundle",
    "  ok    shaders",
    "  ok    UploadPage/upload.html",
    "  ok    NDI conversion shaders",
    "  ok    app-info.json embedded",
    "  ok    feedURL set",
    "  ok    publicEDKey set",
};

TEST_F(InstalledTree, SelfTestPassesAndFailsOnAMissingUploadPage) {
    auto out = sh(quoted(exe) + " --selftest");
    // The expected report is the header, the eight okLines, then "self-test passed": ten lines in
    // all.
    std::vector<std::string> want{"self-test: " + prefix.string()};
    want.insert(want.end(), okLines.begin(), okLines.end());
    want.push_back("self-test passed");
    EXPECT_EQ(out.lines(), want);
    EXPECT_EQ(out.status, 0);

    // The package is tested, not the session it runs in: a runtime folder that does not exist (after su,
    // sudo, in a build chroot) changes nothing.
    const auto elsewhere = sh("XDG_RUNTIME_DIR=" + quoted(prefix / "no-such-folder") + " " + quoted(exe) + " --selftest");
    EXPECT_EQ(elsewhere.lines(), want);
    EXPECT_EQ(elsewhere.status, 0);

    // With the upload page gone the report is still ten lines: header at 0, okLines[0..2] at 1 to
    // 3, so the upload page's check is at index 4.
    fs::remove(prefix / "share/ombry/UploadPage/upload.html");
    out = sh(quoted(exe) + " --selftest");
    ASSERT_EQ(out.lines().size(), 10u) << out.text;
    EXPECT_EQ(out.lines()[4], "  FAIL  UploadPage/upload.html");
    EXPECT_EQ(out.lines().back(), "self-test FAILED (1): UploadPage/upload.html");
    EXPECT_EQ(out.status, 1);
}

TEST_F(InstalledTree, SelfTestOfTheBuildTreeNamesTheSourceFolderItFellBackTo) {
    // The uninstalled binary in the build tree has no bundled resources, so its first check, at
    // index 1 after the header, fails and names the source resources folder it used instead.
    const auto out = sh(quoted(fs::path(OMBRY_BUILD_DIR) / "src/ombry") + " --selftest");
    ASSERT_EQ(out.lines().size(), 10u) << out.text;
    EXPECT_EQ(out.lines()[1], "  FAIL  resource bundle is inside the app \u2014 " +
                                  fs::canonical(fs::path(OMBRY_SOURCE_DIR) / "resources").string());
    EXPECT_EQ(out.status, 1);
}

TEST_F(InstalledTree, CommandLine) {
    struct Case {
        std::string args;
        int status;
        std::string firstLine;
    };
    // Only the exit status and first line are checked; "2>&1" is added where the expected line
    // goes to stderr.
    for (const Case& c : std::vector<Case>{
             {"--version", 0, "Ombry " OMBRY_VERSION},
             {"--help", 0, "Usage: ombry [options] [project.ombry]"},
             {"--frobnicate 2>&1", 2, "Unknown option \"--frobnicate\": see ombry --help."},
             {"show.ombry 2>&1", 1,
              "Ombry needs a graphical desktop session: no display was found (DISPLAY is not set)."},
         }) {
        SCOPED_TRACE(c.args);
        const auto out = sh(quoted(exe) + " " + c.args);
        EXPECT_EQ(out.status, c.status);
        ASSERT_FALSE(out.lines().empty());
        EXPECT_EQ(out.lines().front(), c.firstLine);
    }
}

TEST_F(InstalledTree, DesktopFilesAreValid) {
    const fs::path entry = prefix / "share/applications/com.dovel.Ombry.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = ombry::test::readFile(entry);
    // The newlines on both sides make this match a whole line, so added arguments after %f would
    // fail.
    EXPECT_NE(text.find("\nExec=ombry %f\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=com.dovel.Ombry\n"), std::string::npos);
    EXPECT_NE(text.find("MimeType=application/x-ombry-project;"), std::string::npos);
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/scalable/apps/com.dovel.Ombry.svg"));
    EXPECT_TRUE(fs::exists(prefix / "share/mime/packages/ombry.xml"));
    auto out = sh("desktop-file-validate " + quoted(entry) + " 2>&1");
    EXPECT_EQ(out.status, 0) << out.text;
    // Empty output is required as well, so even warnings from the validator fail the test.
    EXPECT_EQ(out.text, "");
    out = sh("appstreamcli validate --no-net " + quoted(prefix / "share/metainfo/com.dovel.Ombry.metainfo.xml") + " 2>&1");
    EXPECT_EQ(out.status, 0) << out.text;
}

}  // namespace
}  // namespace ombry
