/*
 * Keeps the issue banners and the updated banner in one vertical layout laid over the bottom of
 * its parent, and asks the state's pending questions one dialog at a time. A RefreshGate watching
 * issues, pending deletion and imports calls refresh, which rebuilds the banners from the issue
 * log, opens or closes the slides link sheet to match the state, then asks the next question.
 * placeBanners sizes and places the widget whenever the parent, the column or the layout changes,
 * and maskGaps limits the pointer to the banners. The first show queues the launch task, which may
 * present onboarding and add the updated banner.
 */
#include "Ui/Shell/RootChromeView.hpp"

#include <QEvent>
#include <QRegion>
#include <QVBoxLayout>

#include <algorithm>

#include "Engine/Intake/SlideImport.hpp"
#include "Engine/Update/UpdateFeed.hpp"
#include "Ui/Bridge/DialogService.hpp"
#include "Ui/Bridge/Preferences.hpp"
#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Bridge/WindowRegistry.hpp"
#include "Ui/Settings/SettingsView.hpp"
#include "Ui/Shell/ChromeRules.hpp"
#include "Ui/Shell/IssueBannerView.hpp"
#include "Ui/Shell/SlidesLinkSheet.hpp"
#include "Ui/Shell/UpdatedBanner.hpp"

namespace ombry::ui {

// A function-local static, so one presenter is shared by every chrome view; it stays empty until
// something assigns it, and runLaunchTask checks it before calling.
RootChromeView::OnboardingPresenter& RootChromeView::onboardingPresenter() {
    static OnboardingPresenter presenter;
    return presenter;
}

// The layout becomes this widget's own: banners in order with 8 px between them and 8 px under the
// last.
RootChromeView::RootChromeView(ViewContext& context, QWidget* parent, std::string runningVersion)
    : QWidget(parent), context_(context), runningVersion_(std::move(runningVersion)) {
    setObjectName(QStringLiteral("rootChrome"));
    banners_ = new QVBoxLayout(this);
    banners_->setContentsMargins(0, 0, 0, 8);
    banners_->setSpacing(8);
    // Laid over the bottom of its parent (the window's content), so banners coming and going move nothing.
    if (parent) parent->installEventFilter(this);
    // Any notify of the three watched aspects runs refresh through the gate; askNext pokes the
    // same gate after each answer so the next question gets its turn.
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(context_.stateSignals, {Aspect::issues, Aspect::pendingDeletion, Aspect::imports});
}

SlidesLinkSheet* RootChromeView::slidesLinkSheet() const { return sheet_; }

// askNext returns at once while a question is open, so calling refresh often never stacks dialogs.
void RootChromeView::refresh() {
    syncBanners();
    syncSheet();
    askNext();
}

// Reads the layout rather than bannerById_, so the order is the shown one; the updated banner
// fails the cast and is skipped.
std::vector<std::string> RootChromeView::bannerIds() const {
    std::vector<std::string> ids;
    for (int i = 0; i < banners_->count(); ++i)
        if (auto* b = qobject_cast<IssueBannerView*>(banners_->itemAt(i)->widget())) ids.push_back(b->issueId());
    return ids;
}

// Reconciles by issue id: a banner already shown is reused and updated, a new issue gets a new
// banner, and one whose issue is no longer visible is removed. For example, shown {a, b} and
// visible {b, c}: b is kept, c is created, a is hidden and deleted.
void RootChromeView::syncBanners() {
    const IssueLog& log = IssueLog::shared();
    const std::vector<Issue> visible = chrome::visibleIssues(log.recent(), log.dismissed());
    std::map<std::string, IssueBannerView*> kept;
    for (const Issue& issue : visible) {
        // Erasing the reused entry leaves in bannerById_ only the banners whose issue has gone.
        auto it = bannerById_.find(issue.id);
        IssueBannerView* banner = nullptr;
        if (it != bannerById_.end()) {
            banner = it->second;
            banner->setIssue(issue);
            bannerById_.erase(it);
        } else {
            IssueBannerView::Actions actions;
            actions.copy = [this](const std::string& text) { context_.state.copyPlainText(text); };
            actions.contactSupport = [this] { contactSupport(); };
            // Dismiss is by id: the full Issue is looked up among the log's recent ones, and an id
            // no longer there does nothing.
            actions.dismiss = [](const std::string& id) {
                for (const Issue& i : IssueLog::shared().recent())
                    if (i.id == id) return IssueLog::shared().dismiss(i);
            };
            banner = new IssueBannerView(issue, std::move(actions), this);
        }
        kept[issue.id] = banner;
    }
    for (auto& [id, gone] : bannerById_) {
        gone->hide();
        // deleteLater waits for the event loop, so a banner still inside one of its own handlers
        // is not destroyed under it.
        gone->deleteLater();
    }
    bannerById_ = std::move(kept);
    // Newest on top, the updated banner below them.
    // A taken item is the caller's to delete (the widget stays).
    while (QLayoutItem* item = banners_->takeAt(0)) delete item;
    for (const Issue& issue : visible) {
        IssueBannerView* b = bannerById_[issue.id];
        banners_->addWidget(b);
        b->show();
    }
    // Added last, centred at its own width, so it sits under the issue banners.
    if (updatedBanner_) banners_->addWidget(updatedBanner_, 0, Qt::AlignHCenter);
    placeBanners();
}

void RootChromeView::setColumn(QWidget* column, std::function<void(int)> onStackHeight) {
    column_ = column;
    onStackHeight_ = std::move(onStackHeight);
    // The filter makes the column's resizes and moves place the banners again; column_ is a
    // QPointer, so a destroyed column drops back to the whole host's width.
    if (column) column->installEventFilter(this);
    placeBanners();
}

void RootChromeView::placeBanners() {
    QWidget* host = parentWidget();
    if (!host) return;  // on its own (a test's chrome): a plain column
    // Banners are at most 720 wide, centred over the content, their stack resting on its bottom edge. With
    // none it stays shown (its questions follow the state) but has no height. With a column, within it: the
    // sidebar's output rows and the program column's buttons stay uncovered.
    QRect area = host->rect();
    // The area keeps the host's full height but takes the column's x and width.
    if (column_ && column_->isVisible()) area.setRect(column_->mapTo(host, QPoint(0, 0)).x(), 0, column_->width(), host->height());
    // Example: an area 1000 wide gives w = min(720, 976) = 720 at x = area.x + 140; one 300 wide
    // gives w = 276 at x = area.x + 12.
    const int w = std::max(0, std::min(720, area.width() - 24));
    // Activating first makes the measured height match the banners just added or removed.
    banners_->activate();
    int h = 0;
    if (banners_->count() > 0)
        h = banners_->hasHeightForWidth() ? banners_->totalHeightForWidth(w) : banners_->totalSizeHint().height();
    // y is the host's height minus the stack's, so the stack's bottom edge rests on the host's
    // bottom.
    setGeometry(area.x() + (area.width() - w) / 2, host->height() - h, w, h);
    maskGaps();
    raise();
    // The callback runs only on a change; starting from -1 makes the first placement report even a
    // height of 0.
    if (h != stackHeight_) {
        stackHeight_ = h;
        if (onStackHeight_) onStackHeight_(h);
    }
}

// Only the banners themselves take the pointer; the gaps between them leave the board clickable.
void RootChromeView::maskGaps() {
    if (!parentWidget() || height() == 0) return;
    QRegion shown;
    for (int i = 0; i < banners_->count(); ++i)
        if (QWidget* b = banners_->itemAt(i)->widget()) shown += b->geometry();
    if (!shown.isEmpty()) setMask(shown);
}

void RootChromeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // setGeometry in placeBanners resizes the widget; the mask follows the new banner positions.
    maskGaps();
}

