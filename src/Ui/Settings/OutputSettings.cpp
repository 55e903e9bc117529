/*
 * Builds the Output pane of the settings window as one SettingsForm. Its sections cover stage
 * resolution and frame rate, the browser-source URL, frame sharing, NDI with an audio delay
 * slider, the detected displays and the audio monitor device. Toggles and the custom stage fields
 * write to AppState through shared helpers, while the pickers, slider and device box go through
 * this class's handlers. refresh() copies state back into every widget; a RefreshGate runs it when
 * the program, settings, server info or display aspects change, and each handler runs it too.
 * paneAppeared reloads the audio devices and decides whether each picker starts in Custom mode,
 * and paneDisappeared remembers any custom size or rate.
 */
#include "Ui/Settings/OutputSettings.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Settings/SettingsForm.hpp"
#include "Ui/Settings/SettingsRules.hpp"
#include "Ui/Settings/StageSizeFields.hpp"
#include "Ui/Widgets/Accessibility.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace {

using theme::colourText;

// A combo box that takes focus by Tab only, not by click, at least 150 pixels wide; it has no
// parent until a layout row adopts it.
QComboBox* picker(const char* objectName, const QString& accessible) {
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(objectName));
    box->setAccessibleName(accessible);
    box->setFocusPolicy(Qt::TabFocus);
    box->setMinimumWidth(150);
    return box;
}

// The listed values, a divider, then "Custom"; rebuilt only when the values changed.
void fillStagePicker(QComboBox* box, const std::vector<std::string>& options, bool custom, const std::string& current) {
    // Blocked so that the clear, the refill and the index change below send nothing to this pane's
    // connections.
    const QSignalBlocker block(box);
    QStringList want;
    for (const auto& o : options) want << QString::fromStdString(o);
    QStringList have;
    // Items with null data are separators, so have holds only values and the Custom tag; for
    // example, options A and B match a box holding A, B, a divider and Custom.
    for (int i = 0; i < box->count(); ++i)
        if (!box->itemData(i).isNull()) have << box->itemData(i).toString();
    want << QString::fromLatin1(OutputSettings::customTag);
    // Rebuilding only on a difference keeps each state-driven refresh from clearing and refilling
    // the box.
    if (have != want) {
        box->clear();
        for (const auto& o : options) box->addItem(QString::fromStdString(o), QString::fromStdString(o));
        box->insertSeparator(box->count());
        box->addItem(QStringLiteral("Custom"), QString::fromLatin1(OutputSettings::customTag));
    }
    const QString selected = custom ? QString::fromLatin1(OutputSettings::customTag) : QString::fromStdString(current);
    // findData gives -1 when Custom is off and current is not among the options, leaving the box
    // with no selection.
    box->setCurrentIndex(box->findData(selected));
}

// Returns the text label, not the row that holds it and the yellow icon; the caller reaches the
// row through parentWidget(). With a null parent the row belongs to nothing until it is added to a
// layout.
QLabel* warningLabel(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbols::pixmap("exclamationmark.circle.fill", 14, theme::yellow()));
    icon->setAlignment(Qt::AlignTop);
    h->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new QLabel(text, row);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(11);
    label->setFont(f);
    h->addWidget(label, 1);
    return label;
}

}  // namespace

