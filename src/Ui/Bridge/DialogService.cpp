/*
 * Turns a DialogRequest into a QMessageBox and reports the chosen button as its index in
 * request.buttons. QtDialogService either opens the box asynchronously and calls back on finish,
 * or blocks in exec. ScriptedDialogs records every request instead. It answers from a queue of
 * preset indices, or holds callbacks until answer() resolves them oldest first.
 */
#include "Ui/Bridge/DialogService.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace ombry::ui {
namespace {

QMessageBox* makeBox(QWidget* parent, const DialogRequest& r) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("dialog"));
    box->setIcon(r.style == DialogRequest::Style::critical  ? QMessageBox::Critical
                 : r.style == DialogRequest::Style::warning ? QMessageBox::Warning
                                                            : QMessageBox::Information);
    box->setWindowTitle(r.title.isEmpty() ? QCoreApplication::applicationName() : r.title);
    box->setText(r.message);
    box->setInformativeText(r.informative);
    // The sentence under a short question takes a line or two, not the question's narrow width.
    if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        const QFontMetrics fm = info->fontMetrics();
        // The width is the text's width plus 2, capped at 44 average characters. With a 7 px
        // average character the cap is 308 px.
        info->setMinimumWidth(std::min(fm.horizontalAdvance(r.informative) + 2, 44 * fm.averageCharWidth()));
    }
    for (int i = 0; i < r.buttons.size(); ++i) {
        // If the destructive and cancel indices are the same button, DestructiveRole wins.
        const bool destructive = r.destructive && *r.destructive == i;
        auto role = destructive ? QMessageBox::DestructiveRole
                    : (r.cancel && *r.cancel == i) ? QMessageBox::RejectRole
                                                   : QMessageBox::AcceptRole;
        QPushButton* b = box->addButton(r.buttons[i], role);
        b->setObjectName(QStringLiteral("dialogButton%1").arg(i));
        // The index is stored on the button so that indexOf can map the clicked button back
        // without relying on role order.
        b->setProperty("dialogIndex", i);
        if (i == 0) box->setDefaultButton(b);
        if (r.cancel && *r.cancel == i) box->setEscapeButton(b);
    }
    return box;
}

// Returns -1 when the box closed without a button being clicked, for example from the window's
// close control.
int indexOf(QMessageBox* box) {
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked) return -1;
    return clicked->property("dialogIndex").toInt();
}

}  // namespace

void QtDialogService::ask(QWidget* parent, const DialogRequest& request, std::function<void(int)> done) {
    QMessageBox* box = makeBox(parent, request);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // A box dismissed without a button reports the cancel index, or 0 when no cancel is set.
    const int fallback = request.cancel.value_or(0);
    // The box is the connection's context, so the lambda goes away with the box, which deletes
    // itself on close.
    QObject::connect(box, &QMessageBox::finished, box, [box, done = std::move(done), fallback](int) {
        const int i = indexOf(box);
        done(i < 0 ? fallback : i);
    });
    box->open();
}

void QtDialogService::alertAndWait(QWidget* parent, const DialogRequest& request) {
    // WA_DeleteOnClose is not set here, so the unique_ptr deletes the box once exec returns.
    std::unique_ptr<QMessageBox> box(makeBox(parent, request));
    box->exec();  // the process ends after this alert: nothing else runs meanwhile
}

void ScriptedDialogs::ask(QWidget*, const DialogRequest& request, std::function<void(int)> done) {
    asked.push_back(request);
    // Held callbacks wait for answer(), which lets a script check the asked requests before
    // replying.
    if (holdAnswers) {
        waiting_.push_back(std::move(done));
        return;
    }
    // With no preset answers left, every dialog gets button 0.
    int a = 0;
    if (!answers.empty()) {
        a = answers.front();
        answers.erase(answers.begin());
    }
    done(a);
}

void ScriptedDialogs::alertAndWait(QWidget*, const DialogRequest& request) { asked.push_back(request); }

// Resolves the oldest held dialog; returns false when none is waiting.
bool ScriptedDialogs::answer(int button) {
    if (waiting_.empty()) return false;
    auto done = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    done(button);
    return true;
}

}  // namespace ombry::ui
