// VRLJSONValueTest.cpp
//
// Reading decoded values the way the service client does: members, entries, conversions,
// absent values, iteration, equality and sharing across threads.
#include "json/VRLJSON.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A failed parse fails the current test, then returns a default value so the calling test can
// continue.
VRLJSONValue parsed(const QByteArray& text) {
    VRLResult<VRLJSONValue> result = VRLJSON::objectFromJSONData(text);
    EXPECT_TRUE(result.ok()) << qPrintable(result.error().description);
    return result.ok() ? result.value() : VRLJSONValue();
}

// The reply is shaped like a listing answer, and the values read below come from it.
const QByteArray listAnswer =
    R"({"status": "ok", "hash": "rev-9", "spaceUsed": 12345, "spaceQuota": 5368709120,
  "hostList": ["http://dl1/%@", "http://dl2/%@"],
  "contents": [
    {"fullPath": "/b", "isFolder": true, "fileSize": 0, "gcid": "FFFF", "hostId": 1},
    {"fullPath": "/a.txt", "isFolder": false, "fileSize": 3, "gcid": "0A0B", "hostId": 2, "deleted": true}
  ]})";

} // namespace

TEST(JSONValue, ReadsAListAnswerLikeTheServiceClient) {
    const VRLJSONValue answer = parsed(listAnswer);
    EXPECT_TRUE(answer["status"].stringEquals("ok"));
    EXPECT_FALSE(answer["status"].stringEquals("nochange"));
    EXPECT_EQ(answer["hash"].toString(), "rev-9");
    EXPECT_EQ(answer["spaceQuota"].toUInt64(), 5368709120ULL);
    EXPECT_EQ(answer[QStringLiteral("hostList")].count(), 2);

    // Entries are copied into a std::vector and sorted, which relies on values being copyable and
    // assignable.
    std::vector<VRLJSONValue> entries(answer["contents"].begin(), answer["contents"].end());
    std::sort(entries.begin(), entries.end(), [](const VRLJSONValue& a, const VRLJSONValue& b) {
        return a["fullPath"].toString() < b["fullPath"].toString();
    });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["fullPath"].utf8(), QByteArrayView("/a.txt"));
    EXPECT_TRUE(entries[0]["deleted"].toBool());
    // A missing member reads as false through toBool, as it does for absent values in general.
    EXPECT_FALSE(entries[1]["deleted"].toBool()); // absent reads as false
    EXPECT_TRUE(entries[1]["isFolder"].toBool());
    EXPECT_EQ(entries[0]["hostId"].toInt(), 2);
}

TEST(JSONValue, MissingAndMistypedLookupsGiveDefaults) {
    const VRLJSONValue answer = parsed(listAnswer);
    // A lookup on a missing key, a bad index, a scalar or the wrong container kind gives an absent
    // value. Chained lookups stay absent, and conversions then return the default passed in.
    EXPECT_TRUE(answer["errorNumber"].isAbsent());
    EXPECT_EQ(answer["errorNumber"].toInt(-1), -1);
    EXPECT_TRUE(answer["contents"].at(9)["fullPath"].isAbsent()); // chains through absent values
    EXPECT_TRUE(answer["hash"]["x"].isAbsent());                  // member of a string
    EXPECT_TRUE(answer.at(0).isAbsent());                         // index of a dictionary
    // A string holding digits is not converted to a number; the default 7 comes back.
    EXPECT_EQ(answer["hash"].toInt64(7), 7);                      // text is never parsed as a number
    EXPECT_EQ(answer["spaceUsed"].toString("none"), "none");
    EXPECT_EQ(answer["hostList"].count(), 2);
    EXPECT_EQ(answer["hash"].count(), 0);
    // utf8() of an array is empty, just as count() of a string is 0.
    EXPECT_EQ(answer["hostList"].utf8().size(), 0);
}