OutputSettings::OutputSettings(SettingsContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(paneObjectName(SettingsSection::output));
    AppState& state = context_.state;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);

    // Stage.
    SettingsGroup* stage = form->addSection(QStringLiteral("Stage"), "stageSection");
    resolution_ = picker("resolutionPicker", QStringLiteral("Resolution"));
    // activated fires only on a user's choice, not on fillStagePicker's setCurrentIndex. The item
    // data, either a listed value or the Custom tag, picks the branch in chooseResolution.
    connect(resolution_, &QComboBox::activated, this,
            [this](int index) { chooseResolution(resolution_->itemData(index).toString()); });
    stage->addRow(QStringLiteral("Resolution"), resolution_);
    sizeFields_ = new StageSizeFields(state, context_.stateSignals);
    // The width and height fields; refresh shows their row only in Custom mode, and does the same
    // for fpsRow_ with the frame rate.
    sizeRow_ = stage->addWidget(sizeFields_);
    frameRate_ = picker("frameRatePicker", QStringLiteral("Frame rate"));
    connect(frameRate_, &QComboBox::activated, this,
            [this](int index) { chooseFrameRate(frameRate_->itemData(index).toString()); });
    stage->addRow(QStringLiteral("Frame rate"), frameRate_);
    fps_ = stageFpsField(state, context_.stateSignals);
    fpsRow_ = stage->addRow(QStringLiteral("Frames per second"), fps_);

    // The browser output page.
    SettingsGroup* browser = form->addSection(QStringLiteral("OBS Browser Source"), "browserSection");
    auto* urlBox = new QWidget;
    auto* urlRow = new QHBoxLayout(urlBox);
    urlRow->setContentsMargins(0, 0, 0, 0);
    urlRow->setSpacing(6);
    outputUrl_ = new QLabel(urlBox);
    outputUrl_->setObjectName(QStringLiteral("outputUrl"));
    outputUrl_->setTextFormat(Qt::PlainText);
    outputUrl_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = theme::monoCaption();
    mono.setPixelSize(12);
    outputUrl_->setFont(mono);
    urlRow->addWidget(outputUrl_);
    copyUrl_ = new QPushButton(QStringLiteral("Copy"), urlBox);
    copyUrl_->setObjectName(QStringLiteral("copyOutputUrl"));
    copyUrl_->setAccessibleName(QStringLiteral("Copy output URL"));
    copyUrl_->setFocusPolicy(Qt::TabFocus);
    // Copying is left to AppState; the URL label itself can also be selected with the mouse.
    connect(copyUrl_, &QPushButton::clicked, this, [this] { context_.state.copyOutputURL(); });
    urlRow->addWidget(copyUrl_);
    browser->addRow(QStringLiteral("Output URL"), urlBox);
    browser->addNote(QStringLiteral("In OBS: Sources \u2192 + \u2192 Browser, and paste this URL. Match the browser "
                                    "source Width/Height/FPS to the stage settings."));
    auto* codec = warningLabel(
        QStringLiteral("Browser sources only decode H.264, HEVC, VP9 and AV1 \u2014 a ProRes or DNxHD clip plays on "
                       "every other output but shows nothing here. Use NDI for those clips, or re-export as H.264."),
        nullptr);
    codec->setObjectName(QStringLiteral("codecWarning"));
    // The row, not the label, is what goes into the section.
    browser->addWidget(codec->parentWidget());

    // Frame sharing.
    SettingsGroup* syphon = form->addSection(QStringLiteral("Frame Sharing"), "syphonSection");
    auto* syphonSwitch = settingsToggle(state, context_.stateSignals, &AppSettings::syphonOutputEnabled);
    syphonSwitch->setObjectName(QStringLiteral("syphonOutput"));
    syphon->addRow(QStringLiteral("Share program video on this computer"), syphonSwitch);
    syphon->addNote(QStringLiteral(
        "Offers the program frame as \u201COmbry \u2013 Program\u201D to programs on this computer that speak "
        "Ombry\u2019s frame-sharing protocol: uncompressed video only, handed over in shared memory. OBS and other "
        "common programs on Linux can\u2019t receive it \u2014 for them, use the browser source above or the NDI "
        "output below."));

    // NDI.
    SettingsGroup* ndi = form->addSection(QStringLiteral("NDI Output"), "ndiSection");
    auto* ndiSwitch = settingsToggle(state, context_.stateSignals, &AppSettings::ndiOutputEnabled);
    ndiSwitch->setObjectName(QStringLiteral("ndiOutput"));
    ndi->addRow(QStringLiteral("Publish program over NDI"), ndiSwitch);
    ndi->addNote(QStringLiteral(
        "Streams the program as \u201COmbry - Program\u201D to any NDI receiver on the local network (OBS with the "
        "NDI plugin, vMix, a TriCaster, NDI Studio Monitor\u2026). Carries program video and audio. NDI compresses "
        "every frame on the processor, so it costs real CPU even when the receiver is running on this same "
        "computer; for OBS on this computer, the browser source above costs Ombry less."));
    delayRow_ = new QWidget;
    delayRow_->setObjectName(QStringLiteral("avSyncRow"));
    auto* delayLayout = new QHBoxLayout(delayRow_);
    delayLayout->setContentsMargins(0, 0, 0, 0);
    delayLayout->addWidget(new QLabel(QStringLiteral("A/V sync"), delayRow_));
    delay_ = new QSlider(Qt::Horizontal, delayRow_);
    delay_->setObjectName(QStringLiteral("avSync"));
    delay_->setAccessibleName(QStringLiteral("A/V sync"));
    // Milliseconds from 0 to 500, with keyboard and page steps of 5.
    delay_->setRange(0, 500);
    delay_->setSingleStep(5);
    delay_->setPageStep(5);
    delay_->setFocusPolicy(Qt::TabFocus);
    speakValue(delay_, {[] { return 1.0; }, [](double ms) { return settings::delayText(std::llround(ms)); }});
    delayLayout->addWidget(delay_, 1);
    delayText_ = new QLabel(delayRow_);
    delayText_->setObjectName(QStringLiteral("avSyncValue"));
    // A fixed width and a monospace family stop the slider from changing length as the value text
    // changes.
    delayText_->setFixedWidth(56);
    delayText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont digits = delayText_->font();
    digits.setFamily(QStringLiteral("DejaVu Sans Mono"));
    delayText_->setFont(digits);
    colourText(delayText_, theme::secondaryText());
    delayLayout->addWidget(delayText_);
    // Snapped to steps of 5; stored when the drag ends (a drag is not a save per pixel), at once otherwise.
    auto store = [this] {
        const std::int64_t ms = settings::snappedDelay(delay_->value());
        // Writes only when the snapped value differs from the stored one, so a release without a
        // change saves nothing; refresh then resyncs the slider and its text.
        if (ms != context_.state.settings().ndiAudioDelayMs) writeSetting(context_.state, &AppSettings::ndiAudioDelayMs, ms);
        refresh();
    };
    connect(delay_, &QSlider::valueChanged, this, [this, store](int v) {
        const std::int64_t ms = settings::snappedDelay(v);
        // A value that snapping moves is put back on the slider with its signals blocked, so this
        // handler does not run again for that change.
        if (ms != v) {
            const QSignalBlocker block(delay_);
            delay_->setValue(int(ms));
        }
        delayText_->setText(settings::delayText(ms));
        // While a drag is in progress only the text follows; the sliderReleased connection below
        // does the store.
        if (!delay_->isSliderDown()) store();
    });
    connect(delay_, &QSlider::sliderReleased, this, store);
    ndi->addWidget(delayRow_);
    ndi->addNote(QStringLiteral(
        "Delays the NDI audio to line it up with the video. This is only a problem for some NDI receivers, mainly "
        "OBS. Audio is usually captured slightly ahead of the picture, so raise this until a sharp sound and its "
        "on-screen moment match on the receiver."));

    // The operator's own screens.
    SettingsGroup* displays = form->addSection(QStringLiteral("Output Displays"), "displaysSection");
    allowPrimary_ = settingsToggle(state, context_.stateSignals, &AppSettings::allowOutputOnPrimaryDisplay);
    allowPrimary_->setObjectName(QStringLiteral("allowPrimary"));
    displays->addRow(QStringLiteral("Allow output on the primary display"), allowPrimary_);
    allowController_ = settingsToggle(state, context_.stateSignals, &AppSettings::allowOutputOnControllerDisplay);
    allowController_->setObjectName(QStringLiteral("allowController"));
    displays->addRow(QStringLiteral("Allow output on the controller's display"), allowController_);
    displays->addNote(QStringLiteral("These guard against accidentally covering the screen you operate from. Detected "
                                     "displays can be toggled from the sidebar's Outputs section."));
    noDisplays_ = new QLabel(QStringLiteral("No displays detected."));
    noDisplays_->setObjectName(QStringLiteral("noDisplays"));
    colourText(noDisplays_, theme::secondaryText());
    displays->addWidget(noDisplays_);
    displayRows_ = new QWidget;
    displayRows_->setObjectName(QStringLiteral("displayRows"));
    displayLayout_ = new QVBoxLayout(displayRows_);
    displayLayout_->setContentsMargins(0, 0, 0, 0);
    displayLayout_->setSpacing(8);
    displays->addWidget(displayRows_);

    // The monitor.
    SettingsGroup* audio = form->addSection(QStringLiteral("Audio Monitor"), "monitorSection");
    monitor_ = settingsToggle(state, context_.stateSignals, &AppSettings::audioMonitorEnabled);
    monitor_->setObjectName(QStringLiteral("monitorAudio"));
    audio->addRow(QStringLiteral("Monitor program audio"), monitor_);
    device_ = picker("monitorDevice", QStringLiteral("Output device"));
    device_->setMinimumWidth(200);
    connect(device_, &QComboBox::activated, this, [this](int index) {
        const QString uid = device_->itemData(index).toString();
        std::optional<std::string> next;
        // The System Default entry has an empty uid, which is stored as no device (nullopt).
        if (!uid.isEmpty()) next = uid.toStdString();
        // An unchanged choice is not written, so picking the current device again saves nothing.
        if (next != context_.state.settings().monitorDeviceUID)
            writeSetting(context_.state, &AppSettings::monitorDeviceUID, next);
    });
    audio->addRow(QStringLiteral("Output device"), device_);
    audio->addNote(QStringLiteral(
        "This audio will be directly in sync with the video in Ombry. Route this to an audio output to listen/send "
        "to a speaker, or to a spare or virtual device (like a null sink) to feed OBS's audio capture while keeping "
        "your speakers quiet. This doesn't affect OBS browser sources or display outputs."));

    // refresh runs whenever one of the four watched aspects changes, and once now to fill every
    // widget.
    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(context_.stateSignals, {Aspect::program, Aspect::settings, Aspect::serverInfo, Aspect::displays});
    refresh();
}

