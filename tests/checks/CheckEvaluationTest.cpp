/*
 * Checks how a response is judged against a link's settings, which settings are refused, and how
 * they travel as JSON. Status lists are parsed by parseStatusList and body checks are run by
 * bodyFailure, both compared down to the exact text of the failure. problems() is the gate for
 * settings: an empty result means they are accepted, and the body tests ask it first so that a
 * failure can only come from the body. The JSON test takes one LinkChecks through both secret
 * modes of toJson and fromJson, then damages copies of the result to see them refused.
 */
#include "checks/CheckEvaluation.h"
#include "checks/ChecksJson.h"

#include <QTest>

#include <nlohmann/json.hpp>

using namespace tessarly::checks;
using namespace Qt::StringLiterals;

namespace {

// Left at its defaults this is a plain header, neither secret nor tied to a keyring reference.
HeaderSetting header(const QString& name, const QString& value, bool secret = false,
                     const QString& ref = {})
{
    HeaderSetting h;
    h.name = name;
    h.value = value;
    h.secret = secret;
    h.secretRef = ref;
    return h;
}

} // namespace

class CheckEvaluationTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusLists_data();
    void statusLists();
    void bodyChecks_data();
    void bodyChecks();
    void hugeBodyWithinTheCap();
    void settingsAreRefusedAtTheirEdges_data();
    void settingsAreRefusedAtTheirEdges();
    void jsonRoundTripKeepsNoSecret();
};

void CheckEvaluationTest::statusLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure"); // empty: the status is expected; "!": the list is refused

    QTest::newRow("range and code, in") << u"200-299, 401"_s << 401 << QString();
    QTest::newRow("range low end") << u"200-299, 401"_s << 200 << QString();
    QTest::newRow("range high end") << u"200-299,401"_s << 299 << QString();
    QTest::newRow("out") << u"200-299, 401"_s << 503
                         << u"Expected status 200-299 or 401, got 503"_s;
    // The text is written afresh, not copied: the uneven blanks of the input are gone and the last
    // item is joined with "or".
    QTest::newRow("three items") << u"200, 204 ,301-302"_s << 404
                                 << u"Expected status 200, 204 or 301-302, got 404"_s;
    QTest::newRow("one code") << u" 418 "_s << 200 << u"Expected status 418, got 200"_s;
    QTest::newRow("a single-code range") << u"500-500"_s << 500 << QString();
    // Status 0 gets no case of its own; it is reported like another unexpected code.
    QTest::newRow("no response head") << u"200"_s << 0 << u"Expected status 200, got 0"_s;
    // In the refused rows from here on the status plays no part, as the test returns before
    // looking at it.
    QTest::newRow("backwards range") << u"299-200"_s << 250 << u"!"_s;
    QTest::newRow("empty item") << u"200,,401"_s << 200 << u"!"_s;
    QTest::newRow("below 100") << u"99"_s << 99 << u"!"_s;
    QTest::newRow("above 599") << u"600"_s << 600 << u"!"_s;
    QTest::newRow("letters") << u"2xx"_s << 200 << u"!"_s;
    QTest::newRow("signed") << u"+200"_s << 200 << u"!"_s;
    QTest::newRow("open range") << u"200-"_s << 200 << u"!"_s;
}

void CheckEvaluationTest::statusLists()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(QString, failure);
    const StatusList list = parseStatusList(text);
    if (failure == u"!"_s) {
        QVERIFY(!list.error.isEmpty());
        // One bad item empties the whole list: "200,,401" has two good codes, yet neither may be
        // used.
        QVERIFY(list.ranges.isEmpty());
        LinkChecks c;
        c.expectStatus = text;
        // The settings check must report the parser's own message, and first. value(0) gives an
        // empty string on an empty list, so a missing problem fails the comparison instead of
        // reading past the end.
        QCOMPARE(problems(c).value(0), list.error);
        return;
    }
    QVERIFY2(list.error.isEmpty(), qPrintable(list.error));
    QCOMPARE(list.contains(status), failure.isEmpty());
    if (!failure.isEmpty())
        QCOMPARE(unexpectedStatusText(list, status), failure);
}

