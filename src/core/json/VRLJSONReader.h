// VRLJSONReader.h
//
// The strict JSON reader: one forward pass over a UTF-8 buffer into immutable values, refusing
// anything but standard JSON with an object or an array at the top and reporting the first defect
// with its byte offset and line. Callers normally use VRLJSON::objectFromJSONData, which forwards
// here. Thread: any; each call builds its own reader.
#pragma once

#include "platform/VRLResult.h"
#include "json/VRLJSONValue.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class VRLJSONReader {
public:
    // Containers nested deeper than this are refused with an error: hostile input such as
    // "[[[[..." a hundred thousand deep must not exhaust anything, and no service answer comes close.
    static constexpr int maximumNestingDepth = 1024;
    static QString nestingTooDeepMessage();

    // The top-level dictionary or array, or the first defect found as an error in
    // "VRLJSONErrorDomain", code -1, with "VRLJSONAtIndexKey" (byte offset from 0 where the
    // reader stood: the start of the offending token or byte, or the buffer's length when it
    // ended too soon) and "VRLJSONLineNumberKey" (line from 1; CR LF counts once).
    // A null or empty buffer (no body at all) gives a failed result whose error is empty.
    static VRLResult<VRLJSONValue> parse(const QByteArray& data);

private:
    enum class Token : quint8 {
        End,
        Error,
        BeginArray,
        EndArray,
        BeginDict,
        EndDict,
        Comma,
        Colon,
        String,
        Scalar
    };
    enum State : quint8 { Start, AfterValue, AfterComma, AfterKey, AfterColon };
    struct Frame {
        quint32 start; // first node of this container in m_values
        bool dictionary;
        State state;
    };

    static bool isValueToken(Token t) {
        return t == Token::String || t == Token::Scalar || t == Token::BeginArray || t == Token::BeginDict;
    }

    explicit VRLJSONReader(const QByteArray& data);
    VRLResult<VRLJSONValue> run();

    // Structure (VRLJSONReader.cpp).
    bool parseContainers();
    bool openContainer(bool dictionary);
    bool closeContainer(); // true when the top-level container closed
    VRLJSONNode closeDictionary(quint32 start);
    bool fail(const QString& message, const char* at);
    bool fail(const char* message, const char* at) { return fail(QString::fromLatin1(message), at); }
    bool failExpected(const char* first, const char* second = nullptr);
    VRLError error() const;
    static QString quoted(const char* begin, const char* end);

    // Tokens (VRLJSONReader+Lexer.cpp). Each lexes at m_p, leaves m_p after the token and, for a
    // value, the node in m_token; on a defect it records the error and returns false.
    Token next();
    bool lexString();
    bool lexEscapedString(const char* start, const char* q);
    bool lexEscape(const char*& q);
    bool lexHex4(const char* q, char32_t& cp);
    int validateUtf8(const char* q);
    bool lexNumber();
    bool lexWord(const char* word, std::size_t length, VRLJSONKind kind, quint64 bits);

    std::shared_ptr<VRLJSONDocument> m_document;
    const char* m_begin;
    const char* m_p;
    const char* m_end;

    const char* m_tokenStart = nullptr;
    VRLJSONNode m_token{};

    std::vector<VRLJSONNode> m_values; // items of the open containers, keys and values interleaved
    std::vector<Frame> m_frames;
    std::string m_scratch;           // the text of a string with escapes, as it is decoded
    std::vector<quint32> m_keyOrder; // reused by large dictionaries
    std::vector<char> m_removed;

    QString m_message;
    const char* m_errorAt = nullptr;
};
