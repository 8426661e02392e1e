#include "VectorIcon.h"

// Placeholders until the drawings land: empty icons.
QIcon VectorIcon::makeDocumentIcon(QSizeF) { return {}; }
QIcon VectorIcon::makeWarningIcon(QSizeF) { return {}; }
QIcon VectorIcon::makeLockIcon(const QColor &, QSizeF) { return {}; }
QIcon VectorIcon::makeEyeIcon(const QColor &, bool, QSizeF) { return {}; }
QIcon VectorIcon::makeCloseIcon(const QColor &, QSizeF) { return {}; }
QIcon VectorIcon::makeGoldenLockStatusBarIcon(bool) { return {}; }
QIcon VectorIcon::makeDashboardIcon(QSizeF) { return {}; }
QIcon VectorIcon::makeShieldSSLIcon(QSizeF) { return {}; }
QIcon VectorIcon::makeQuitIcon(QSizeF) { return {}; }
