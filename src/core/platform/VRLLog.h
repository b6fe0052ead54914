// VRLLog.h
//
// The logging macro. Every line is "<Class::operation> [Line <n>] <message>" on standard error,
// which launch reopens onto the log file. There are no levels. Arguments follow printf rules;
// QString, QByteArray, QUrl and VRLError arguments may be passed directly for "%s".
// Control characters in every string argument are written escaped ("\n", "\x1b"), so a file or
// server name can never start a line of its own or drive the terminal that shows the log.
// Thread: any; each line is written with one call so lines never interleave.
#pragma once

#include "platform/VRLError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <tuple>
#include <type_traits>
#include <utility>

namespace vrl_log_detail {

// `utf8` with C0 controls, DEL, C1 controls, the Unicode line and paragraph separators and bytes
// that are not UTF-8 written as escapes; the same bytes when there is nothing to escape.
QByteArray escapeControls(QByteArrayView utf8);

// Keeps converted text alive until the line has been formatted.
template <typename T> decltype(auto) arg(const T& value, QByteArray& keep) {
    if constexpr (std::is_same_v<T, QString>) {
        keep = escapeControls(value.toUtf8());
        return keep.constData();
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        keep = escapeControls(value);
        return keep.constData();
    } else if constexpr (std::is_same_v<T, QUrl>) {
        keep = escapeControls(value.toString().toUtf8());
        return keep.constData();
    } else if constexpr (std::is_same_v<T, VRLError>) {
        keep = escapeControls(value.toString().toUtf8());
        return keep.constData();
    } else if constexpr (std::is_same_v<std::decay_t<T>, const char*> ||
                         std::is_same_v<std::decay_t<T>, char*>) {
        // qPrintable(), constData() and strerror() texts: escaped like the Qt strings. A null
        // pointer stays null for printf to show as it always has.
        if (value == nullptr) return static_cast<const char*>(nullptr);
        keep = escapeControls(QByteArrayView(value));
        return keep.constData();
    } else if constexpr (std::is_same_v<T, bool>) {
        return static_cast<int>(value);
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<long long>(value);
    } else {
        return value;
    }
}

// "VRLDataModel::copyDownloadedFile" from the compiler's pretty function name.
QByteArray placeName(const char* prettyFunction);

// Once the lines written since the last turn pass `bytes`, `turnOver` is called (by the thread
// that wrote the line, never twice at once) to move standard error onto a new file. 0 / null: off.
void setLogTurnOver(qint64 bytes, void (*turnOver)());

void writeLine(const char* prettyFunction, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

template <typename Tuple, std::size_t... I>
void logIndexed(const char* prettyFunction, int line, const char* format, const Tuple& args,
                std::index_sequence<I...>) {
    QByteArray keep[sizeof...(I) + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    writeLine(prettyFunction, line, format, arg(std::get<I>(args), keep[I])...);
#pragma GCC diagnostic pop
    (void)keep;
}

template <typename... Args>
void log(const char* prettyFunction, int line, const char* format, const Args&... args) {
    logIndexed(prettyFunction, line, format, std::tie(args...), std::index_sequence_for<Args...>{});
}

} // namespace vrl_log_detail

#define VRLLog(...) ::vrl_log_detail::log(__PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)
