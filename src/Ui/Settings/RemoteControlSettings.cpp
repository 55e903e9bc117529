/*
 * Builds the Remote Control settings pane from SettingsForm sections and keeps it in step with
 * AppState. The switches and the password field write settings as soon as the user changes them,
 * while the port is committed only on Return or when focus leaves it, through commitPort. A
 * RefreshGate runs refresh when settings, control-server info or counts change. refresh copies
 * stored values back into the fields without overwriting an edit in progress and shows or hides
 * the warnings. Only while Wi-Fi control is on does it update the address rows, discovery line, QR
 * pairing code and security note.
 */
#include "Ui/Settings/RemoteControlSettings.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Settings/QRShareRow.hpp"
#include "Ui/Settings/SettingsForm.hpp"
#include "Ui/Settings/SettingsRules.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace {

// The colour for positive states: discovery working, or a password set.
QColor green() { return QColor(48, 209, 88); }

using theme::colourText;

QFont captionFont(QFont f) {
    f.setPixelSize(11);
    return f;
}

// An icon beside a caption-sized text, the pair in one colour; the text label is returned.
QLabel* iconLine(std::string_view symbol, const QColor& c, const char* objectName, QWidget* parent,
                 QLabel** iconOut = nullptr) {
    // The icon and text share a row widget; callers show or hide the whole line through
    // text->parentWidget(). The row starts with the given parent, which may be null, and addWidget
    // reparents it later.
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Icon"));
    icon->setPixmap(symbols::pixmap(symbol, 14, c));
    h->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QLabel(row);
    text->setObjectName(QString::fromLatin1(objectName));
    text->setWordWrap(true);
    text->setFont(captionFont(text->font()));
    colourText(text, c);
    h->addWidget(text, 1);
    // Hands back the icon so its pixmap can be redrawn in a new colour later.
    if (iconOut) *iconOut = icon;
    return text;
}

// Commits on Return and when the focus leaves; typing alone changes nothing.
class PortField final : public QLineEdit {
public:
    // Set by the owner; while it is empty, losing focus commits nothing.
    std::function<void()> commit;
    using QLineEdit::QLineEdit;

protected:
    void focusOutEvent(QFocusEvent* event) override {
        // Losing focus to a popup such as the context menu does not commit, and unmodified text
        // never commits, so tabbing through the field writes nothing.
        if (event->reason() != Qt::PopupFocusReason && isModified() && commit) commit();
        QLineEdit::focusOutEvent(event);
    }
};

}  // namespace

