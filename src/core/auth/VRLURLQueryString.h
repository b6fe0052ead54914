// VRLURLQueryString.h
//
// The query parameters of a URL as a dictionary, as the authorization-code callback needs them.
// Thread: any.
#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

// Pieces "key=value" of the URL's query (or of the text after its only "?"); each key and value
// is percent-decoded as UTF-8 and then has every "+" turned into a space. Pieces without exactly
// one "=", or whose key or value does not decode, are skipped; a later key replaces an earlier one.
QMap<QString, QString> queryStringParams(const QUrl& url);