void CheckEvaluationTest::bodyChecks_data()
{
    QTest::addColumn<QString>("contains");
    QTest::addColumn<QString>("notContains");
    QTest::addColumn<QString>("pointer");
    // The expected value is typed by its text: 42 and true are compared as a JSON number and
    // boolean, while ok is a string and so appears in quotes in the messages.
    QTest::addColumn<QString>("equals");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: passes

    // An empty setting leaves its check out.
    const QString none;
    QTest::newRow("contains, found")
        << u"ok"_s << none << none << none << QByteArray("all ok") << QString();
    QTest::newRow("contains, missing") << u"ok"_s << none << none << none << QByteArray("fine")
                                       << u"Body does not contain \"ok\""_s;
    QTest::newRow("contains is case-sensitive")
        << u"OK"_s << none << none << none << QByteArray("ok") << u"Body does not contain \"OK\""_s;
    QTest::newRow("contains, empty body")
        << u"ok"_s << none << none << none << QByteArray() << u"Body does not contain \"ok\""_s;
    // The body is bytes and the keyword is text; ö and ß take two bytes each in UTF-8 and still
    // have to match.
    QTest::newRow("contains, non-ASCII")
        << u"größe"_s << none << none << none << u"die größe"_s.toUtf8() << QString();
    QTest::newRow("not contains, absent")
        << none << u"error"_s << none << none << QByteArray("fine") << QString();
    QTest::newRow("not contains, present")
        << none << u"error"_s << none << none << QByteArray("{\"error\":1}")
        << u"Body contains \"error\""_s;
    QTest::newRow("field equals") << none << none << u"/status"_s << u"ok"_s
                                  << QByteArray(R"({"status":"ok"})") << QString();
    QTest::newRow("field differs")
        << none << none << u"/status"_s << u"ok"_s << QByteArray(R"({"status":"degraded"})")
        << u"/status is \"degraded\", expected \"ok\""_s;
    QTest::newRow("field missing")
        << none << none << u"/status"_s << u"ok"_s << QByteArray(R"({"state":"ok"})")
        << u"/status is missing, expected \"ok\""_s;
    // The text "ok" does occur in this body, but a field check needs JSON and does not fall back
    // to a search.
    QTest::newRow("body not JSON")
        << none << none << u"/status"_s << u"ok"_s << QByteArray("<html>ok</html>")
        << u"Body is not JSON, expected /status to be \"ok\""_s;
    QTest::newRow("empty body") << none << none << u"/status"_s << u"ok"_s << QByteArray()
                                << u"Body is not JSON, expected /status to be \"ok\""_s;
    // Indexes count from 0, so /items/1 is the second element, with id 7.
    QTest::newRow("nested, array index")
        << none << none << u"/items/1/id"_s << u"7"_s
        << QByteArray(R"({"items":[{"id":6},{"id":7}]})") << QString();
    QTest::newRow("index past the end")
        << none << none << u"/items/5"_s << u"7"_s << QByteArray(R"({"items":[7]})")
        << u"/items/5 is missing, expected 7"_s;
    // A token that is no index finds nothing in an array; that counts as a missing field, not as
    // an error of its own.
    QTest::newRow("index into an object")
        << none << none << u"/items/x"_s << u"7"_s << QByteArray(R"({"items":[7]})")
        << u"/items/x is missing, expected 7"_s;
    // In a JSON Pointer a slash separates tokens, so a key containing one is written with ~1, and
    // a tilde with ~0.
    QTest::newRow("escape ~1 is a slash")
        << none << none << u"/a~1b"_s << u"1"_s << QByteArray(R"({"a/b":1})") << QString();
    QTest::newRow("escape ~0 is a tilde")
        << none << none << u"/m~0n"_s << u"x"_s << QByteArray(R"({"m~n":"x"})") << QString();
    QTest::newRow("number is not the string")
        << none << none << u"/n"_s << u"42"_s << QByteArray(R"({"n":"42"})")
        << u"/n is \"42\", expected 42"_s;
    // Numbers are compared by value, so 42.0 equals 42.
    QTest::newRow("number equals")
        << none << none << u"/n"_s << u"42"_s << QByteArray(R"({"n":42.0})") << QString();
    QTest::newRow("boolean differs")
        << none << none << u"/up"_s << u"true"_s << QByteArray(R"({"up":false})")
        << u"/up is false, expected true"_s;
    QTest::newRow("object value") << none << none << u"/s"_s << u"ok"_s
                                  << QByteArray(R"({"s":{"a":[1,2]}})")
                                  << u"/s is {\"a\":[1,2]}, expected \"ok\""_s;
    // The found value is shown as JSON, so its inner quotes keep their backslashes.
    QTest::newRow("quotes in the value are escaped")
        << none << none << u"/s"_s << u"ok"_s << QByteArray(R"({"s":"say \"hi\""})")
        << u"/s is \"say \\\"hi\\\"\", expected \"ok\""_s;
    // Both checks would fail on this body; only the first failure, the keyword's, is reported.
    QTest::newRow("keyword checked before the field")
        << u"ok"_s << none << u"/status"_s << u"ok"_s << QByteArray(R"({"status":"down"})")
        << u"Body does not contain \"ok\""_s;
}