void OutputSettings::paneAppeared() {
    // An audioDevices function in the context, when set, is used instead of the system query.
    monitorDevices_ = context_.audioDevices ? context_.audioDevices() : AudioDevices::outputDevices();
    const AppState& s = context_.state;
    const auto resolutions = s.resolutionOptions();
    // A current value missing from the listed options means Custom mode, so its fields are shown
    // at once.
    isCustomResolution_ = std::find(resolutions.begin(), resolutions.end(), s.resolution()) == resolutions.end();
    const auto rates = s.frameRateOptions();
    isCustomFrameRate_ = std::find(rates.begin(), rates.end(), s.frameRate()) == rates.end();
    refresh();
}

void OutputSettings::paneDisappeared() {
    AppState& s = context_.state;
    // Only the stage values whose mode is still Custom are remembered when the pane goes away.
    if (isCustomResolution_) s.rememberCustomResolution(s.resolution());
    if (isCustomFrameRate_) s.rememberCustomFrameRate(s.frameRate());
}

void OutputSettings::chooseResolution(const QString& value) {
    AppState& s = context_.state;
    // Choosing Custom only flips the mode; the resolution stays as it is until the size fields
    // change it.
    if (value == QLatin1String(customTag)) {
        isCustomResolution_ = true;
    } else {
        // The size the custom fields produced is remembered before the listed one replaces it.
        if (isCustomResolution_) s.rememberCustomResolution(s.resolution());
        isCustomResolution_ = false;
        s.setResolution(value.toStdString());
    }
    refresh();
}

