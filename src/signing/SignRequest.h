#pragma once
// A sign-request URL as the browser opens it, and the few values shown to the user before
// signing. Pure logic, QtCore only.

#include <QString>

namespace signing {

inline const QString kDefaultCompany = QStringLiteral("CÔNG TY TNHH TALVOR");
inline const QString kDefaultTaxCode = QStringLiteral("0109876543");
inline const QString kDefaultInvoiceId = QStringLiteral("---");

// The schemes the agent answers to, in the order their prefixes are removed.
inline const QString kSchemePrefixes[] = {
    QStringLiteral("einvoicesignv2://"),
    QStringLiteral("einvoicesign://"),
    QStringLiteral("talvorsign://"),
};

struct SignRequest {
    QString company = kDefaultCompany;
    QString taxCode = kDefaultTaxCode;
    QString invoiceId = kDefaultInvoiceId;
    QString url;  // the text exactly as received: this, and nothing parsed, is what gets signed

    bool operator==(const SignRequest &) const = default;
};

// host "/" token "," taxCode "," invoiceId, after percent-decoding and removal of the scheme
// prefixes; the company name comes from the JSON in the token's second dot-separated part
// (base64url). Whatever cannot be read keeps its default; nothing is ever reported.
SignRequest parseSignRequest(const QString &url);

// Every "%" followed by two hexadecimal digits is one byte, and the bytes must be UTF-8.
// A malformed escape or invalid UTF-8: the text comes back unchanged.
QString percentDecodedOrSame(const QString &text);

}  // namespace signing