void CheckEvaluationTest::bodyChecks()
{
    QFETCH(QString, contains);
    QFETCH(QString, notContains);
    QFETCH(QString, pointer);
    QFETCH(QString, equals);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    LinkChecks c;
    c.bodyContains = contains;
    c.bodyNotContains = notContains;
    c.jsonPointer = pointer;
    c.jsonEquals = equals;
    // Guards the table itself: a row with refused settings would otherwise test something else
    // than its body.
    QVERIFY2(problems(c).isEmpty(), qPrintable(problems(c).join(u'\n')));
    // No failure becomes an empty string here, matching the empty column of the passing rows.
    QCOMPARE(bodyFailure(c, body).value_or(QString()), failure);
}

void CheckEvaluationTest::hugeBodyWithinTheCap()
{
    // Nearly the probe's 8 MiB cap of JSON, the field at its very end.
    QByteArray body = "{\"pad\":\"";
    // The text around the padding adds 30 bytes, so the body ends 34 bytes below 8 MiB.
    body += QByteArray(8 * 1024 * 1024 - 64, 'x');
    body += "\",\"status\":\"degraded\"}";
    LinkChecks c;
    // This keyword occurs only in the last bytes, so the search has to cross the whole padding and
    // succeed before the field is looked at and fails.
    c.bodyContains = u"degraded"_s;
    c.jsonPointer = u"/status"_s;
    c.jsonEquals = u"ok"_s;
    QCOMPARE(bodyFailure(c, body).value_or(QString()),
             u"/status is \"degraded\", expected \"ok\""_s);
}

void CheckEvaluationTest::settingsAreRefusedAtTheirEdges_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("header name with a blank") << u"headerName"_s << u"X Token"_s << false;
    QTest::newRow("header name with a colon") << u"headerName"_s << u"X-A:"_s << false;
    QTest::newRow("header name empty") << u"headerName"_s << QString() << false;
    QTest::newRow("header name token") << u"headerName"_s << u"X-Api_Key.1"_s << true;
    // A line break would end the header and let the rest of the value pass as a header of its own.
    QTest::newRow("header value CR LF") << u"headerValue"_s << u"a\r\nHost: evil"_s << false;
    QTest::newRow("header value LF") << u"headerValue"_s << u"a\nb"_s << false;
    // A string of one NUL character, which is not the same as an empty value.
    QTest::newRow("header value NUL") << u"headerValue"_s << QString(QChar(0)) << false;
    QTest::newRow("header value tab") << u"headerValue"_s << u"a\tb"_s << true;
    // A value of exactly maxHeaderBytes is already too long, whereas the slow and keyword limits
    // below still accept their maximum.
    QTest::newRow("header value too long")
        << u"headerValue"_s << QString(maxHeaderBytes, u'a') << false;
    QTest::newRow("slow 0") << u"slow"_s << u"0"_s << false;
    QTest::newRow("slow a day") << u"slow"_s << QString::number(maxSlowAboveMs) << true;
    QTest::newRow("slow past a day") << u"slow"_s << QString::number(maxSlowAboveMs + 1) << false;
    // With the next two rows: 0 is too few, 10 is the most, 11 is refused.
    QTest::newRow("confirm 0") << u"confirm"_s << u"0"_s << false;
    QTest::newRow("confirm 10") << u"confirm"_s << u"10"_s << true;
    QTest::newRow("confirm 11") << u"confirm"_s << u"11"_s << false;
    QTest::newRow("pointer without slash") << u"pointer"_s << u"status"_s << false;
    // Only ~0 and ~1 are valid escapes.
    QTest::newRow("pointer bad escape") << u"pointer"_s << u"/a~2"_s << false;
    QTest::newRow("keyword at the length limit")
        << u"keyword"_s << QString(maxCheckTextLength, u'k') << true;
    QTest::newRow("keyword past it")
        << u"keyword"_s << QString(maxCheckTextLength + 1, u'k') << false;
}

void CheckEvaluationTest::settingsAreRefusedAtTheirEdges()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    // Everything but the field under test keeps its default, so the accepted rows also rely on
    // default settings having no problems.
    LinkChecks c;
    if (field == u"headerName"_s)
        c.headers = {header(value, u"v"_s)};
    else if (field == u"headerValue"_s)
        c.headers = {header(u"X-Token"_s, value)};
    else if (field == u"slow"_s)
        c.slowAboveMs = value.toLongLong();
    else if (field == u"confirm"_s)
        c.failuresToDown = value.toInt();
    else if (field == u"pointer"_s) {
        c.jsonPointer = value;
        // An expected value goes with the pointer, so that a refusal is about the pointer and not
        // about a missing partner.
        c.jsonEquals = u"x"_s;
    } else
        c.bodyContains = value;
    QCOMPARE(problems(c).isEmpty(), accepted);
}