bool RootChromeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        placeBanners();
    if (watched == column_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placeBanners();
    // The event always goes on; the filter only watches.
    return QWidget::eventFilter(watched, event);
}

bool RootChromeView::event(QEvent* event) {
    // A banner's text or size changed: the stack's height follows.
    if (event->type() == QEvent::LayoutRequest) placeBanners();
    return QWidget::event(event);
}

void RootChromeView::contactSupport() {
    openSettings(context_.windows, context_.state, SettingsSection::general);
}

void RootChromeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // launched_ keeps the launch task to the first show, since the widget can be hidden and shown
    // again.
    if (launched_) return;
    launched_ = true;
    // Queued, so the task runs after the show event has been handled.
    QMetaObject::invokeMethod(this, [this] { runLaunchTask(); }, Qt::QueuedConnection);
}

void RootChromeView::runLaunchTask() {
    Preferences& prefs = context_.preferences;
    const chrome::LaunchOutcome o = chrome::launchOutcome(prefs.hasSeenOnboarding(), prefs.lastRunVersion(), runningVersion_);
    if (o.showOnboarding && onboardingPresenter()) {
        showOnboarding_ = true;
        // The dismissal can come after this view is destroyed; the pointer guards the flag, while
        // the preference is still set.
        QPointer<RootChromeView> self(this);
        onboardingPresenter()(context_, QWidget::window(), [self, &prefs] {
            if (self) self->showOnboarding_ = false;
            prefs.setHasSeenOnboarding(true);
        });
    }
    if (o.updatedTo) {
        updatedTo_ = o.updatedTo;
        auto notes = UpdateNotes::document(prefs.lastUpdateNotesVersion(), prefs.lastUpdateNotesHTML(), *o.updatedTo);
        updatedBanner_ = new UpdatedBanner(*o.updatedTo, std::move(notes), [this] {
            updatedTo_.reset();
            // Leaves through the next turn: this runs inside the banner's own button.
            if (updatedBanner_) updatedBanner_->deleteLater();
            updatedBanner_ = nullptr;
            syncBanners();
        }, this);
        syncBanners();
    }
    // Stored on every launch, whether or not onboarding or the banner appeared.
    prefs.setLastRunVersion(o.storeLastRunVersion);
}

