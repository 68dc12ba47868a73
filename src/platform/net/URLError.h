/*
 * Represents a network failure as one integer that can be thrown, stored or compared. The
 * constructor fixes both the code and the text made from it, and no method changes them
 * afterwards. Code that catches the error decides by code(), while what() serves handlers that
 * know only std::exception.
 */
#pragma once
// The network's error, carrying the numeric code the platform's URL loading
// system reports for the same failure. The numbers leave the program in
// analytics reasons ("network_-1009"), so they must match the platform's.

#include <exception>
#include <string>

class URLError : public std::exception {
public:
    // Unscoped, so a name converts to the int that the constructor takes and code() returns, and
    // the two compare directly.
    enum Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        redirectToNonExistentLocation = -1010,
        badServerResponse = -1011,
        userCancelledAuthentication = -1012,
        userAuthenticationRequired = -1013,
        zeroByteResource = -1014,
        cannotDecodeRawData = -1015,
        cannotDecodeContentData = -1016,
        cannotParseResponse = -1017,
        appTransportSecurityRequiresSecureConnection = -1022,
        dataLengthExceedsMaximum = -1103,
        cannotCreateFile = -3000,
        cannotOpenFile = -3001,
        cannotWriteToFile = -3003,
        cannotRemoveFile = -3004,
        cannotMoveFile = -3005,
        downloadDecodingFailedMidStream = -3006,
        secureConnectionFailed = -1200,
        serverCertificateHasBadDate = -1201,
        serverCertificateUntrusted = -1202,
        serverCertificateHasUnknownRoot = -1203,
        serverCertificateNotYetValid = -1204,
        clientCertificateRejected = -1205,
        clientCertificateRequired = -1206,
        cannotLoadFromNetwork = -2000,
    };

    // Takes any int, also one not listed above. The text is built here, "URLError -1009" for
    // -1009, so that what() has nothing to allocate and can be noexcept; its pointer is good only
    // while this object lives.
    explicit URLError(int code) : m_code(code), m_what("URLError " + std::to_string(code)) {}

    int code() const noexcept { return m_code; }
    const char *what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const URLError &a, const URLError &b) { return a.m_code == b.m_code; }

private:
    int m_code;
    std::string m_what;
};
