// The PIN dialog: a floating 620 x 440 card. Frames are written as (x, y, width, height)
// with y counted up from the bottom of the parent, through ui::appKitFrame.
#include "ModalManager.h"
#include "SignRequest.h"

#include "ui/Appearance.h"
#include "ui/DraggableHeaderView.h"
#include "ui/VectorIcon.h"

#include <QApplication>
#include <QShortcut>

using namespace signing;
using ui::appKitFrame;

namespace {

constexpr int kWidth = 620;
constexpr int kHeight = 440;
constexpr int kHeaderHeight = 38;
constexpr int kPillHeight = 30;
constexpr int kBadgeSize = 44;
constexpr int kCardHeight = 64;
constexpr int kPinBoxHeight = 44;

PlainLabel *makeLabel(QWidget *parent, const QString &text, const QRect &frame, const QFont &font, const QColor &color)
{
    auto *label = new PlainLabel(text, parent);
    label->setGeometry(frame);
    label->setFont(font);
    label->setTextColor(color);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

LayerView *makeLayer(QWidget *parent, const QRect &frame, const QColor &background, qreal radius = 0,
                     qreal borderWidth = 0, const QColor &border = Qt::transparent)
{
    auto *view = new LayerView(parent);
    view->setGeometry(frame);
    view->setBackgroundColor(background);
    view->setCornerRadius(radius);
    view->setBorderWidth(borderWidth);
    view->setBorderColor(border);
    return view;
}

QLabel *makeImage(QWidget *parent, const QRect &frame, const QIcon &icon)
{
    auto *image = new QLabel(parent);
    image->setGeometry(frame);
    image->setPixmap(icon.pixmap(frame.size(), parent->devicePixelRatioF()));
    return image;
}

}  // namespace

void ModalManager::installReturnKey(QWidget *window, QAbstractButton *button)
{
    // Return (and the keypad's Enter) presses the button, as its key equivalent; a disabled
    // button ignores it.
    const QPointer<QAbstractButton> target(button);
    for (const QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, window, [target] {
            if (target && target->isEnabled())
                target->click();
        });
    }
}

QLineEdit *ModalManager::makePinField(QWidget *parent, bool secure, const QColor &textColor)
{
    auto *field = new QLineEdit(parent);
    field->setGeometry(appKitFrame(kPinBoxHeight, 48, 9, 480, 26));
    field->setPlaceholderText(kPinPlaceholder);
    field->setFont(systemFont(14));
    field->setFrame(false);
    field->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette p = field->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, textColor);
    QColor placeholder = textColor;
    placeholder.setAlphaF(0.45f);
    p.setColor(QPalette::PlaceholderText, placeholder);
    field->setPalette(p);
    field->setAutoFillBackground(false);
    // The PIN stays in the field: no drag and drop out of it, no context menu.
    field->setDragEnabled(false);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    return field;
}

