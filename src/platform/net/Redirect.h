#pragma once
// Which answers redirect a download, and where a redirect may lead: to web
// addresses only, and never from HTTPS down to plain HTTP.

#include <QByteArray>
#include <QUrl>

// Redirects followed before the download fails with httpTooManyRedirects.
constexpr int maximumRedirects = 50;

bool isRedirect(int status);

// The address a redirect from `from` to `location` leads to. Throws URLError:
// unsupportedURL for an address that is not on the web, and the platform's
// code for a secure address sending to an insecure one.
QUrl redirectTarget(const QUrl &from, const QByteArray &location);
