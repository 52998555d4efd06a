#pragma once

#include <QByteArray>

#include <string_view>

namespace tessarly {

/// Reads what one transfer receives, as libcurl hands it over: the head lines of every
/// response on the way (1xx answers, followed redirects, the final one) and the pieces of the
/// body. It tells which head is the final one, keeps that head's status and first content
/// type, and holds the final body only when the verdict needs it (probe::mustHoldBody), up to
/// probe::bodyCapBytes. It knows nothing of curl or sockets, so tests and the fuzz targets
/// feed it bytes directly.
class ResponseFramer final
{
public:
    /// What a head line meant.
    enum class Line
    {
        Read,      // taken in; the transfer goes on
        FinalHead, // ended the final head: the body (if any) follows
        OverCap,   // ended a final head whose declared body is over the cap: end the transfer
    };

    /// Holds the final body whatever its status and type (a link's checks read it).
    void holdEveryBody() { m_holdEveryBody = true; }

    /// One head line, with its line ending (or a trailer line after a chunked body).
    Line headLine(std::string_view line);
    /// One piece of the body. False: the held body would pass the cap (end the transfer).
    bool bodyPiece(std::string_view piece);

    /// The latest head's status (0 before any, or when its status is not three digits).
    long status() const { return m_status; }
    /// The first content type of the latest head, trimmed.
    const QByteArray& contentType() const { return m_contentType; }
    QByteArray& contentType() { return m_contentType; }
    /// The final body, if it had to be held.
    QByteArray& body() { return m_body; }
    /// Whether the body was refused for its size.
    bool overCap() const { return m_overCap; }

private:
    bool m_inHead = false;
    long m_status = 0;
    bool m_contentTypeSeen = false;
    QByteArray m_contentType;
    bool m_locationSeen = false;
    qint64 m_contentLength = -1;
    // Until the final head is known, what comes is held under the cap.
    bool m_holdBody = true;
    bool m_holdEveryBody = false;
    QByteArray m_body;
    bool m_overCap = false;
};

} // namespace tessarly
