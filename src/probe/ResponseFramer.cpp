#include "probe/ResponseFramer.h"

#include "probe/ProbeText.h"

#include <algorithm>
#include <limits>

namespace tessarly {

namespace {

// The whole number at the start of a header value, or -1.
qint64 leadingNumber(std::string_view value)
{
    if (value.empty())
        return -1;
    qint64 number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return -1;
        if (number > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::numeric_limits<qint64>::max();
        number = number * 10 + (c - '0');
    }
    return number;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

} // namespace

ResponseFramer::Line ResponseFramer::headLine(std::string_view line)
{
    if (startsWithNoCase(line, "http/")) {
        m_inHead = true;
        m_status = 0;
        m_contentTypeSeen = false;
        m_contentType.clear();
        m_locationSeen = false;
        m_contentLength = -1;
        // The body belongs to the final head only, never to a redirect's or a 1xx.
        m_holdBody = true;
        m_body.clear();
        if (const auto space = line.find(' '); space != std::string_view::npos) {
            // Three digits, or no status at all.
            const std::string_view code = line.substr(space + 1, 3);
            long status = code.size() == 3 ? 0 : -1;
            for (const char c : code) {
                if (c < '0' || c > '9' || status < 0) {
                    status = -1;
                    break;
                }
                status = status * 10 + (c - '0');
            }
            m_status = std::max(status, 0L);
        }
        return Line::Read;
    }
    if (!m_inHead) // trailers after a chunked body
        return Line::Read;
    if (trimmed(line).empty()) {
        m_inHead = false;
        if (m_status >= 100 && m_status < 200)
            return Line::Read; // interim answer: still waiting for the real head
        // curl follows every 3xx that names a non-empty location (or fails the probe when it
        // may not): the transfer goes on to the next hop.
        if (m_status >= 300 && m_status < 400 && m_locationSeen)
            return Line::Read;
        m_holdBody = m_holdEveryBody || probe::mustHoldBody(m_status, m_contentType);
        // A body that has to be held and is declared longer than the cap is refused at once
        // (204 and 304 carry no body, whatever their length says).
        const bool bodiless = m_status == 204 || m_status == 304;
        if (m_holdBody && !bodiless && m_contentLength > probe::bodyCapBytes) {
            m_overCap = true;
            return Line::OverCap;
        }
        // Room for the declared body at once (at most the cap): growing piece by piece would
        // copy megabytes over and over on the engine's thread.
        if (m_holdBody && !bodiless && m_contentLength > 0)
            m_body.reserve(qsizetype(m_contentLength));
        return Line::FinalHead;
    }
    if (startsWithNoCase(line, "location:")) {
        if (!trimmed(line.substr(9)).empty())
            m_locationSeen = true;
    } else if (startsWithNoCase(line, "content-length:")) {
        m_contentLength = leadingNumber(trimmed(line.substr(15)));
    } else if (startsWithNoCase(line, "content-type:") && !m_contentTypeSeen) {
        m_contentTypeSeen = true;
        const std::string_view value = trimmed(line.substr(13));
        m_contentType = QByteArray(value.data(), qsizetype(value.size()));
    }
    return Line::Read;
}

bool ResponseFramer::bodyPiece(std::string_view piece)
{
    // A body that decides nothing (a 2xx not declared as JSON) is read to its end and dropped
    // as it comes: it succeeds whatever its length, with flat memory.
    if (!m_holdBody)
        return true;
    if (qint64(m_body.size()) + qint64(piece.size()) > probe::bodyCapBytes) {
        m_overCap = true;
        return false;
    }
    m_body.append(piece.data(), qsizetype(piece.size()));
    return true;
}

} // namespace tessarly
