// Each network failure reaches the program with the code the platform's URL
// loading system reports for it; the codes leave the program in analytics.

#include "platform/net/UrlTransfer.h"

#include <QSslCertificate>
#include <QSslError>
#include <gtest/gtest.h>

TEST(FixedValues, EveryNetworkFailureHasThePlatformsCode)
{
    using E = QNetworkReply::NetworkError;
    const std::pair<E, int> codes[] = {
        {E::NoError, 0},
        {E::ConnectionRefusedError, -1004},
        {E::ProxyConnectionRefusedError, -1004},
        {E::ProxyConnectionClosedError, -1005},
        {E::RemoteHostClosedError, -1005},
        {E::TemporaryNetworkFailureError, -1005},
        {E::ContentReSendError, -1005},
        {E::HostNotFoundError, -1003},
        {E::ProxyNotFoundError, -1004},
        {E::TimeoutError, -1001},
        {E::ProxyTimeoutError, -1001},
        {E::OperationCanceledError, -999},
        {E::SslHandshakeFailedError, -1200},
        {E::NetworkSessionFailedError, -1009},
        {E::BackgroundRequestNotAllowedError, -1009},
        {E::TooManyRedirectsError, -1007},
        {E::InsecureRedirectError, -1022},
        {E::ProxyAuthenticationRequiredError, -1013},
        {E::ProtocolUnknownError, -1002},
        {E::ProtocolFailure, -1011},
        {E::ProtocolInvalidOperationError, -1011},
        {E::UnknownNetworkError, -1},
        {E::UnknownProxyError, -1004},
    };
    for (const auto &[error, code] : codes)
        EXPECT_EQ(urlErrorCode(error, {}), code) << int(error);

    // Through a proxy, what Qt reports of a proxy that will not open the
    // tunnel is a host that cannot be connected to; the rest is as above.
    const std::pair<E, int> throughProxy[] = {
        {E::HostNotFoundError, -1004},
        {E::UnknownNetworkError, -1004},
        {E::ProxyAuthenticationRequiredError, -1013},
        {E::RemoteHostClosedError, -1005},
        {E::TimeoutError, -1001},
    };
    for (const auto &[error, code] : throughProxy)
        EXPECT_EQ(urlErrorCode(error, {}, true), code) << int(error);

    const std::pair<QSslError::SslError, int> certificates[] = {
        {QSslError::CertificateExpired, -1201},
        {QSslError::CertificateNotYetValid, -1204},
        {QSslError::SelfSignedCertificate, -1202},
        {QSslError::HostNameMismatch, -1202},
        {QSslError::NoError, -1200},
    };
    for (const auto &[ssl, code] : certificates)
        EXPECT_EQ(urlErrorCode(E::SslHandshakeFailedError, {QSslError(ssl)}), code) << int(ssl);
}