void OutputSettings::chooseFrameRate(const QString& value) {
    AppState& s = context_.state;
    if (value == QLatin1String(customTag)) {
        isCustomFrameRate_ = true;
    } else {
        // The custom rate in use is remembered before the listed one replaces it, as in
        // chooseResolution.
        if (isCustomFrameRate_) s.rememberCustomFrameRate(s.frameRate());
        isCustomFrameRate_ = false;
        s.setFrameRate(value.toStdString());
    }
    refresh();
}

void OutputSettings::refresh() {
    const AppState& s = context_.state;
    const AppSettings& set = s.settings();
    // The pickers are filled first, then the rows whose visibility depends on the Custom flags.
    fillStagePicker(resolution_, s.resolutionOptions(), isCustomResolution_, s.resolution());
    sizeRow_->setVisible(isCustomResolution_);
    fillStagePicker(frameRate_, s.frameRateOptions(), isCustomFrameRate_, s.frameRate());
    fpsRow_->setVisible(isCustomFrameRate_);

    // Until server info exists, the label shows a starting placeholder.
    outputUrl_->setText(s.serverInfo ? QString::fromStdString(s.serverInfo->outputUrl) : QStringLiteral("starting\u2026"));

    // The delay row is greyed out while NDI output is off, but its value is still kept in sync.
    delayRow_->setEnabled(set.ndiOutputEnabled);
    // A slider the user is holding is left alone, so a state change in mid-drag does not move the
    // handle.
    if (!delay_->isSliderDown()) {
        const QSignalBlocker block(delay_);
        // The stored value is clamped for the slider only: a stored 600 puts the handle at 500
        // while the text below is still built from 600.
        delay_->setValue(int(std::clamp<std::int64_t>(set.ndiAudioDelayMs, 0, 500)));
    }
    delayText_->setText(settings::delayText(set.ndiAudioDelayMs));

    refreshDisplays();
    refreshDevices();
}

