/*
 * Turns state values into the window chrome's texts, colours, symbols and dialog requests, and
 * maps a dialog's button index back to an answer. Each question builder and its answer function
 * share one button order: the index the dialog returns is decoded by position, so reordering
 * buttons in a builder means changing its answer function too. None of the functions keep state;
 * the results depend only on the arguments and the theme colours.
 */
#include "Ui/Shell/ChromeRules.hpp"

#include <algorithm>
#include <cmath>

#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui::chrome {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
QString quoted(const std::string& s) { return QStringLiteral("\u201C") + q(s) + QStringLiteral("\u201D"); }
}  // namespace

// Keeps the order of `recent`, skips dismissed ids and stops once maxBanners are kept. With ids a,
// b, c, d, e and b dismissed, the result is a, c, d; an empty list gives an empty result.
std::vector<Issue> visibleIssues(const std::vector<Issue>& recent, const std::set<std::string>& dismissed) {
    std::vector<Issue> out;
    for (const Issue& i : recent) {
        if (dismissed.count(i.id)) continue;
        out.push_back(i);
        if (out.size() == maxBanners) break;
    }
    return out;
}

Severity severity(IssueCode code) {
    return code == IssueCode::browserSourceCodec ? Severity::warning : Severity::error;
}

QColor accent(Severity s) { return s == Severity::warning ? theme::yellow() : theme::live(); }

const char* bannerSymbol(Severity s) {
    return s == Severity::warning ? "exclamationmark.circle.fill" : "exclamationmark.triangle.fill";
}

// Counts of 1, 0 or below give an empty string; 3 gives "×3".
QString countText(int count) { return count >= 2 ? QStringLiteral("\u00D7%1").arg(count) : QString(); }

QString bannerAccessibleName(const Issue& issue) {
    return q(rawValue(issue.code)) + QStringLiteral(". ") + q(issue.title()) + QStringLiteral(". ") + q(issue.message());
}

DeletionTexts deletionTexts(const PendingDeletion& d) {
    // Only exactly one id takes the singular texts; an empty list takes the plural ones.
    const bool one = d.ids.size() == 1;
    if (d.kind == PendingDeletion::Kind::clips)
        return {QStringLiteral("Remove"),
                one ? QStringLiteral("The clip comes off the board and any playlist. The file on disk isn't touched.")
                    : QStringLiteral("The clips come off the board and any playlists. Files on disk aren't touched.")};
    return {QStringLiteral("Delete"), one ? QStringLiteral("Its clips stay in the library, under Unsorted.")
                                          : QStringLiteral("Their clips stay in the library, under Unsorted.")};
}

// Cancel first, so Return never deletes by accident.
DialogRequest deletionQuestion(const PendingDeletion& d, const std::string& title) {
    const DeletionTexts t = deletionTexts(d);
    DialogRequest r;
    r.style = DialogRequest::Style::warning;
    r.message = q(title);
    r.informative = t.message;
    // Cancel sits at index 0 and the destructive button at 1, matching deletionAnswer, where only
    // index 1 removes.
    r.buttons = {QStringLiteral("Cancel"), t.button};
    r.cancel = 0;
    r.destructive = 1;
    return r;
}

// Any other index, including one out of range, counts as cancel.
DeletionAnswer deletionAnswer(int button) { return button == 1 ? DeletionAnswer::remove : DeletionAnswer::cancel; }

DialogRequest deckQuestion(const PendingDeckImport& deck) {
    DialogRequest r;
    r.style = DialogRequest::Style::information;
    r.message = quoted(deck.deckName) + QStringLiteral(" has %1 slides").arg(deck.pages);
    r.informative = QStringLiteral("Import the slides into ") + quoted(deck.playlistName) +
                    QStringLiteral(", or as a playlist of their own?");
    r.buttons = {QStringLiteral("Add to ") + quoted(deck.playlistName),
                 QStringLiteral("New Playlist ") + quoted(deck.deckName), QStringLiteral("Cancel")};
    // Cancel at index 2 matches the fallback of deckAnswer.
    r.cancel = 2;
    return r;
}

DeckAnswer deckAnswer(int button) {
    // 0 adds to the playlist, 1 makes a new one, every other index cancels.
    return button == 0 ? DeckAnswer::addToPlaylist : button == 1 ? DeckAnswer::newPlaylist : DeckAnswer::cancel;
}

