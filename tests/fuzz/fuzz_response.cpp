// The response judge and every failure text a server can make us write.
// Input: "STATUS\nCONTENT-TYPE\nBODY" (missing lines are empty; a status that is not a
// number is 0), so corpus files stay readable.

#include "FuzzCheck.h"
#include "probe/ProbeText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <charconv>
#include <cstdint>

using namespace Qt::StringLiterals;
using namespace tessarly::probe;

namespace {

struct Response
{
    long status = 0;
    QByteArray contentType;
    QByteArray body;
};

Response split(QByteArrayView data)
{
    Response r;
    qsizetype end = data.indexOf('\n');
    const QByteArrayView statusLine = end < 0 ? data : data.first(end);
    long long status = 0;
    std::from_chars(statusLine.data(), statusLine.data() + statusLine.size(), status);
    r.status = long(status);
    if (end < 0)
        return r;
    data = data.sliced(end + 1);
    end = data.indexOf('\n');
    r.contentType = (end < 0 ? data : data.first(end)).toByteArray();
    if (end >= 0)
        r.body = data.sliced(end + 1).toByteArray();
    return r;
}

bool isReaderError(const QString& text)
{
    return text.startsWith(u"[json.exception."_s) ||
           text.startsWith(u"JSON nesting deeper than "_s);
}

QByteArray asciiUpper(QByteArray bytes)
{
    for (char& c : bytes)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return bytes;
}

// A failure text made from a body is "(" + indented JSON + ")" or the reader's own error; the
// bracketed form is already indented, so reading its inside as text gives it back unchanged.
void checkBodyText(const QString& text)
{
    FUZZ_CHECK(!text.isEmpty());
    if (isReaderError(text))
        return;
    FUZZ_CHECK_SAY(text.size() >= 3 && text.startsWith(u'(') && text.endsWith(u')'), text);
    const QString inside = text.sliced(1, text.size() - 2);
    const QString again = failureTextForText(inside);
    FUZZ_CHECK_SAY(again == text, u"re-indented:\n"_s + text + u"\nagain:\n"_s + again);
}

void checkContentType(const QByteArray& contentType, bool json)
{
    // Leading blanks, letter case and parameters do not change what a type declares.
    FUZZ_CHECK(isJsonContentType(" \t" + contentType) == json);
    FUZZ_CHECK(isJsonContentType(asciiUpper(contentType)) == json);
    if (json)
        FUZZ_CHECK(isJsonContentType(contentType + "; charset=utf-8"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Response r = split(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const bool success = r.status >= 200 && r.status <= 299;
    const bool json = isJsonContentType(r.contentType);
    checkContentType(r.contentType, json);

    const ResponseVerdict verdict = judgeResponse(r.status, r.contentType, r.body);
    FUZZ_CHECK(verdict.ok == verdict.failureText.isEmpty());
    if (!success)
        FUZZ_CHECK(!verdict.ok);
    if (success && !json)
        FUZZ_CHECK(verdict.ok);

    // The same body through both text builders, whatever the status and type.
    const QString jsonText = failureTextForJsonBody(r.body);
    const bool parses = jsonText != unspecifiedFailureText();
    if (parses)
        checkBodyText(jsonText);
    const QString plainText = failureTextForText(QString::fromUtf8(r.body));
    FUZZ_CHECK(plainText != unspecifiedFailureText());
    checkBodyText(plainText);

    if (json && success) {
        // The validity check on a success and the reader behind a failure agree on the body.
        FUZZ_CHECK_SAY(verdict.ok == (r.body.isEmpty() || parses), verdict.failureText);
        if (!verdict.ok)
            FUZZ_CHECK(verdict.failureText == unspecifiedFailureText());
    }
    if (!success)
        FUZZ_CHECK(verdict.failureText == (json ? jsonText : plainText));
    return 0;
}