void CheckEvaluationTest::jsonRoundTripKeepsNoSecret()
{
    LinkChecks c;
    // The secret header carries both a value and a reference, so a leak of either would show; the
    // plain one beside it must come through unchanged.
    c.headers = {header(u"Authorization"_s, u"Bearer s3cr3t"_s, true, u"header-1"_s),
                 header(u"X-Plain"_s, u"p"_s)};
    c.expectStatus = u"200-299, 401"_s;
    c.jsonPointer = u"/status"_s;
    c.jsonEquals = u"ok"_s;
    c.slowAboveMs = 1500;
    c.certWarnDays = 30;
    c.muted = true;
    c.failuresToDown = 3;
    c.successesToUp = 2;

    const auto exported = toJson(c, SecretValues::Placeholder);
    const std::string text = exported.dump();
    // Searching the whole dumped text finds the secret under whatever key it might have slipped.
    QVERIFY(text.find("s3cr3t") == std::string::npos);
    QVERIFY(text.find("header-1") == std::string::npos); // no keyring reference leaves
    QCOMPARE(exported["headers"][0]["value"].get<std::string>(), std::string(secretPlaceholder));
    for (const char* key : {"headers", "expectStatus", "jsonPointer", "jsonEquals", "slowAboveMs",
                            "certWarnDays", "muted", "failuresToDown", "successesToUp"})
        QVERIFY2(exported.contains(key), key);

    // Imported back: the placeholder is no secret, and no reference is taken from a file.
    const auto imported = std::get<LinkChecks>(fromJson(exported, SecretValues::Placeholder));
    QCOMPARE(imported.headers.at(0).value, QString());
    QCOMPARE(imported.headers.at(0).secretRef, QString());
    // The flag survives without the value, so the header is still known to be secret after the
    // import.
    QVERIFY(imported.headers.at(0).secret);
    // Apart from the secret's value and reference, everything must come back equal.
    LinkChecks expected = c;
    expected.headers[0].value.clear();
    expected.headers[0].secretRef.clear();
    QCOMPARE(imported, expected);

    auto hostile = exported;
    // A reference written into an import by hand is dropped, so a file cannot tie its header to a
    // secret that belongs to another link.
    hostile["headers"][0]["secretRef"] = "header-of-another-link";
    QCOMPARE(
        std::get<LinkChecks>(fromJson(hostile, SecretValues::Placeholder)).headers.at(0).secretRef,
        QString());

    // The store's own form keeps the reference and never the value.
    const auto stored = toJson(c, SecretValues::Reference);
    QVERIFY(stored.dump().find("s3cr3t") == std::string::npos);
    QCOMPARE(
        std::get<LinkChecks>(fromJson(stored, SecretValues::Reference)).headers.at(0).secretRef,
        u"header-1"_s);

    // Wrong types and values are refused with a reason.
    auto wrong = exported;
    wrong["slowAboveMs"] = "fast";
    // fromJson returns either the checks or, as a QString, the reason for refusing them.
    QVERIFY(std::holds_alternative<QString>(fromJson(wrong, SecretValues::Placeholder)));
    // Each case starts from a fresh copy, so that just one thing is wrong in it.
    wrong = exported;
    // This is the plain header, whose value is taken from the file, so an import has to apply the
    // same header rules as problems().
    wrong["headers"][1]["value"] = "x\r\nEvil: 1";
    QVERIFY(std::holds_alternative<QString>(fromJson(wrong, SecretValues::Placeholder)));
    wrong = exported;
    // A floating-point number far outside int; converting it unchecked would be undefined
    // behaviour.
    wrong["failuresToDown"] = 1e30;
    QVERIFY(std::holds_alternative<QString>(fromJson(wrong, SecretValues::Placeholder)));
    wrong = exported;
    // This integer fits in 64 bits but not in a 32-bit int, so its range has to be checked before
    // it is narrowed.
    wrong["failuresToDown"] = 99999999999;
    QVERIFY(std::holds_alternative<QString>(fromJson(wrong, SecretValues::Placeholder)));
}

QTEST_GUILESS_MAIN(CheckEvaluationTest)
#include "CheckEvaluationTest.moc"
