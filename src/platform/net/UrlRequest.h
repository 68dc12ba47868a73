#pragma once
// What a request asks and what a response answers, shared by the session,
// its transfers and the download stream.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct UrlRequest {
    UrlRequest() = default;
    UrlRequest(QUrl address) : url(std::move(address)) {}

    QUrl url;
    // Longest time without any data before the request fails with timedOut;
    // none means the session's own value.
    std::optional<std::chrono::milliseconds> timeout;
    // Longest time in all before the request fails with timedOut, however
    // steadily data comes; none means the session's resource time-out.
    std::optional<std::chrono::milliseconds> timeoutInAll;
    QByteArray method = "GET";
    HeaderList headers;
    QByteArray body;
};

struct UrlResponse {
    QUrl url;
    bool isHTTP = false;
    int statusCode = 0;
    HeaderList headers;

    // The first header of that name (compared without regard to case).
    std::optional<QByteArray> header(QByteArrayView name) const;
};
