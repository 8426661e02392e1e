#include "app/AppDelegate.h"

#include "signing/ModalManager.h"
#include "signing/SignPresentation.h"
#include "signing/SignRequest.h"

// A sign-request URL opened by the browser: parse it for display, make sure the core has a
// certificate (3.0 s), then the PIN dialog, or the no-certificate card.
void AppDelegate::processInvoiceURL(const QString &url)
{
    QMetaObject::invokeMethod(
        this,
        [this, url] {
            const signing::SignRequest request = signing::parseSignRequest(url);
            ModalManager *modal = ModalManager::shared();
            modal->setCoreClient(&coreClient(), this);
            coreClient().fetchStatus(coreClient().timeouts.preCheckMs, this,
                                     [this, request](std::optional<core::BackendStatus> status) {
                                         ModalManager *modal = ModalManager::shared();
                                         if (status && status->hasCertificate())
                                             modal->show(request.company, request.taxCode, request.invoiceId,
                                                         request.url, serverPort);
                                         else
                                             modal->showAlertModal(signing::kNoCertificateTitle,
                                                                   signing::kNoCertificateMessage);
                                     });
        },
        Qt::QueuedConnection);
}
