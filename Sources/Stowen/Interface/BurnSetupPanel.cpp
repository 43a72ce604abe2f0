/*
 * Lets the user pick a burner and holds back "Burn" until the disc in it is suitable. Showing the
 * panel fills the burner list and starts a timer; a change of burner or a timer tick leads to
 * refreshMedia(), which reads the disc and passes on to evaluate(). That combines the panel's own
 * session rule with the delegate's answer into m_suitable, which in turn drives the button and the
 * prompt. After the panel ends with 1, burnObject() turns the controls into a DiscBurn.
 */
#include "Stowen/Interface/BurnSetupPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString mediaText(const DiscMediaFacts& media)
{
    if (!media.isPresent()) {
        return BurnSetupPanel::tr("No disc");
    }
    QString state;
    switch (media.state) {
    case DiscMediaFacts::State::Blank:
        state = BurnSetupPanel::tr("blank");
        break;
    case DiscMediaFacts::State::Appendable:
        // The session count goes in for %n, which also lets a translation choose the right plural
        // form.
        state = BurnSetupPanel::tr("appendable, %n session(s)", nullptr, media.sessions);
        break;
    case DiscMediaFacts::State::Closed:
        state = BurnSetupPanel::tr("closed");
        break;
    default:
        state = BurnSetupPanel::tr("unknown state");
        break;
    }
    return BurnSetupPanel::tr("%1, %2, %3 free")
        .arg(media.mediaKind(), state, QLocale().formattedDataSize(media.freeBytes));
}

}

