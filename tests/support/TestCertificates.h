#pragma once
// A certificate authority and a server identity for 127.0.0.1, made fresh
// for each run so that no key is ever committed.

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace TestSupport {

struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate server; // issued by authority, for 127.0.0.1 and localhost unless asked otherwise
    QSslKey serverKey;

    // Makes a new authority and a server identity for serverNames (the
    // certificate's alternative names, in OpenSSL's "IP:…,DNS:…" form; none
    // when empty) with the subject's common name commonName.
    static TestCertificates make(const char *serverNames = "IP:127.0.0.1,DNS:localhost",
                                 const char *commonName = "127.0.0.1");

    // The same identity for 127.0.0.1 and localhost, its validity ended a day ago.
    static TestCertificates expired();
    // A server identity signed by its own key (the authority is unrelated).
    static TestCertificates selfSigned();

    // Writes the authority's certificate as PEM; false on failure.
    bool writeAuthority(const QString &path) const;
};

} // namespace TestSupport