TEST(JSONValue, NumbersConvertOnlyWhenTheyFit) {
    // Doubles truncate toward zero, so 3.9 becomes 3 and -3.9 becomes -3. 1e30 does not fit int64
    // and 4294967296 does not fit int, so both give their defaults. -1 does not fit uint64 but is
    // true as a bool, and true reads as 1.0.
    const VRLJSONValue v = parsed("[3.9, -3.9, 1e30, 4294967296, -1, true]");
    EXPECT_EQ(v.at(0).toInt64(), 3);
    EXPECT_EQ(v.at(1).toInt64(), -3);
    EXPECT_EQ(v.at(2).toInt64(-1), -1);
    EXPECT_EQ(v.at(3).toInt(-1), -1);
    EXPECT_EQ(v.at(3).toInt64(), 4294967296LL);
    EXPECT_EQ(v.at(4).toUInt64(5), 5u);
    EXPECT_EQ(v.at(5).toDouble(), 1.0);
    EXPECT_TRUE(v.at(4).toBool());
}

TEST(JSONValue, DictionaryIterationNamesItsMembers) {
    const VRLJSONValue d = parsed("{\"z\":1,\"a\":2}");
    QStringList seen;
    // Members come back in document order, z before a, not sorted.
    for (auto it = d.begin(); it != d.end(); ++it)
        seen << QString::fromUtf8(it.key()) + "=" + QString::number((*it).toInt64());
    EXPECT_EQ(seen, QStringList({"z=1", "a=2"}));
    EXPECT_EQ(d.keys(), QStringList({"z", "a"}));
    EXPECT_EQ(d.valueAt(1).toInt64(), 2);
}

// Dictionaries compare by key regardless of order. 1 equals 1.0 and -5 equals -5.0, but 1 is not
// true and the uint64 maximum is not -1. An embedded NUL makes two strings differ.
TEST(JSONValue, EqualityIsDeepAndOrderFreeForDictionaries) {
    EXPECT_TRUE(parsed("{\"a\":[1,{\"b\":null}],\"c\":\"x\"}") ==
                parsed("{\"c\":\"x\",\"a\":[1.0,{\"b\":null}]}"));
    EXPECT_FALSE(parsed("{\"a\":1}") == parsed("{\"a\":1,\"b\":1}"));
    EXPECT_FALSE(parsed("[1]") == parsed("[true]"));
    EXPECT_FALSE(parsed("[18446744073709551615]") == parsed("[-1]"));
    EXPECT_TRUE(parsed("[-5]") == parsed("[-5.0]"));
    EXPECT_FALSE(parsed("[\"a\"]") == parsed("[\"a\\u0000\"]"));
}

TEST(JSONValue, ConvertsToQtValues) {
    const QVariant v =
        parsed("{\"n\":-1,\"u\":1,\"d\":0.5,\"b\":true,\"z\":null,\"s\":\"\\u00e9\",\"l\":[]}").toVariant();
    const QVariantMap m = v.toMap();
    EXPECT_EQ(m["n"].metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(m["u"].metaType().id(), QMetaType::ULongLong);
    EXPECT_EQ(m["d"].toDouble(), 0.5);
    EXPECT_EQ(m["b"].metaType().id(), QMetaType::Bool);
    EXPECT_EQ(m["z"].metaType().id(), QMetaType::Nullptr);
    EXPECT_EQ(m["s"].toString(), QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(m["l"].metaType().id(), QMetaType::QVariantList);
}

TEST(JSONValue, IteratorsOfTemporariesStayValid) {
    // The iterator keeps the data alive, so advancing it after both temporaries are destroyed
    // still reads valid entries.
    auto it = parsed(listAnswer)["contents"].begin(); // both the answer and "contents" are temporaries
    ++it;
    EXPECT_EQ((*it)["fullPath"].toString(), "/a.txt");
    auto member = parsed("{\"k\":[7]}").begin();
    EXPECT_EQ(member.key(), QByteArrayView("k"));
    EXPECT_EQ((*member).at(0).toInt64(), 7);
}

TEST(JSONValue, EntriesMayMoveToAnotherThreadAfterTheAnswerIsGone) {
    std::vector<VRLJSONValue> entries;
    {
        const VRLJSONValue answer = parsed(listAnswer);
        // The copied entries keep their data alive after answer goes out of scope.
        entries.assign(answer["contents"].begin(), answer["contents"].end());
    }
    QString seenOnThread;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        for (const VRLJSONValue& entry : entries)
            seenOnThread += entry["fullPath"].toString();
    }));
    // wait() joins the thread before seenOnThread is read, so the lambda's write to it is
    // complete. The order "/b/a.txt" is document order.
    thread->start();
    thread->wait();
    EXPECT_EQ(seenOnThread, "/b/a.txt");
}