BurnSetupPanel::BurnSetupPanel(DiscRecorder* recorder, QWidget* parent)
    : QDialog(parent)
    , m_recorder(recorder)
{
    setObjectName(QStringLiteral("burnSetupPanel"));
    setWindowTitle(tr("Burn Disc"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Burn the backup to a disc"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    auto* form = new QFormLayout;
    m_devices = new QComboBox(this);
    m_devices->setObjectName(QStringLiteral("deviceMenu"));
    m_devices->setMinimumWidth(320);
    form->addRow(tr("Burner:"), m_devices);
    m_media = new QLabel(this);
    m_media->setObjectName(QStringLiteral("mediaStatus"));
    form->addRow(tr("Disc:"), m_media);
    layout->addLayout(form);

    m_prompt = new QLabel(this);
    m_prompt->setObjectName(QStringLiteral("mediaPrompt"));
    m_prompt->setWordWrap(true);
    QPalette warn = m_prompt->palette();
    warn.setColor(QPalette::WindowText, QColor(0xb0, 0x20, 0x20));
    m_prompt->setPalette(warn);
    layout->addWidget(m_prompt);

    m_appendable = new QCheckBox(tr("Leave disc appendable"), this);
    m_appendable->setObjectName(QStringLiteral("appendableButton"));
    m_appendable->setChecked(true);
    layout->addWidget(m_appendable);
    m_erase = new QCheckBox(tr("Erase disc before burning"), this);
    m_erase->setObjectName(QStringLiteral("eraseButton"));
    layout->addWidget(m_erase);

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    m_burn = buttons->addButton(tr("Burn"), QDialogButtonBox::AcceptRole);
    m_burn->setObjectName(QStringLiteral("burnButton"));
    m_burn->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(buttons);
    connect(m_burn, &QPushButton::clicked, this, [this] {
        // Checked again at the click, so the panel can't end with 1 while the medium is
        // unsuitable.
        if (m_suitable) {
            done(1);
        }
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        done(0);
    });

    connect(m_devices, &QComboBox::currentIndexChanged, this, &BurnSetupPanel::refreshMedia);
    // Erasing first changes what the medium can take.
    connect(m_erase, &QCheckBox::toggled, this, [this] {
        if (m_lastMedia.isPresent()) {
            // Set only around this evaluate(), so the delegate can tell a changed erase box from a
            // newly read disc and leave the user's choice alone. The disc itself is not read
            // again.
            m_rechecking = true;
            evaluate();
            m_rechecking = false;
        }
    });

    // A disc put in while the panel shows is noticed.
    m_recheck = new QTimer(this);
    m_recheck->setInterval(kRecheckMsecs);
    connect(m_recheck, &QTimer::timeout, this, [this] {
        // Once a disc is suitable the ticks do nothing, so the drive is no longer polled and the
        // controls are not reset under the user.
        if (!m_suitable) {
            refreshMedia();
        }
    });
}

void BurnSetupPanel::setDelegate(MediaCheck check)
{
    m_check = std::move(check);
}

void BurnSetupPanel::setCanSelectAppendableMedia(bool can)
{
    m_appendableMedia = can;
}

void BurnSetupPanel::setPreferredDevice(const QString& device)
{
    m_preferred = device;
}

void BurnSetupPanel::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A panel shown again keeps its list and selection; the burners are looked up only while the
    // list is empty.
    if (m_devices->count() == 0) {
        fillBurners();
    }
    m_recheck->start();
}

void BurnSetupPanel::fillBurners()
{
    // Without the blocker, adding the first item would emit currentIndexChanged and read that
    // burner's disc before the preferred one is selected. The single refreshMedia() at the end
    // does the reading instead.
    const QSignalBlocker blocker(m_devices);
    m_devices->clear();
    QString error;
    const QList<DiscBurner> burners = m_recorder ? m_recorder->allBurners(&error) : QList<DiscBurner>();
    for (const DiscBurner& burner : burners) {
        m_devices->addItem(burner.displayName(), burner.device);
    }
    // findData() gives -1 for a device not in the list, and the first burner is then chosen.
    const int preferred = m_devices->findData(m_preferred);
    m_devices->setCurrentIndex(preferred >= 0 ? preferred : 0);
    if (burners.isEmpty()) {
        m_media->setText(tr("No burner found"));
        m_prompt->setText(error);
        m_suitable = false;
        updateBurnButton();
        return;
    }
    refreshMedia();
}

void BurnSetupPanel::refreshMedia()
{
    const QString device = m_devices->currentData().toString();
    if (device.isEmpty() || !m_recorder) {
        m_suitable = false;
        updateBurnButton();
        return;
    }
    m_lastError.clear();
    // When no facts come back, a default DiscMediaFacts stands in for them, and the error is kept
    // for evaluate() to show instead of the request to insert a disc.
    m_lastMedia = m_recorder->mediaFacts(device, &m_lastError).value_or(DiscMediaFacts());
    m_media->setText(mediaText(m_lastMedia));
    evaluate();
}

void BurnSetupPanel::evaluate()
{
    QString prompt;
    // With m_appendableMedia false, a disc with 2 sessions is refused whatever the delegate
    // answers; one with 0 sessions passes this test.
    bool suitable = m_lastMedia.isPresent() && (m_appendableMedia || m_lastMedia.sessions == 0);
    if (!m_lastMedia.isPresent()) {
        prompt = m_lastError.isEmpty() ? tr("Please insert a writable CD or DVD.") : m_lastError;
    } else if (m_check) {
        // The delegate comes first in the expression so that it is called even when the panel has
        // already refused the disc, since it also sets the controls and the prompt. Both must
        // agree for the disc to be suitable.
        suitable = m_check(this, m_lastMedia, &prompt) && suitable;
    }
    m_suitable = suitable;
    // Text left in the prompt by a delegate that accepted the disc is not shown.
    m_prompt->setText(suitable ? QString() : prompt);
    updateBurnButton();
}

void BurnSetupPanel::updateBurnButton()
{
    m_burn->setEnabled(m_suitable && m_devices->count() > 0);
}

std::optional<DiscBurn> BurnSetupPanel::burnObject() const
{
    const QString device = m_devices->currentData().toString();
    // With no burner in the list the current data is empty, and so there is no burn to describe.
    if (device.isEmpty()) {
        return std::nullopt;
    }
    DiscBurn burn;
    burn.device = device;
    burn.appendable = m_appendable->isChecked();
    burn.erase = m_erase->isChecked();
    return burn;
}

// The caller gets a new, unchecked box with the old one's text and font. burnObject() still reads
// the hidden m_appendable, not this box.
QCheckBox* BurnSetupPanel::setBurnSessionButton()
{
    m_appendable->hide();
    auto* box = new QCheckBox(m_appendable->text(), m_appendable->parentWidget());
    box->setObjectName(QStringLiteral("chBurnSession"));
    box->setFont(m_appendable->font());
    if (auto* layout = qobject_cast<QVBoxLayout*>(this->layout())) {
        // Inserting at the hidden control's index puts the new box in the same visible place,
        // above the erase box.
        layout->insertWidget(layout->indexOf(m_appendable), box);
    }
    // Held through a QPointer, so sessionButton() answers nullptr once the box has been deleted.
    m_session = box;
    return box;
}

QCheckBox* BurnSetupPanel::sessionButton() const
{
    return m_session.data();
}

void BurnSetupPanel::removeBurnSessionButton(QCheckBox* box)
{
    if (box) {
        box->hide();
        // Deletion waits for the event loop, so this may be called even from one of the box's own
        // signals. A null box just brings the panel's own control back.
        box->deleteLater();
    }
    m_appendable->show();
}