void ModalManager::createAndShowWindow(const QString &company, const QString &taxCode, const QString &invoiceId,
                                       const QString &url, qint64 port)
{
    rawURL = url;
    serverPort = port;

    auto *window = new ModernPromptWindow(ui::centredFrame(ui::mainScreenVisibleFrame(), kWidth, kHeight));
    window->setWindowTitle(kDialogTitle);

    auto *content = new VisualEffectView;
    window->setContentView(content);
    visualEffectView = content;

    const bool dark = ui::isDarkAppearance(content);
    const QColor primaryText = dark ? QColor(Qt::white) : whiteColor(0.08);
    const QColor secondaryText = whiteColor(dark ? 0.65 : 0.42);
    const QColor iconColor = whiteColor(dark ? 0.65 : 0.45);

    // 1-3: header with the title and the close button.
    auto *header = new DraggableHeaderView(content);
    header->setGeometry(appKitFrame(kHeight, 0, 394, 620, 38));
    makeLabel(header, kDialogTitle, appKitFrame(kHeaderHeight, 24, 8, 540, 22), systemFont(14.5, QFont::DemiBold),
              primaryText);
    auto *close = new IconButton(header);
    close->setGeometry(appKitFrame(kHeaderHeight, 574, 6, 24, 24));
    close->setIconSize(QSize(12, 12));
    close->setIcon(VectorIcon::makeCloseIcon(iconColor, QSizeF(12, 12)));
    close->setBackground(dark ? whiteColor(1.0, 0.12) : whiteColor(0.0, 0.06), 12);
    connect(close, &QAbstractButton::clicked, this, &ModalManager::onCancelClicked);

    // 4-6: the device pill, in its checking look until the core answers.
    const PillLook checking = pillLook(PillLook::Kind::Checking, dark);
    auto *pill = makeLayer(content, appKitFrame(kHeight, 24, 350, 572, 30), toColor(checking.pillBackground), 15, 1.0,
                           toColor(checking.pillBorder));
    pillView = pill;
    dotView = makeLayer(pill, appKitFrame(kPillHeight, 18, 11, 8, 8), toColor(checking.dotBackground), 4);
    auto *pillText = makeLabel(pill, checking.pillText, appKitFrame(kPillHeight, 32, 5, 524, 20),
                               systemFont(11.5, QFont::Bold), toColor(checking.pillTextColor));
    pillText->setAlignment(Qt::AlignCenter);
    pillText->setShrinkToFit(true);
    pillLabel = pillText;

    // 7-10: badge, heading and subtitle.
    auto *badge = makeLayer(content, appKitFrame(kHeight, 24, 296, 44, 44), QColor::fromRgbF(0.0f, 0.48f, 1.0f), 12);
    makeImage(badge, appKitFrame(kBadgeSize, 10, 10, 24, 24), VectorIcon::makeDocumentIcon(QSizeF(24, 24)));
    makeLabel(content, kHeading, appKitFrame(kHeight, 80, 314, 510, 24), systemFont(18.5, QFont::Bold), primaryText);
    auto *subtitle = makeLabel(content, kDefaultSubtitle, appKitFrame(kHeight, 80, 294, 510, 20), systemFont(12.5),
                               secondaryText);
    subtitle->setShrinkToFit(true);
    subTitleLabel = subtitle;

    updateTokenStatusUI();

    // 11-19: the invoice summary.
    auto *card = makeLayer(content, appKitFrame(kHeight, 24, 220, 572, 64),
                           dark ? whiteColor(1.0, 0.06) : whiteColor(0.0, 0.03), 12, 1.0,
                           dark ? whiteColor(1.0, 0.12) : whiteColor(0.0, 0.08));
    const QFont caption = systemFont(11.5, QFont::Medium);
    const QFont value = systemFont(13, QFont::Bold);
    makeLabel(card, kCompanyCaption, appKitFrame(kCardHeight, 14, 36, 196, 18), caption, secondaryText);
    makeLabel(card, company.isEmpty() ? kDefaultCompany : company, appKitFrame(kCardHeight, 14, 12, 196, 20), value,
              primaryText)->setElideTail(true);
    makeLabel(card, kTaxCodeCaption, appKitFrame(kCardHeight, 234, 36, 106, 18), caption, secondaryText);
    makeLabel(card, taxCode.isEmpty() ? kDefaultTaxCode : taxCode, appKitFrame(kCardHeight, 234, 12, 106, 20), value,
              primaryText)->setElideTail(true);
    makeLabel(card, kInvoiceCaption, appKitFrame(kCardHeight, 364, 36, 198, 18), caption, secondaryText);
    makeLabel(card, QStringLiteral("#") + invoiceId, appKitFrame(kCardHeight, 364, 12, 198, 20), value,
              dark ? QColor::fromRgbF(0.22f, 0.74f, 0.97f) : QColor::fromRgbF(0.08f, 0.45f, 0.9f))
        ->setElideTail(true);
    const QColor divider = dark ? whiteColor(1.0, 0.1) : whiteColor(0.0, 0.08);
    makeLayer(card, appKitFrame(kCardHeight, 220, 12, 1, 40), divider);
    makeLayer(card, appKitFrame(kCardHeight, 350, 12, 1, 40), divider);

    // 20-26: the PIN box.
    makeLabel(content, kPinPrompt, appKitFrame(kHeight, 24, 182, 572, 20), systemFont(12.5, QFont::DemiBold),
              primaryText);
    auto *box = makeLayer(content, appKitFrame(kHeight, 24, 130, 572, 44),
                          dark ? QColor::fromRgbF(0.06f, 0.09f, 0.16f, 0.7f) : whiteColor(1.0, 0.85), 10, 1.5,
                          QColor::fromRgbF(0.14f, 0.5f, 0.96f, 0.55f));
    pinContainer = box;
    makeImage(box, appKitFrame(kPinBoxHeight, 12, 13, 18, 18), VectorIcon::makeLockIcon(iconColor, QSizeF(18, 18)));
    makeLayer(box, appKitFrame(kPinBoxHeight, 38, 12, 1, 20), dark ? whiteColor(1.0, 0.15) : whiteColor(0.0, 0.12));
    securePinField = makePinField(box, true, primaryText);
    auto *plain = makePinField(box, false, primaryText);
    plain->hide();
    plainPinField = plain;
    auto *eye = new IconButton(box);
    eye->setGeometry(appKitFrame(kPinBoxHeight, 534, 9, 26, 26));
    eye->setIconSize(QSize(20, 20));
    eye->setIcon(VectorIcon::makeEyeIcon(iconColor, false, QSizeF(20, 20)));
    connect(eye, &QAbstractButton::clicked, this, &ModalManager::toggleEye);
    eyeButton = eye;

    // 27-30: status line, spinner and the two buttons.
    statusLabel = makeLabel(content, QString(), appKitFrame(kHeight, 24, 22, 340, 20), systemFont(12, QFont::Medium),
                            QColor::fromRgbF(1.0f, 0.23f, 0.19f));
    auto *busy = new BusyIndicator(content);
    busy->setGeometry(appKitFrame(kHeight, 340, 22, 18, 18));
    spinner = busy;
    auto *cancel = new ModernActionButton(appKitFrame(kHeight, 364, 16, 104, 38), kCancelTitle, false, content);
    connect(cancel, &QAbstractButton::clicked, this, &ModalManager::onCancelClicked);
    btnCancel = cancel;
    auto *confirm = new ModernActionButton(appKitFrame(kHeight, 480, 16, 116, 38), kConfirmTitle, true, content);
    connect(confirm, &QAbstractButton::clicked, this, &ModalManager::onConfirmClicked);
    installReturnKey(window, confirm);
    btnConfirm = confirm;

    modalWindow = window;
    window->show();
    window->raise();
    window->activateWindow();
    securePinField->setFocus(Qt::ActiveWindowFocusReason);
}
