/*
 * Checks how a finished HTTP response is judged, how its time-out and error texts read, and how a
 * response is taken apart line by line, all on fixed input with no server involved. Table-driven
 * tests come in pairs: the _data slot declares columns and fills rows, and Qt Test then runs the
 * slot of the same name once per row. Where a failure text comes from the JSON library, the
 * expected value is obtained by running that library here instead of being spelled out. The framer
 * tests feed head lines first and body bytes after them, since the head decides whether a body is
 * kept.
 */
#include "probe/ProbeText.h"
#include "probe/ResponseFramer.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// What the JSON reader says about `text`; the probe must hand over exactly this.
QString readerError(const QByteArray& text)
{
    // ordered_json keeps object keys in source order. The byte-for-byte text of the exception
    // depends on the exact input, so this must parse the same text the probe is expected to parse.
    try {
        const auto parsed = nlohmann::ordered_json::parse(text.toStdString());
        // Text that parses yields a marked string instead of an error. A row wrongly flagged with
        // readerErrorOf, say for 42, then fails with "<parsed: 42>" in the report, which shows
        // what went wrong.
        return u"<parsed: "_s + QString::fromStdString(parsed.dump()) + u">"_s;
    } catch (const nlohmann::ordered_json::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

/// The body decoding and failure texts of a finished response, and the time-out setting.
class ProbeTextTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void response_data();
    void response();
    void timeout_data();
    void timeout();
    void durations_data();
    void durations();
    void socketTexts();
    void framerReadsHeadsAndBody_data();
    void framerReadsHeadsAndBody();
    void framerHoldsNoMoreThanTheCap();
};

void ProbeTextTest::response_data()
{
    // Cells must have exactly the type their column declares, because Qt Test checks this at run
    // time and not at compile time.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    // The expected failure text, or for rows in readerRows the text the reader is given.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readerErrorOf");

    const QByteArray json = "application/json";
    const QByteArray plain = "text/plain";
    const QString none;

    QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray() << true << none << false;
    // A success with a type other than JSON is accepted without a look at its body, so the
    // unclosed tag does not matter.
    QTest::newRow("299 html") << 299 << QByteArray("text/html") << QByteArray("<p>") << true << none
                              << false;
    QTest::newRow("200 json empty") << 200 << json << QByteArray() << true << none << false;
    QTest::newRow("200 json valid")
        << 200 << json << QByteArray(R"({"a":1})") << true << none << false;
    // A 2xx status is not enough when the type is JSON: the body must also parse. The failure text
    // is then a bare "null", not a parse error.
    QTest::newRow("200 json invalid")
        << 200 << json << QByteArray("{oops") << false << u"null"_s << false;
    // The byte 0xFF cannot occur in UTF-8. In a JSON body it makes the whole body unreadable,
    // while in a text body it is merely replaced, as a later row shows.
    QTest::newRow("200 json bad utf-8")
        << 200 << json << QByteArray("\"\xff\"") << false << u"null"_s << false;
    // A failure body that holds an object is written back between parentheses with an indent of
    // two spaces.
    QTest::newRow("404 json object") << 404 << json << QByteArray(R"({"error":"missing"})") << false
                                     << u"({\n  \"error\": \"missing\"\n})"_s << false;
    // An empty JSON body gives "(null)" with parentheses, but one that does not parse gives "null"
    // without them. The two must stay distinct.
    QTest::newRow("500 json empty") << 500 << json << QByteArray() << false << u"(null)"_s << false;
    QTest::newRow("500 json invalid")
        << 500 << json << QByteArray("[1,") << false << u"null"_s << false;
    // A text body is tried as JSON too. When that attempt fails, the reader's complaint about the
    // body becomes the failure text, so the column holds the body itself.
    QTest::newRow("500 html") << 500 << QByteArray("text/html; charset=utf-8")
                              << QByteArray("<html><body>Boom</body></html>") << false
                              << u"<html><body>Boom</body></html>"_s << true;
    QTest::newRow("500 empty text")
        << 500 << QByteArray() << QByteArray() << false << QString() << true;
    // A decoded JSON value is first turned into a plain text form without quotes, and that form is
    // parsed again. Here ["a","b"] becomes [a, b], which is no longer JSON, so the failure text is
    // the reader's error about [a, b].
    QTest::newRow("500 json array of strings")
        << 500 << json << QByteArray(R"(["a","b"])") << false << u"[a, b]"_s << true;
    // Fixes the plain form for nested values: keys and strings lose their quotes, items are parted
    // by a comma and a blank, and null, 1.5 and true stay as they are. Parsing it again fails at
    // the unquoted k.
    QTest::newRow("500 json mixed array")
        << 500 << json << QByteArray(R"([{"k":"v","n":[1,2]},null,1.5,true])") << false
        << u"[{k: v, n: [1, 2]}, null, 1.5, true]"_s << true;
    // The plain form of a number is valid JSON, so the second parse succeeds and the value is
    // shown in parentheses.
    QTest::newRow("500 json number")
        << 500 << json << QByteArray("42") << false << u"(42)"_s << false;
    // The first parse yields the string {"x":[1]}, whose plain form is its own content. The second
    // parse then finds an object, so the result looks as if the object had been sent directly.
    QTest::newRow("500 json string holding json")
        << 500 << json << QByteArray(R"("{\"x\":[1]}")") << false
        << u"({\n  \"x\": [\n    1\n  ]\n})"_s << false;
    // Key b stays ahead of a, which a reader that sorts keys would reverse. Empty containers stay
    // on one line, and é is written as itself, not as an escape.
    QTest::newRow("503 text holding an object, body order kept")
        << 503 << plain << QByteArray(R"({"b":1,"a":[1,{"c":true}],"e":{},"f":[],"u":"é"})")
        << false
        << u"({\n  \"b\": 1,\n  \"a\": [\n    1,\n    {\n      \"c\": true\n    }\n  ],\n"
           u"  \"e\": {},\n  \"f\": [],\n  \"u\": \"é\"\n})"_s
        << false;
    QTest::newRow("500 text not json")
        << 500 << plain << QByteArray("Service down") << false << u"Service down"_s << true;
    QTest::newRow("500 text bad utf-8 replaced")
        << 500 << plain << QByteArray("\xff") << false << u"\uFFFD"_s << true;
    // Content types: the body ["a"] is read as JSON (text form [a], not JSON) or as text.
    QTest::newRow("type: upper case with charset")
        << 500 << QByteArray("Application/JSON; charset=utf-8") << QByteArray(R"(["a"])") << false
        << u"[a]"_s << true;
    QTest::newRow("type: text/json")
        << 500 << QByteArray("text/json") << QByteArray(R"(["a"])") << false << u"[a]"_s << true;
    // A subtype ending in +json counts as JSON, just as application/json does.
    QTest::newRow("type: +json subtype") << 500 << QByteArray("application/problem+json")
                                         << QByteArray(R"(["a"])") << false << u"[a]"_s << true;
    // Read as text, the body ["a"] is parsed once with its quotes intact, so it comes back
    // indented. The JSON route would have dropped the quotes and ended in an error.
    QTest::newRow("type: text/plain")
        << 500 << plain << QByteArray(R"(["a"])") << false << u"([\n  \"a\"\n])"_s << false;
    // A prefix match on the subtype would wrongly take this type for JSON.
    QTest::newRow("type: jsonx is not json")
        << 500 << QByteArray("application/jsonx") << QByteArray(R"(["a"])") << false
        << u"([\n  \"a\"\n])"_s << false;
    QTest::newRow("type: unparsable")
        << 500 << QByteArray("application json") << QByteArray(R"(["a"])") << false
        << u"([\n  \"a\"\n])"_s << false;
    QTest::newRow("type: bare +json") << 500 << QByteArray("+json") << QByteArray(R"(["a"])")
                                      << false << u"([\n  \"a\"\n])"_s << false;
    // Depth is set by the server; past our limit the body is refused instead of the stack.
    QTest::newRow("500 text after a byte order mark")
        << 500 << plain << QByteArray("\xef\xbb\xbfnope") << false << u"nope"_s << true;
    // These three bytes encode a lone surrogate, which UTF-8 forbids. The expected text is decoded
    // with QString::fromUtf8, so the row does not fix how many replacement characters Qt puts in.
    QTest::newRow("500 text encoded surrogate replaced")
        << 500 << plain << QByteArray("\xed\xa0\x80") << false << QString::fromUtf8("\xed\xa0\x80")
        << true;
    // Depth is set by the server. Writing a value back recurses, so past our limit a failure
    // body is refused instead of the stack; checking a success needs no value and no limit.
    const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
    QTest::newRow("500 json nested too deep") << 500 << json << deep << false << u"null"_s << false;
    QTest::newRow("200 json nested deep") << 200 << json << deep << true << none << false;
    // The deep body has 10000 brackets, so keeping 9999 drops just the last closing one. The check
    // of a success must therefore follow the nesting to its end, even at this depth.
    QTest::newRow("200 json nested deep, unclosed")
        << 200 << json << deep.left(9999) << false << u"null"_s << false;
}

void ProbeTextTest::response()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(bool, readerErrorOf);

    const probe::ResponseVerdict verdict = probe::judgeResponse(status, contentType, body);
    QCOMPARE(verdict.ok, ok);
    // Successful rows carry no expected text, so the comparison below must not be reached for
    // them.
    if (ok)
        return;
    QCOMPARE(verdict.failureText, readerErrorOf ? readerError(text.toUtf8()) : text);
    if (readerErrorOf) // the reader's own words: message, position and the offending text
        QVERIFY(verdict.failureText.contains(u"parse error at line"_s));
}

void ProbeTextTest::timeout_data()
{
    QTest::addColumn<std::optional<QString>>("executionTime");
    QTest::addColumn<qint64>("receiveTimeoutMs");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("d"); // the duration the time-out text names

    // A missing setting falls back to 60'000 ms. That differs from a setting that is present but
    // empty, which is an error, hence the optional.
    QTest::newRow("absent") << std::optional<QString>() << qint64(60'000) << QString()
                            << u"0:01:00.000000"_s;
    QTest::newRow("1500") << std::optional<QString>(u"1500"_s) << qint64(1500) << QString()
                          << u"0:00:01.500000"_s;
    // Blanks around the number and a leading plus sign are accepted.
    QTest::newRow("+250 with blanks")
        << std::optional<QString>(u" +250 "_s) << qint64(250) << QString() << u"0:00:00.250000"_s;
    QTest::newRow("0: no limit") << std::optional<QString>(u"0"_s) << qint64(0) << QString()
                                 << u"0:00:00.000000"_s;
    QTest::newRow("negative: no limit")
        << std::optional<QString>(u"-5"_s) << qint64(0) << QString() << u"0:00:00.000000"_s;
    // This value has no positive counterpart in 64 bits, so negative input has to be mapped to 0
    // without flipping its sign.
    QTest::newRow("most negative: no limit") << std::optional<QString>(u"-9223372036854775808"_s)
                                             << qint64(0) << QString() << u"0:00:00.000000"_s;
    // Past these, milliseconds no longer fit the engine's nanoseconds nor D's microseconds.
    QTest::newRow("10^13") << std::optional<QString>(u"10000000000000"_s)
                           << qint64(10'000'000'000'000) << QString() << u"2777777:46:40.000000"_s;
    // Multiplying this by 1000 to get microseconds would overflow, so the text must be built
    // without that step. The hours simply grow past two digits.
    QTest::newRow("INT64_MAX") << std::optional<QString>(u"9223372036854775807"_s)
                               << std::numeric_limits<qint64>::max() << QString()
                               << u"2562047788015:12:55.807000"_s;
    // Error rows leave the last column unfilled. The test slot returns before fetching it.
    QTest::newRow("letters") << std::optional<QString>(u"abc"_s) << qint64(0)
                             << u"Not a whole number"_s;
    QTest::newRow("empty") << std::optional<QString>(u""_s) << qint64(0) << u"Not a whole number"_s;
    QTest::newRow("decimal") << std::optional<QString>(u"1.5"_s) << qint64(0)
                             << u"Not a whole number"_s;
    QTest::newRow("sign only") << std::optional<QString>(u"-"_s) << qint64(0)
                               << u"Not a whole number"_s;
    QTest::newRow("too large") << std::optional<QString>(u"99999999999999999999"_s) << qint64(0)
                               << u"Whole number out of range"_s;
    // One past the largest qint64, so together with the INT64_MAX row this fixes the exact edge of
    // the range.
    QTest::newRow("INT64_MAX + 1") << std::optional<QString>(u"9223372036854775808"_s) << qint64(0)
                                   << u"Whole number out of range"_s;
    // Bad syntax outranks size: the whole text must be checked for stray characters before an
    // overflow is reported.
    QTest::newRow("too large, then a letter") << std::optional<QString>(u"99999999999999999999x"_s)
                                              << qint64(0) << u"Not a whole number"_s;
}

void ProbeTextTest::timeout()
{
    QFETCH(std::optional<QString>, executionTime);
    QFETCH(qint64, receiveTimeoutMs);
    QFETCH(QString, error);

    const probe::TimeoutSetting setting = probe::parseExecutionTime(executionTime);
    QCOMPARE(setting.error.value_or(QString()), error);
    if (!error.isEmpty())
        return;
    QCOMPARE(setting.receiveTimeoutMs, receiveTimeoutMs);
    // Fetched only here, after the return for error rows, because those rows have no value to
    // fetch.
    QFETCH(QString, d);
    const QString text = probe::receiveTimeoutText(setting.receiveTimeoutMs);
    // The words around the duration anchor the match, so a longer duration that merely contains
    // this one does not count. The text must name the duration in both places.
    QCOMPARE(text.count(u"than "_s + d + u" to receive"_s), 1);
    QCOMPARE(text.count(u"duration of "_s + d + u" or"_s), 1);
}

void ProbeTextTest::durations_data()
{
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << u"0:00:00.000000"_s;
    QTest::newRow("one minute") << qint64(60'000'000) << u"0:01:00.000000"_s;
    // 37230 seconds are 10 hours, 20 minutes and 30 seconds. The one microsecond left over shows
    // that the fraction is padded to six digits.
    QTest::newRow("every field") << qint64(37'230'000'001LL) << u"10:20:30.000001"_s;
    QTest::newRow("INT64_MAX") << std::numeric_limits<qint64>::max()
                               << u"2562047788:00:54.775807"_s;
    // The sign appears once, in front of the hours, and the remaining fields are those of the
    // absolute value.
    QTest::newRow("minus one ms") << qint64(-1000) << u"-0:00:00.001000"_s;
    // The fraction ends in 808, not 807, because the negative range reaches one further. Negating
    // the input as a qint64 would overflow.
    QTest::newRow("INT64_MIN") << std::numeric_limits<qint64>::min()
                               << u"-2562047788:00:54.775808"_s;
}

void ProbeTextTest::durations()
{
    QFETCH(qint64, microseconds);
    QFETCH(QString, text);
    QCOMPARE(probe::formatDuration(microseconds), text);
}

void ProbeTextTest::socketTexts()
{
    // The argument is in milliseconds, unlike that of formatDuration, which takes microseconds:
    // 1500 here means one and a half seconds.
    QCOMPARE(probe::receiveTimeoutText(1500),
             u"The request took longer than 0:00:01.500000 to receive data. It was aborted. To "
             u"get rid of this exception, try raising the receiveTimeout above the duration of "
             u"0:00:01.500000 or improve the response time of the server."_s);
    // This text takes no duration, and names zero in both places.
    QCOMPARE(probe::connectionTimeoutText(),
             u"The request connection took longer than 0:00:00.000000 and it was aborted. To "
             u"get rid of this exception, try raising the connectionTimeout above the duration "
             u"of 0:00:00.000000 or improve the response time of the server."_s);
    QCOMPARE(probe::connectionErrorText(u"Could not resolve host: x"_s),
             u"The connection errored: Could not resolve host: x This indicates an error which "
             u"most likely cannot be solved by the library."_s);
}

void ProbeTextTest::framerReadsHeadsAndBody_data()
{
    QTest::addColumn<QByteArrayList>("heads"); // head lines, as curl hands them over
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("ends"); // "final", "over cap" or "open" (no final head)
    // The rows need the L suffix, since a plain int would not match this column type.
    QTest::addColumn<long>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("heldBody");

    const QByteArray json = R"({"ok":true})";
    QTest::newRow("2xx JSON: held")
        << QByteArrayList{"HTTP/1.1 200 OK\r\n", "Content-Type:  application/json \r\n", "\r\n"}
        << json << u"final"_s << 200L << QByteArray("application/json") << json;
    // The pieces are accepted but nothing is kept, which fits judgeResponse: it does not look at
    // the body of a success that is not JSON.
    QTest::newRow("2xx text: read and dropped")
        << QByteArrayList{"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "\r\n"}
        << QByteArray("anything") << u"final"_s << 200L << QByteArray("text/plain") << QByteArray();
    // A status line starts a new head and discards what the earlier one set, so text/html does not
    // survive. Field names match in either case, the first of two content types wins, and a status
    // line without a reason phrase is valid.
    QTest::newRow("1xx and a followed redirect come before the final head")
        << QByteArrayList{"HTTP/1.1 100 Continue\r\n",
                          "\r\n",
                          "HTTP/1.1 302 Found\r\n",
                          "Location: /next\r\n",
                          "Content-Type: text/html\r\n",
                          "\r\n",
                          "HTTP/2 503 \r\n",
                          "content-type: application/problem+json\r\n",
                          "content-type: text/plain\r\n",
                          "\r\n"}
        << json << u"final"_s << 503L << QByteArray("application/problem+json") << json;
    // A location of blanks alone leaves nothing to follow, so this head is final and its body is
    // kept.
    QTest::newRow("a 3xx with an empty location is final")
        << QByteArrayList{"HTTP/1.1 302 Found\r\n", "Location:   \r\n", "\r\n"}
        << QByteArray("moved") << u"final"_s << 302L << QByteArray() << QByteArray("moved");
    // The declared length does not fit in 64 bits. It must count as too large, not wrap around or
    // be ignored as unreadable.
    QTest::newRow("declared over the cap: refused at the head")
        << QByteArrayList{"HTTP/1.1 500 Oops\r\n", "Content-Length: 99999999999999999999\r\n",
                          "\r\n"}
        << QByteArray() << u"over cap"_s << 500L << QByteArray() << QByteArray();
    // An unreadable status becomes 0 while the head still ends normally. As 0 is no success, the
    // body is kept.
    QTest::newRow("a status that is not three digits")
        << QByteArrayList{"HTTP/1.1 2x0 OK\r\n", "\r\n"} << QByteArray("b") << u"final"_s << 0L
        << QByteArray() << QByteArray("b");
    QTest::newRow("a status cut short")
        << QByteArrayList{"HTTP/1.1 20\r\n", "\r\n"} << QByteArray("b") << u"final"_s << 0L
        << QByteArray() << QByteArray("b");
    QTest::newRow("lines before any status line are no head")
        << QByteArrayList{"Content-Type: application/json\r\n", "\r\n"} << QByteArray() << u"open"_s
        << 0L << QByteArray() << QByteArray();
}

void ProbeTextTest::framerReadsHeadsAndBody()
{
    QFETCH(QByteArrayList, heads);
    QFETCH(QByteArray, body);
    QFETCH(QString, ends);
    QFETCH(long, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, heldBody);

    ResponseFramer framer;
    // Stays "open" unless some line reports the end of the last head or a body that is too large.
    QString ended = u"open"_s;
    for (const QByteArray& line : heads) {
        const auto read = framer.headLine(std::string_view(line.constData(), line.size()));
        if (read == ResponseFramer::Line::FinalHead)
            ended = u"final"_s;
        else if (read == ResponseFramer::Line::OverCap)
            ended = u"over cap"_s;
    }
    QCOMPARE(ended, ends);
    QCOMPARE(framer.status(), status);
    QCOMPARE(framer.contentType(), contentType);
    if (ended == u"final"_s) {
        // In two pieces, as a body often comes.
        const qsizetype half = body.size() / 2;
        // An 11-byte body is cut into 5 and 6 bytes, and the body "b" into an empty piece and one
        // byte, so empty pieces must be accepted as well.
        QVERIFY(framer.bodyPiece(std::string_view(body.constData(), half)));
        QVERIFY(framer.bodyPiece(std::string_view(body.constData() + half, body.size() - half)));
    }
    QCOMPARE(framer.body(), heldBody);
    QCOMPARE(framer.overCap(), ends == u"over cap"_s);
}

void ProbeTextTest::framerHoldsNoMoreThanTheCap()
{
    ResponseFramer framer;
    // The JSON type matters here: with text/plain a 200 response would keep nothing, and the size
    // check at the end would prove little.
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "\r\n"})
        framer.headLine(line);
    const QByteArray piece(1024 * 1024, ' ');
    qint64 given = 0;
    // The refused piece is not added, so the sum counts accepted bytes only. The loop ends solely
    // because bodyPiece returns false at the cap.
    while (framer.bodyPiece(std::string_view(piece.constData(), piece.size())))
        given += piece.size();
    // Holds only while the cap is a whole number of MiB, the size of one piece. It also fixes the
    // edge: a piece that exactly fills the cap is still accepted.
    QCOMPARE(given, probe::bodyCapBytes);
    QVERIFY(framer.overCap());
    QVERIFY(framer.body().size() <= probe::bodyCapBytes);
}

// Runs the tests under QCoreApplication. The .moc include below is needed because a class with
// Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(ProbeTextTest)
#include "ProbeTextTest.moc"
