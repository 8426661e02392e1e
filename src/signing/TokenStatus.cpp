// The device pill of the PIN dialog: one status request per dialog, painted when it answers.
#include "ModalManager.h"

#include "ui/Appearance.h"

using namespace signing;

void ModalManager::updateTokenStatusUI()
{
    core::CoreClient client = dialogClient();
    // The answer is tied to the dialog that asked (its content view): a dialog closed or
    // replaced in the meantime is not painted with it.
    QObject *context = visualEffectView ? static_cast<QObject *>(visualEffectView.data()) : this;
    client.fetchStatus(client.timeouts.plainMs, context, [this](std::optional<core::BackendStatus> status) {
        if (!status || !visualEffectView)
            return;
        applyPillLook(pillLook(*status, ui::isDarkAppearance(visualEffectView)));
    });
}

void ModalManager::applyPillLook(const PillLook &look)
{
    if (pillView) {
        pillView->setBackgroundColor(toColor(look.pillBackground));
        pillView->setBorderColor(toColor(look.pillBorder));
    }
    if (dotView)
        dotView->setBackgroundColor(toColor(look.dotBackground));
    if (pillLabel) {
        pillLabel->setText(look.pillText);
        pillLabel->setTextColor(toColor(look.pillTextColor));
    }
    if (subTitleLabel) {
        subTitleLabel->setText(look.subtitle);
        subTitleLabel->setTextColor(toColor(look.subtitleColor));
    }
}
