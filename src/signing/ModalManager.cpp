#include "ModalManager.h"

#include "ui/Appearance.h"
#include "ui/VectorIcon.h"

#include <QCoreApplication>
#include <QThread>

using namespace signing;

namespace {

QColor toneColor(InlineTone tone)
{
    switch (tone) {
    case InlineTone::Blue:
        return QColor::fromRgbF(0.0f, 0.48f, 1.0f);  // system blue
    case InlineTone::Green:
        return QColor::fromRgbF(0.2f, 0.78f, 0.35f);  // system green
    case InlineTone::Red:
        break;
    }
    return QColor::fromRgbF(1.0f, 0.23f, 0.19f);  // system red
}

const QColor kPinBorderNormal = QColor::fromRgbF(0.14f, 0.5f, 0.96f, 0.55f);
const QColor kPinBorderEmpty = QColor::fromRgbF(1.0f, 0.23f, 0.19f);

}  // namespace

class SharedModalManager : public ModalManager
{
public:
    SharedModalManager() = default;
};

ModalManager::ModalManager()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

ModalManager *ModalManager::shared()
{
    static ModalManager *instance = new SharedModalManager();  // never destroyed
    return instance;
}

ModalManager::AlertHook &ModalManager::alertHook()
{
    static AlertHook hook;
    return hook;
}

void ModalManager::setAlertHookForTesting(AlertHook hook)
{
    alertHook() = std::move(hook);
}

void ModalManager::setCoreClient(core::CoreClient *client, QObject *owner)
{
    m_client = client;
    m_clientOwner = owner;
    m_clientHasOwner = owner != nullptr;
}

core::CoreClient *ModalManager::coreClient()
{
    if (m_client && (!m_clientHasOwner || m_clientOwner))
        return m_client;
    if (!m_ownClient) {
        m_ownTransport = std::make_unique<core::NetworkCoreTransport>();
        m_ownTransport->moveToThread(thread());
        m_ownClient = std::make_unique<core::CoreClient>(m_ownTransport.get());
    }
    return m_ownClient.get();
}

core::CoreClient ModalManager::dialogClient()
{
    // The configured client's transport and time-outs, addressed to this dialog's port.
    core::CoreClient *client = coreClient();
    core::CoreClient forDialog(client->transport(), int(serverPort));
    forDialog.timeouts = client->timeouts;
    return forDialog;
}

void ModalManager::show(const QString &company, const QString &taxCode, const QString &invoiceId,
                        const QString &url, qint64 port)
{
    QMetaObject::invokeMethod(
        this,
        [this, company, taxCode, invoiceId, url, port] {
            closeModal();
            isPinVisible = false;
            createAndShowWindow(company, taxCode, invoiceId, url, port);
        },
        Qt::QueuedConnection);
}

void ModalManager::controlTextDidChange(QObject *editedField)
{
    auto *field = qobject_cast<QLineEdit *>(editedField);
    if (!field)
        return;
    if (pinContainer)
        pinContainer->setBorderColor(kPinBorderNormal);
    if (field == securePinField) {
        if (plainPinField)
            plainPinField->setText(securePinField->text());
    } else if (field == plainPinField) {
        if (securePinField)
            securePinField->setText(plainPinField->text());
    }
}

void ModalManager::toggleEye()
{
    if (!visualEffectView)
        return;
    const QColor eyeColor = whiteColor(ui::isDarkAppearance(visualEffectView) ? 0.65 : 0.45);
    isPinVisible = !isPinVisible;
    if (isPinVisible) {
        if (plainPinField)
            plainPinField->setText(securePinField ? securePinField->text() : QString());
        if (securePinField)
            securePinField->hide();
        if (plainPinField) {
            plainPinField->show();
            plainPinField->setFocus(Qt::OtherFocusReason);
        }
    } else {
        if (securePinField)
            securePinField->setText(plainPinField ? plainPinField->text() : QString());
        if (plainPinField)
            plainPinField->hide();
        if (securePinField) {
            securePinField->show();
            securePinField->setFocus(Qt::OtherFocusReason);
        }
    }
    if (eyeButton)
        eyeButton->setIcon(VectorIcon::makeEyeIcon(eyeColor, isPinVisible, QSizeF(20, 20)));
}

void ModalManager::onCancelClicked()
{
    // A request already sent keeps running; its answer still shows its alert.
    closeModal();
}

void ModalManager::onConfirmClicked()
{
    QLineEdit *field = isPinVisible ? plainPinField.data() : securePinField.data();
    const QString pin = trimmedPin(field ? field->text() : QString());
    if (pin.isEmpty()) {
        if (pinContainer)
            pinContainer->setBorderColor(kPinBorderEmpty);
        showInlineError(kEmptyPinMessage);
        return;
    }
    setLoading(true);
    showInlineError(kSigningMessage);

    // The answer belongs to this dialog: if the dialog is closed or replaced before it
    // arrives, only its alert is shown.
    const QPointer<ModernPromptWindow> dialog = modalWindow;
    dialogClient().postSign(rawURL, pin, this, [this, dialog](const core::CoreReply &reply) {
        const bool current = dialog && dialog == modalWindow;
        const SignOutcome outcome = signOutcome(reply.transportError, reply.body);
        if (current)
            setLoading(false);
        if (current && outcome.inlineMessage)
            showInlineError(*outcome.inlineMessage);
        if (current && outcome.closesDialog)
            closeModal();
        showAlert(outcome.alertTitle, outcome.alertMessage, outcome.isError);
        if (outcome.selectsPin && dialog && dialog == modalWindow) {
            if (QLineEdit *shown = isPinVisible ? plainPinField.data() : securePinField.data()) {
                shown->setFocus(Qt::OtherFocusReason);
                shown->selectAll();
            }
        }
    });
}

void ModalManager::showInlineError(const QString &message)
{
    if (!statusLabel)
        return;
    statusLabel->setTextColor(toneColor(inlineTone(message)));
    statusLabel->setText(message);
}

void ModalManager::setLoading(bool loading)
{
    if (spinner) {
        if (loading)
            spinner->startAnimation();
        else
            spinner->stopAnimation();
    }
    for (QWidget *view : {static_cast<QWidget *>(btnConfirm.data()), static_cast<QWidget *>(securePinField.data()),
                          static_cast<QWidget *>(plainPinField.data())}) {
        if (view)
            view->setEnabled(!loading);
    }
}

void ModalManager::closeModal()
{
    // The PIN leaves memory with the dialog.
    if (securePinField)
        securePinField->clear();
    if (plainPinField)
        plainPinField->clear();
    if (modalWindow) {
        modalWindow->hide();
        modalWindow->deleteLater();
    }
    modalWindow.clear();
    securePinField.clear();
    plainPinField.clear();
    statusLabel.clear();
    spinner.clear();
    btnConfirm.clear();
    btnCancel.clear();
}