DialogRequest sequenceImportDialog(const PendingSequenceImport& p) {
    DialogRequest r;
    r.style = DialogRequest::Style::information;
    r.message = quoted(p.name) + QStringLiteral(" looks like an image sequence");
    r.informative = q(p.question());
    r.buttons = {QStringLiteral("Import as One Clip"), q(p.imagesButton()), QStringLiteral("Cancel")};
    r.cancel = 2;
    return r;
}

SequenceAnswer sequenceAnswer(int button) {
    // Same scheme as the deck question: 0, 1, and any other index cancels.
    return button == 0 ? SequenceAnswer::oneClip : button == 1 ? SequenceAnswer::images : SequenceAnswer::cancel;
}

namespace {
// A warning with one "OK" button, which also dismisses it.
DialogRequest warningAlert(const QString& title, const std::string& message) {
    DialogRequest r;
    r.style = DialogRequest::Style::warning;
    r.message = title;
    r.informative = q(message);
    // The single button is index 0, which is also the cancel index, so dismissing and pressing OK
    // read the same.
    r.buttons = {QStringLiteral("OK")};
    r.cancel = 0;
    return r;
}
}  // namespace

DialogRequest unsupportedFileAlert(const std::string& message) {
    return warningAlert(QStringLiteral("Unsupported file type"), message);
}

DialogRequest unusableFileAlert(const std::string& message) {
    return warningAlert(QStringLiteral("Couldn't use these files"), message);
}

DialogRequest capacityAlert(const std::string& message) { return warningAlert(QStringLiteral("The project is full"), message); }

OnAirState onAirState(bool live, bool outputReady) {
    // Live wins over ready: live with no ready output is still onAir.
    return live ? OnAirState::onAir : outputReady ? OnAirState::ready : OnAirState::waiting;
}

QString onAirText(OnAirState s) {
    switch (s) {
    case OnAirState::onAir: return QStringLiteral("On Air");
    case OnAirState::ready: return QStringLiteral("Ready");
    // Waiting falls through to the return after the switch, which also covers any value outside
    // the three.
    case OnAirState::waiting: break;
    }
    return QStringLiteral("Waiting");
}

QColor onAirColor(OnAirState s) {
    switch (s) {
    case OnAirState::onAir: return theme::live();
    case OnAirState::ready: return QColor(48, 209, 88);
    case OnAirState::waiting: break;
    }
    return theme::orange();
}

std::vector<Check> statusChecks(const CheckInputs& in) {
    // Disk is always reported ok; the order of the entries is fixed.
    return {{QStringLiteral("Engine"), in.engineStarted},      {QStringLiteral("Display"), in.openDisplays > 0},
            {QStringLiteral("OBS"), in.outputPages > 0},        {QStringLiteral("Audio"), in.previewConnected},
            {QStringLiteral("Remote"), in.remotes > 0},         {QStringLiteral("Companion"), in.companions > 0},
            {QStringLiteral("Disk"), true}};
}

// The small allowance keeps 0.29 at 29 % (0.29 × 100 is 28.999… in binary).
QString encodeText(const std::string& name, double fraction) {
    // Values are clamped to 0 to 1 before scaling, and NaN or either infinity gives 0. For example
    // 0.999 becomes 99.9, cut to 99; 1.5 becomes 100; -0.2 becomes 0.
    const double percent = std::isfinite(fraction) ? std::trunc(std::clamp(fraction, 0.0, 1.0) * 100 + 1e-9) : 0;
    return QStringLiteral("Encoding ") + quoted(name) + QStringLiteral("\u2026 %1%").arg(int(percent));
}

// Only a count of exactly 1 is singular; 0 gives "0 issues".
QString issueCountText(std::size_t count) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("issue") : QStringLiteral("issues"));
}

QString clockText(const QTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

// At 250 ms past the second this gives 750; exactly on a second it gives a full 1000.
int msToNextSecond(const QTime& time) { return 1000 - time.msec(); }

LaunchOutcome launchOutcome(bool hasSeenOnboarding, const std::string& lastRunVersion,
                            const std::string& runningVersion) {
    LaunchOutcome o;
    o.showOnboarding = !hasSeenOnboarding;
    // An empty last version, as on a first run, reports no update, and so does an unchanged
    // version; the running version is stored in every case.
    if (!lastRunVersion.empty() && lastRunVersion != runningVersion) o.updatedTo = runningVersion;
    o.storeLastRunVersion = runningVersion;
    return o;
}

}  // namespace ombry::ui::chrome
