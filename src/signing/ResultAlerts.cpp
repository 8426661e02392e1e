// The two ways outcomes reach the user: the agent's own warning card (no certificate) and
// the platform's modal alert (results of a sign request).
#include "ModalManager.h"

#include "ui/Appearance.h"
#include "ui/VectorIcon.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

using namespace signing;
using ui::appKitFrame;

namespace {
constexpr int kCardWidth = 480;
constexpr int kCardHeight = 230;
constexpr int kBadgeSize = 44;
}  // namespace

void ModalManager::showAlertModal(const QString &title, const QString &msg)
{
    closeModal();

    auto *window = new ModernPromptWindow(ui::centredFrame(ui::mainScreenVisibleFrame(), kCardWidth, kCardHeight));
    window->setWindowTitle(title);
    // Not kept in visualEffectView: that one belongs to the PIN dialog.
    auto *content = new VisualEffectView;
    window->setContentView(content);

    const bool dark = ui::isDarkAppearance(content);
    const QColor titleColor = dark ? QColor(Qt::white) : whiteColor(0.08);
    const QColor messageColor = whiteColor(dark ? 0.7 : 0.4);

    auto *badge = new LayerView(content);
    badge->setGeometry(appKitFrame(kCardHeight, 24, 166, 44, 44));
    badge->setCornerRadius(12);
    badge->setBackgroundColor(QColor::fromRgbF(0.95f, 0.55f, 0.05f, 1.0f));
    auto *image = new QLabel(badge);
    image->setGeometry(appKitFrame(kBadgeSize, 10, 10, 24, 24));
    image->setPixmap(VectorIcon::makeWarningIcon(QSizeF(24, 24)).pixmap(QSize(24, 24), content->devicePixelRatioF()));

    auto *titleLabel = new PlainLabel(title, content);
    titleLabel->setGeometry(appKitFrame(kCardHeight, 80, 182, 376, 24));
    titleLabel->setFont(systemFont(16.5, QFont::Bold));
    titleLabel->setTextColor(titleColor);

    // The message wraps inside its fixed area; the card does not grow. The area reaches 10
    // points lower than the 90 it was drawn with: the wider sans-serif fonts of Linux desktops
    // need six lines for the no-certificate message, and the button sits further right below.
    auto *messageLabel = new PlainLabel(msg, content);
    messageLabel->setGeometry(appKitFrame(kCardHeight, 80, 72, 376, 100));
    messageLabel->setFont(systemFont(13));
    messageLabel->setTextColor(messageColor);
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *button = new ModernActionButton(appKitFrame(kCardHeight, 350, 20, 106, 36), kCardButtonTitle, true, content);
    connect(button, &QAbstractButton::clicked, this, &ModalManager::onCancelClicked);
    installReturnKey(window, button);

    modalWindow = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void ModalManager::showAlert(const QString &title, const QString &msg, bool isError)
{
    if (alertHook()) {
        alertHook()(title, msg, isError);
        return;
    }
    QMessageBox alert(isError ? QMessageBox::Warning : QMessageBox::Information, title, title);
    alert.setWindowFlag(Qt::WindowStaysOnTopHint);  // above the floating PIN dialog
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(msg);
    // The message may carry the core's own words: shown as plain text, never as links.
    if (auto *informative = alert.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
    alert.addButton(kAlertButtonTitle, QMessageBox::AcceptRole);
    alert.exec();
}
