#pragma once
// The one controller of the PIN dialog and of the result alerts: it builds the dialog,
// reacts to its controls, posts the PIN to the signing core and reports the answer.
// Views are held through guarded pointers: once a dialog is gone, an answer that arrives
// late finds nothing to act on.

#include "backend/CoreClient.h"
#include "signing/DialogViews.h"
#include "ui/ModernActionButton.h"
#include "ui/ModernPromptWindow.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class ModalManager : public QObject
{
    Q_OBJECT
public:
    // Made on first use (from any thread; it lives on the main thread) and never destroyed.
    static ModalManager *shared();

    // --- the current (or last) dialog --------------------------------------------------
    QPointer<ModernPromptWindow> modalWindow;
    QPointer<signing::VisualEffectView> visualEffectView;
    QPointer<QLineEdit> securePinField;
    QPointer<QLineEdit> plainPinField;
    QPointer<signing::LayerView> pinContainer;
    QPointer<signing::IconButton> eyeButton;
    bool isPinVisible = false;
    QString rawURL;
    QPointer<signing::PlainLabel> statusLabel;
    QPointer<signing::BusyIndicator> spinner;
    QPointer<ModernActionButton> btnConfirm;
    QPointer<ModernActionButton> btnCancel;
    qint64 serverPort = core::kServerPort;
    QPointer<signing::LayerView> pillView;
    QPointer<signing::LayerView> dotView;
    QPointer<signing::PlainLabel> pillLabel;
    QPointer<signing::PlainLabel> subTitleLabel;

    // The client whose transport and time-outs the dialog uses (the sign request's
    // timeouts.signMs, the device check's timeouts.plainMs). When none is set, or its owner
    // is gone, the manager's own client on the real transport is used.
    void setCoreClient(core::CoreClient *client, QObject *owner = nullptr);
    core::CoreClient *coreClient();

    // --- operations ------------------------------------------------------------------------
    // Returns at once; the dialog is built on the main thread's next turn.
    virtual void show(const QString &company, const QString &taxCode, const QString &invoiceId,
                      const QString &url, qint64 port);
    virtual void updateTokenStatusUI();
    virtual void createAndShowWindow(const QString &company, const QString &taxCode,
                                     const QString &invoiceId, const QString &url, qint64 port);
    virtual void toggleEye();
    virtual void controlTextDidChange(QObject *editedField);
    virtual void onCancelClicked();
    virtual void onConfirmClicked();
    virtual void showInlineError(const QString &message);
    virtual void setLoading(bool loading);
    virtual void closeModal();
    virtual void showAlertModal(const QString &title, const QString &msg);
    virtual void showAlert(const QString &title, const QString &msg, bool isError);

    // Tests answer the modal alert through this hook instead of a blocking message box: it
    // receives what the alert would show and returns at once. Null: the real alert.
    using AlertHook = std::function<void(const QString &title, const QString &msg, bool isError)>;
    static void setAlertHookForTesting(AlertHook hook);

protected:
    ModalManager();

private:
    static AlertHook &alertHook();
    core::CoreClient dialogClient();
    void applyPillLook(const signing::PillLook &look);
    QLineEdit *makePinField(QWidget *parent, bool secure, const QColor &textColor);
    void installReturnKey(QWidget *window, QAbstractButton *button);

    core::CoreClient *m_client = nullptr;
    QPointer<QObject> m_clientOwner;
    bool m_clientHasOwner = false;
    std::unique_ptr<core::NetworkCoreTransport> m_ownTransport;
    std::unique_ptr<core::CoreClient> m_ownClient;
};
