// The packaging self-test's checks and report over trees made for each case.
#include <gtest/gtest.h>

#include <functional>

#include "App/SelfTest.hpp"
#include "support/TestEnv.hpp"

namespace ombry::selftest {
namespace {

namespace fs = std::filesystem;

// A complete installed tree: <prefix>/share/ombry with every resource the checks name.
Tree completeTree() {
    // Resolved with canonical so the paths the checks report and the expected lines built below
    // agree even where the temp folder is reached through a link.
    const fs::path prefix = fs::canonical(test::tempDir("prefix"));
    const fs::path root = prefix / "share/ombry";
    test::writeFile(root / "OutputBundle/index.html", "<html></html>");
    // Removing stagePresentFragment fails only the shaders check and removing ndiUYVYFragment only
    // the NDI check, as the cases below show.
    for (const char* s : {"stageQuadVertex.glsl", "stageTexturedFragment.glsl", "stageSolidFragment.glsl",
                          "stagePresentFragment.glsl", "ndiUYVYFragment.glsl", "ndiAlphaFragment.glsl",
                          "ndiStraightAlphaFragment.glsl"})
        test::writeFile(root / "shaders" / s, "void main() {}");
    test::writeFile(root / "UploadPage/upload.html", "<html></html>");
    test::writeFile(root / "app-info.json", R"({"feedURL": "", "publicEDKey": "key"})");
    // The prefix is the tree's appPath, which heads the report, and root is its resourceRoot,
    // which the cases below break.
    return {prefix, root};
}

TEST(SelfTest, ACompleteTreePrintsEightOkLinesAndPasses) {
    const Tree tree = completeTree();
    const auto checks = run(tree);
    // The report is one header line, one line per check in run order, and one summary line: ten in
    // all.
    EXPECT_EQ(report(tree, checks), (std::vector<std::string>{
                                        "self-test: " + tree.appPath.string(),
                                        "  ok    resource bundle is inside the app",
                                        "  ok    OutputBundle",
                                        "  ok    shaders",
                                        "  ok    UploadPage/upload.html",
                                        "  ok    NDI conversion shaders",
                                        "  ok    app-info.json embedded",
                                        "  ok    feedURL set",
                                        "  ok    publicEDKey set",
                                        "self-test passed",
                                    }));
    EXPECT_EQ(exitStatus(checks), 0);
}

TEST(SelfTest, EachMissingPieceFailsItsOwnLines) {
    struct Case {
        const char* what;
        std::function<void(Tree&)> breakIt;
        std::vector<std::string> failed;
    };
    // Each case lists the names of the checks that must fail after its change, in the order run
    // returns them; all other checks must still pass.
    const std::vector<Case> cases{
        {"upload page removed", [](Tree& t) { fs::remove(t.resourceRoot / "UploadPage/upload.html"); },
         {"UploadPage/upload.html"}},
        {"a shader removed", [](Tree& t) { fs::remove(t.resourceRoot / "shaders/stagePresentFragment.glsl"); },
         {"shaders"}},
        {"output page folder without its page", [](Tree& t) { fs::remove(t.resourceRoot / "OutputBundle/index.html"); },
         {"OutputBundle"}},
        {"NDI shaders removed", [](Tree& t) { fs::remove(t.resourceRoot / "shaders/ndiUYVYFragment.glsl"); },
         {"NDI conversion shaders"}},
        {"feed address a number",
         [](Tree& t) { test::writeFile(t.resourceRoot / "app-info.json", R"({"feedURL": 5, "publicEDKey": ""})"); },
         {"feedURL set"}},
        {"no key", [](Tree& t) { test::writeFile(t.resourceRoot / "app-info.json", R"({"feedURL": "x"})"); },
         {"publicEDKey set"}},
        {"app-info.json unreadable", [](Tree& t) { test::writeFile(t.resourceRoot / "app-info.json", "{"); },
         {"app-info.json embedded", "feedURL set", "publicEDKey set"}},
        {"no resources at all", [](Tree& t) { t.resourceRoot.clear(); },
         {"resource bundle is inside the app", "OutputBundle", "shaders", "UploadPage/upload.html",
          "NDI conversion shaders", "app-info.json embedded", "feedURL set", "publicEDKey set"}},
    };
    // Every case starts from a new complete tree so that earlier breakages do not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree = completeTree();
        c.breakIt(tree);
        const auto checks = run(tree);
        const auto lines = report(tree, checks);
        ASSERT_EQ(lines.size(), 10u) << "all eight lines always print";
        std::vector<std::string> failed;
        for (const auto& check : checks)
            if (!check.passed) failed.push_back(check.name);
        EXPECT_EQ(failed, c.failed);
        // The expected summary counts and joins the failed names; for the unreadable app-info.json
        // it is "self-test FAILED (3): app-info.json embedded, feedURL set, publicEDKey set".
        std::string summary = "self-test FAILED (" + std::to_string(c.failed.size()) + "): ";
        for (std::size_t i = 0; i < c.failed.size(); ++i) summary += (i ? ", " : "") + c.failed[i];
        EXPECT_EQ(lines.back(), summary);
        // Check i's line sits at i + 1, behind the header, and its first eight characters hold the
        // verdict padded to the same width.
        for (std::size_t i = 0; i < checks.size(); ++i)
            EXPECT_EQ(lines[i + 1].substr(0, 8), checks[i].passed ? "  ok    " : "  FAIL  ");
        // Any failed check makes the exit status 1, where the complete tree gave 0.
        EXPECT_EQ(exitStatus(checks), 1);
    }
}

TEST(SelfTest, ResourcesOutsideTheAppFailTheFirstCheckWithTheirPath) {
    Tree tree = completeTree();
    // The build tree's fallback: a resource folder that lies elsewhere, reached through a link.
    const fs::path elsewhere = test::tempDir("elsewhere");
    // The folder is moved away and a directory link is put in its old place, so every file is
    // still reached through resourceRoot but its resolved location lies outside the app.
    fs::rename(tree.resourceRoot, elsewhere / "resources");
    fs::create_directory_symlink(elsewhere / "resources", tree.resourceRoot);
    const auto checks = run(tree);
    const auto lines = report(tree, checks);
    // The failing first check names the resolved target after an em dash, which is why the
    // expectation resolves it too.
    EXPECT_EQ(lines[1], "  FAIL  resource bundle is inside the app \u2014 " + fs::canonical(elsewhere / "resources").string());
    EXPECT_EQ(lines[2], "  ok    OutputBundle") << "the other checks still read that folder";
    EXPECT_EQ(lines.back(), "self-test FAILED (1): resource bundle is inside the app");
}

}  // namespace
}  // namespace ombry::selftest