void OutputSettings::refreshDisplays() {
    const AppState& s = context_.state;
    const auto& list = s.displayList();
    // Rows are rebuilt only when what they show changed.
    std::string shown;
    // The signature joins id, name, detail and an r for restricted for each display; any change in
    // these rebuilds all rows.
    for (const auto& d : list)
        shown += std::to_string(d.id) + '|' + d.name + '|' + settings::displayDetail(d).toStdString() + '|' +
                 (s.outputBlockReason(d) ? "r" : "") + '\n';
    // Set before the early return, so the empty-state label follows the list on every refresh.
    noDisplays_->setVisible(list.empty());
    if (shown == displaysShown_) return;
    displaysShown_ = shown;
    while (QLayoutItem* item = displayLayout_->takeAt(0)) {
        // Row widgets are deleted through the event loop, while the layout item is deleted at
        // once.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const auto& d : list) {
        auto* row = new QWidget(displayRows_);
        row->setObjectName(QStringLiteral("displayRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        auto* name = new QLabel(QString::fromStdString(d.name), row);
        name->setObjectName(QStringLiteral("displayName"));
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        auto* detail = noteLabel(settings::displayDetail(d), row);
        detail->setObjectName(QStringLiteral("displayDetail"));
        texts->addWidget(detail);
        h->addLayout(texts);
        h->addStretch(1);
        // A display with a block reason gets an orange restricted label at the right end of its
        // row.
        if (s.outputBlockReason(d)) {
            auto* mark = new QLabel(QStringLiteral("restricted"), row);
            mark->setObjectName(QStringLiteral("restricted"));
            QFont f = mark->font();
            f.setPixelSize(11);
            mark->setFont(f);
            colourText(mark, theme::orange());
            h->addWidget(mark);
        }
        displayLayout_->addWidget(row);
    }
}

void OutputSettings::refreshDevices() {
    const auto& stored = context_.state.settings().monitorDeviceUID;
    // The list always starts with System Default and its empty uid, which stands for no stored
    // device.
    std::vector<std::pair<QString, QString>> entries{{QStringLiteral("System Default"), QString()}};
    bool present = false;
    for (const auto& d : monitorDevices_) {
        entries.emplace_back(QString::fromStdString(d.name), QString::fromStdString(d.uid));
        present = present || (stored && d.uid == *stored);
    }
    // A stored device that is not present stays the choice shown.
    if (stored && !present) entries.emplace_back(QStringLiteral("Unavailable device"), QString::fromStdString(*stored));
    const QSignalBlocker block(device_);
    // Item text and data are compared position by position; the box is rebuilt only when some
    // entry differs or the count differs.
    bool same = device_->count() == int(entries.size());
    for (int i = 0; same && i < device_->count(); ++i)
        same = device_->itemText(i) == entries[std::size_t(i)].first &&
               device_->itemData(i).toString() == entries[std::size_t(i)].second;
    if (!same) {
        device_->clear();
        for (const auto& [name, uid] : entries) device_->addItem(name, uid);
    }
    // A stored uid is always found, either among the devices or as the Unavailable entry. For
    // example, devices A and B with stored X give System Default, A, B, Unavailable device, and
    // index 3. With no stored uid, System Default at index 0 is selected.
    device_->setCurrentIndex(stored ? device_->findData(QString::fromStdString(*stored)) : 0);
}

}  // namespace ombry::ui