RemoteControlSettings::RemoteControlSettings(SettingsContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(paneObjectName(SettingsSection::remote));
    AppState& state = context_.state;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);

    SettingsGroup* wifi = form->addSection(QStringLiteral("Wi-Fi"), "wifiSection");
    // The switch writes remoteControlEnabled when clicked and follows the stored value when it
    // changes elsewhere.
    auto* wifiSwitch = settingsToggle(state, context_.stateSignals, &AppSettings::remoteControlEnabled);
    wifiSwitch->setObjectName(QStringLiteral("allowWifi"));
    wifi->addRow(QStringLiteral("Allow Wi-Fi connections"), wifiSwitch);
    auto* port = new PortField;
    port->setObjectName(QStringLiteral("controlPort"));
    port->setFixedWidth(96);
    port->setAlignment(Qt::AlignRight);
    // Return and focus loss both lead to commitPort, which clears the modified flag, so a Return
    // followed by focus loss commits only once.
    port->commit = [this] { commitPort(); };
    connect(port, &QLineEdit::returnPressed, this, [this] { commitPort(); });
    port_ = port;
    wifi->addRow(QStringLiteral("Port"), port_);
    // Hidden until refresh finds a port-in-use note to show.
    portInUse_ = iconLine("exclamationmark.triangle", theme::orange(), "portInUse", nullptr);
    wifi->addWidget(portInUse_->parentWidget());
    wifi->addNote(QStringLiteral(
        "Control Ombry over the network: the iPhone remote, Bitfocus Companion, a Stream Deck, or any HTTP client. "
        "Install the Ombry Companion module, or point Companion's Generic HTTP connection at the address below."));

    SettingsGroup* ble = form->addSection(QStringLiteral("Bluetooth"), "bluetoothSection");
    auto* bleSwitch = settingsToggle(state, context_.stateSignals, &AppSettings::bleRemoteEnabled);
    bleSwitch->setObjectName(QStringLiteral("allowBluetooth"));
    ble->addRow(QStringLiteral("Allow Bluetooth connections"), bleSwitch);
    bleWarning_ = iconLine("exclamationmark.triangle", theme::orange(), "bluetoothWarning", nullptr);
    ble->addWidget(bleWarning_->parentWidget());
    ble->addNote(QStringLiteral("Lets the iPhone remote connect directly over Bluetooth \u2014 no Wi-Fi needed, and "
                                "works even with Wi-Fi connections off."));

    SettingsGroup* password = form->addSection(QStringLiteral("Password"), "passwordSection");
    password_ = new QLineEdit;
    password_->setObjectName(QStringLiteral("controlPassword"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("Optional control password"));
    password_->setAccessibleName(QStringLiteral("Optional control password"));
    // Stored exactly as typed, on every edit; the servers ignore white space around it.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires only for user edits, not for setText, so refresh restoring the stored
        // password does not write it back.
        writeSetting(context_.state, &AppSettings::remoteControlPassword, text.toStdString());
    });
    password->addWidget(password_);
    password->addNote(QStringLiteral(
        "Optional. When set, every controller \u2014 the iPhone remote, Companion, a Stream Deck, or any HTTP client, "
        "over Wi-Fi or Bluetooth \u2014 must supply this password, or it's refused. Leave blank to trust every device "
        "on your network (fine for a private network; set a password on shared or public Wi-Fi)."));

    address_ = form->addSection(QStringLiteral("Address"), "addressSection");
    starting_ = new QLabel(QStringLiteral("Starting\u2026"));
    starting_->setObjectName(QStringLiteral("addressStarting"));
    colourText(starting_, theme::secondaryText());
    address_->addWidget(starting_);
    addressRows_ = new QWidget;
    addressRows_->setObjectName(QStringLiteral("addressRows"));
    addressLayout_ = new QVBoxLayout(addressRows_);
    addressLayout_->setContentsMargins(0, 0, 0, 0);
    addressLayout_->setSpacing(6);
    address_->addWidget(addressRows_);
    addressNote_ = address_->addNote(QStringLiteral(
        "In Companion, enter the network address (host and port) shown here. Use the LAN address, not localhost, "
        "when Companion runs on another machine."));
    // Its text, colour and icon are reset by every refresh while Wi-Fi control is on.
    discovery_ = iconLine("checkmark.circle", green(), "discoveryStatus", nullptr);
    address_->addWidget(discovery_->parentWidget());

    pairing_ = form->addSection(QStringLiteral("iPhone / iPad Remote"), "pairingSection");
    // Starts with no value; refresh supplies the pairing string once the server reports one.
    qr_ = new QRShareRow(QString(), QStringLiteral("Open Ombry Remote on your iPhone or iPad and tap Scan QR Code."));
    qr_->setObjectName(QStringLiteral("pairingCode"));
    pairing_->addWidget(qr_);
    noAddress_ = pairing_->addNote(
        QStringLiteral("No network address yet \u2014 connect this computer to a network to pair a remote."));
    noAddress_->setObjectName(QStringLiteral("noPairingAddress"));

    security_ = form->addSection(QStringLiteral("Security"), "securitySection");
    securityTitle_ = iconLine("lock.shield", green(), "securityTitle", nullptr, &securityIcon_);
    security_->addWidget(securityTitle_->parentWidget());
    securityNote_ = security_->addNote(QString());
    securityNote_->setObjectName(QStringLiteral("securityNote"));

    // The gate re-runs refresh on the watched changes; the direct call below fills the pane before
    // any change arrives.
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(context_.stateSignals, {Aspect::settings, Aspect::controlServerInfo, Aspect::counts});
    refresh();
}

// An invalid entry (nullopt from portFromText) or an unchanged port writes nothing. Either way the
// field is then reset to the stored port, so typing "abc" reverts to the current port number. The
// modified flag is cleared first, so later refreshes may overwrite the field again.
void RemoteControlSettings::commitPort() {
    const auto value = settings::portFromText(port_->text());
    port_->setModified(false);
    if (value && *value != context_.state.settings().remoteControlPort)
        writeSetting(context_.state, &AppSettings::remoteControlPort, *value);
    // The stored port, whatever was typed.
    port_->setText(QString::number(context_.state.settings().remoteControlPort));
}

