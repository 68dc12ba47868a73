// Each network failure reaches the program with the code the platform's URL
// loading system reports for it; the codes leave the program in analytics.

#include "platform/net/NetworkPolicy.h"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

TEST(FixedValues, EveryNetworkFailureHasThePlatformsCode)
{
    const std::pair<int, int> codes[] = {
        {URLError::cancelled, -999},
        {URLError::badURL, -1000},
        {URLError::timedOut, -1001},
        {URLError::unsupportedURL, -1002},
        {URLError::cannotFindHost, -1003},
        {URLError::cannotConnectToHost, -1004},
        {URLError::networkConnectionLost, -1005},
        {URLError::httpTooManyRedirects, -1007},
        {URLError::badServerResponse, -1011},
        {URLError::userAuthenticationRequired, -1013},
        {URLError::appTransportSecurityRequiresSecureConnection, -1022},
        {URLError::dataLengthExceedsMaximum, -1103},
        {URLError::secureConnectionFailed, -1200},
    };
    for (const auto &[code, platform] : codes)
        EXPECT_EQ(code, platform);

    // A refused certificate: its dates have codes of their own, every other
    // fault makes it untrusted.
    const std::pair<long, int> certificates[] = {
        {X509_V_ERR_CERT_HAS_EXPIRED, -1201},
        {X509_V_ERR_CERT_NOT_YET_VALID, -1204},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, -1202},
        {X509_V_ERR_HOSTNAME_MISMATCH, -1202},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1202},
        {X509_V_OK, -1200},
    };
    for (const auto &[verify, code] : certificates)
        EXPECT_EQ(NetworkPolicy::certificateCode(verify), code) << verify;
}