void RootChromeView::syncSheet() {
    AppState& s = context_.state;
    // sheet_ is a QPointer: a sheet already deleted counts as none, so a new one opens.
    if (s.slidesLinkSheetOpen() && !sheet_) {
        sheet_ = new SlidesLinkSheet(s, QWidget::window());
        // Capturing this sheet apart from sheet_ lets the handler tell whether sheet_ has since
        // moved on to another sheet.
        connect(sheet_, &QDialog::finished, this, [this, sheet = sheet_] {
            // Each opening shows a new sheet, even before this one is deleted.
            if (sheet_ == sheet) sheet_ = nullptr;
            if (sheet) sheet->deleteLater();
            // Every way the sheet finishes, Import, Cancel or the reject below, clears the state's
            // flag.
            context_.state.setSlidesLinkSheetOpen(false);
        });
        sheet_->open();
    } else if (!s.slidesLinkSheetOpen() && sheet_ && sheet_->isVisible()) {
        // reject emits finished, which runs the handler above.
        sheet_->reject();
    }
}

// One question at a time, in this order; each answer goes to the state and clears what it answered.
void RootChromeView::askNext() {
    // asking_ is set before each dialog and cleared by answered, so at most one question is open.
    if (asking_) return;
    AppState& s = context_.state;
    QPointer<RootChromeView> self(this);
    // An answer can arrive after this view is gone; then nothing is cleared or poked.
    auto answered = [self] {
        if (!self) return;
        self->asking_ = false;
        self->gate_->poke();
    };
    QWidget* parent = QWidget::window();

    if (s.pendingDeletion) {
        // A copy, so the answer can be compared with what was asked even if the state has moved
        // on.
        const PendingDeletion asked = *s.pendingDeletion;
        asking_ = true;
        context_.dialogs.ask(parent, chrome::deletionQuestion(asked, s.deletionTitle(asked)),
                             [&s, asked, answered](int button) {
                                 // A deletion that replaced the one asked about is asked about in turn.
                                 if (s.pendingDeletion == asked) {
                                     if (chrome::deletionAnswer(button) == chrome::DeletionAnswer::remove) {
                                         if (asked.kind == PendingDeletion::Kind::clips)
                                             s.removeFromLibrary({asked.ids.begin(), asked.ids.end()});
                                         else
                                             for (const std::string& id : asked.ids) s.deleteGroup(id);
                                     }
                                     s.pendingDeletion.reset();
                                     // The notify also reaches this view's gate, so the next
                                     // question is looked at.
                                     s.notify(Aspect::pendingDeletion);
                                 }
                                 answered();
                             });
        return;
    }
    if (!s.pendingDeckImports().empty()) {
        // Only the front import is asked; the answer removes it by id, as the queue may have
        // changed while the dialog was open.
        const PendingDeckImport deck = s.pendingDeckImports().front();
        asking_ = true;
        context_.dialogs.ask(parent, chrome::deckQuestion(deck), [&s, deck, answered](int button) {
            auto& queue = s.pendingDeckImports();
            // Removed before any import starts and whatever the answer, so a cancelled deck is not
            // asked about again.
            std::erase_if(queue, [&](const PendingDeckImport& d) { return d.id == deck.id; });
            s.notify(Aspect::imports);
            switch (chrome::deckAnswer(button)) {
            case chrome::DeckAnswer::addToPlaylist:
                s.importDeck(deck.pdf, SlideImport::deckName(deck.pdf), deck.playlistId, false);
                break;
            case chrome::DeckAnswer::newPlaylist:
                s.importDeck(deck.pdf, SlideImport::deckName(deck.pdf), std::nullopt, false);
                break;
            case chrome::DeckAnswer::cancel: break;
            }
            answered();
        });
        return;
    }
    if (!s.pendingSequenceImports().empty()) {
        const PendingSequenceImport pending = s.pendingSequenceImports().front();
        asking_ = true;
        context_.dialogs.ask(parent, chrome::sequenceImportDialog(pending), [&s, pending, answered](int button) {
            auto& queue = s.pendingSequenceImports();
            std::erase_if(queue, [&](const PendingSequenceImport& p) { return p.id == pending.id; });
            s.notify(Aspect::imports);
            switch (chrome::sequenceAnswer(button)) {
            case chrome::SequenceAnswer::oneClip:
                // With no frames, choosing one clip imports nothing.
                if (!pending.frames.empty()) s.importSequence(pending.frames, pending.name, pending.playlistId, pending.fps);
                break;
            case chrome::SequenceAnswer::images:
                s.addMedia(pending.frames, pending.playlistId, true, false);
                break;
            case chrome::SequenceAnswer::cancel: break;
            }
            answered();
        });
        return;
    }
    // An alert replaced while it was shown is shown again with the new text.
    using Current = const std::optional<std::string>& (AppState::*)() const;
    // Asks one text prompt if present and returns whether it did; a true result stops askNext so
    // later prompts wait their turn.
    auto alert = [&](Current current, DialogRequest (*request)(const std::string&), void (AppState::*clear)()) {
        const std::optional<std::string> text = (s.*current)();
        if (!text) return false;
        asking_ = true;
        context_.dialogs.ask(parent, request(*text), [&s, text, current, clear, answered](int) {
            if ((s.*current)() == text) (s.*clear)();
            answered();
        });
        return true;
    };
    // The unsupported-file prompt comes before the capacity alert; its wording depends on whether
    // the prompt names file types.
    if (alert(&AppState::unsupportedFilePrompt,
              s.unsupportedFilePromptNamesTypes() ? chrome::unsupportedFileAlert : chrome::unusableFileAlert,
              &AppState::clearUnsupportedFilePrompt))
        return;
    alert(&AppState::capacityAlert, chrome::capacityAlert, &AppState::clearCapacityAlert);
}

}  // namespace ombry::ui