void RemoteControlSettings::refresh() {
    const AppState& s = context_.state;
    const AppSettings& set = s.settings();
    // Keeps the user's unfinished typing while the field has focus and holds uncommitted text.
    if (!(port_->hasFocus() && port_->isModified())) port_->setText(QString::number(set.remoteControlPort));
    port_->setEnabled(set.remoteControlEnabled);
    // The port-in-use note is looked up only while the server is enabled; otherwise the warning
    // row is hidden.
    const auto moved = set.remoteControlEnabled ? settings::portInUseNote(set.remoteControlPort, s.controlServerInfo())
                                                : std::nullopt;
    portInUse_->parentWidget()->setVisible(bool(moved));
    if (moved) portInUse_->setText(*moved);

    const auto warning = settings::bluetoothWarning(set.bleRemoteEnabled, s.bleState());
    bleWarning_->parentWidget()->setVisible(bool(warning));
    if (warning) bleWarning_->setText(*warning);

    // Each edit is written straight away, so text and setting differ only when the password
    // changed elsewhere. Skipping an equal setText keeps the cursor where the user left it. The
    // blocker silences the field's signals during the reset.
    if (password_->text().toStdString() != set.remoteControlPassword) {
        const QSignalBlocker block(password_);
        password_->setText(QString::fromStdString(set.remoteControlPassword));
    }

    const bool on = set.remoteControlEnabled;
    address_->setVisible(on);
    pairing_->setVisible(on);
    security_->setVisible(on);
    // The address, pairing and security sections are hidden while Wi-Fi control is off, so their
    // contents are not updated.
    if (!on) return;

    refreshAddresses();
    const settings::DiscoveryLine line = settings::discoveryLine(s.bonjourStatus());
    // Style none hides the whole discovery line; any other style shows it in green with a check
    // mark when ok, otherwise in orange with a warning triangle.
    discovery_->parentWidget()->setVisible(line.style != settings::DiscoveryLine::Style::none);
    discovery_->setText(line.text);
    const bool ok = line.style == settings::DiscoveryLine::Style::ok;
    const QColor c = ok ? green() : theme::orange();
    colourText(discovery_, c);
    // Finds the icon by the object name iconLine gave it: "discoveryStatus" followed by "Icon".
    discovery_->parentWidget()->findChild<QLabel*>(QStringLiteral("discoveryStatusIcon"))
        ->setPixmap(symbols::pixmap(ok ? "checkmark.circle" : "exclamationmark.triangle", 14, c));

    // With no pairing string the QR row gives way to the no-address note.
    const auto pairing = settings::pairingString(s.controlServerInfo());
    qr_->setVisible(bool(pairing));
    noAddress_->setVisible(!pairing);
    // QRShareRow::setValue skips re-encoding when the string is unchanged.
    if (pairing) qr_->setValue(*pairing);

    // A locked note (password set) is drawn in green; otherwise in the secondary text colour.
    const settings::SecurityNote note = settings::securityNote(set.remoteControlPassword);
    const QColor noteColour = note.locked ? green() : theme::secondaryText();
    securityIcon_->setPixmap(symbols::pixmap(note.symbol, 14, noteColour));
    securityTitle_->setText(note.title);
    colourText(securityTitle_, noteColour);
    securityNote_->setText(note.note);
}

// The URL list, joined with newlines, acts as a signature of what is shown. While it stays the
// same the existing rows are kept, which preserves any text selection and the Copy buttons. When
// it changes, every row is removed with deferred deletion and rebuilt from info->urls. With no
// server info the rows are cleared and "Starting…" is shown instead.
void RemoteControlSettings::refreshAddresses() {
    const auto& info = context_.state.controlServerInfo();
    starting_->setVisible(!info);
    addressRows_->setVisible(bool(info));
    addressNote_->setVisible(bool(info));
    std::string shown;
    if (info)
        for (const auto& url : info->urls) shown += url + '\n';
    // For example, with no server info and nothing shown before, both strings are empty and the
    // rows stay as they are.
    if (shown == addressesShown_) return;
    addressesShown_ = shown;
    while (QLayoutItem* item = addressLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (!info) return;
    for (std::size_t i = 0; i < info->urls.size(); ++i) {
        const QString url = QString::fromStdString(info->urls[i]);
        auto* row = new QWidget(addressRows_);
        row->setObjectName(QStringLiteral("addressRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        // The first URL is labelled as this computer and every later one as a network address.
        auto* label = new QLabel(i == 0 ? QStringLiteral("This computer") : QStringLiteral("On your network"), row);
        label->setObjectName(QStringLiteral("addressLabel"));
        h->addWidget(label);
        h->addStretch(1);
        auto* text = new QLabel(row);
        text->setObjectName(QStringLiteral("address"));
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono = theme::monoCaption();
        mono.setPixelSize(12);
        text->setFont(mono);
        // The URL is elided in the middle to 230 pixels; the tooltip and the Copy button keep the
        // full URL.
        text->setText(text->fontMetrics().elidedText(url, Qt::ElideMiddle, 230));
        text->setToolTip(url);
        h->addWidget(text);
        auto* copy = new QPushButton(QStringLiteral("Copy"), row);
        copy->setObjectName(QStringLiteral("copyAddress"));
        copy->setAccessibleName(QStringLiteral("Copy ") + url);
        copy->setFocusPolicy(Qt::TabFocus);
        // The URL string is captured by value, so each button copies the address its row was built
        // for even after info changes.
        connect(copy, &QPushButton::clicked, this, [this, u = info->urls[i]] { context_.state.copyPlainText(u); });
        h->addWidget(copy);
        addressLayout_->addWidget(row);
    }
}

}  // namespace ombry::ui
