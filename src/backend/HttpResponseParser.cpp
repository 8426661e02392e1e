#include "HttpResponseParser.h"

#include <QList>

namespace core {

HttpResponseParser::HttpResponseParser(qint64 maxBodyBytes, qint64 maxHeadBytes)
    : m_maxBody(maxBodyBytes)
    , m_maxHead(maxHeadBytes)
{
}

HttpResponseParser::State HttpResponseParser::feed(const QByteArray &bytes)
{
    if (m_state != State::NeedMore)
        return m_state;
    m_buffer.append(bytes);
    if (m_phase == Phase::Head)
        m_state = parseHead();
    if (m_state == State::NeedMore && m_phase != Phase::Head)
        m_state = parseBody();
    return m_state;
}

HttpResponseParser::State HttpResponseParser::finish()
{
    if (m_state != State::NeedMore)
        return m_state;
    if (m_phase == Phase::Body && m_framing == Framing::UntilClose)
        m_phase = Phase::Done;
    return m_state = (m_phase == Phase::Done ? State::Complete : State::Malformed);
}

HttpResponseParser::State HttpResponseParser::parseHead()
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return m_buffer.size() > m_maxHead ? State::Malformed : State::NeedMore;
        if (end > m_maxHead)
            return State::Malformed;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);

        // "HTTP/1.x NNN reason"
        const QByteArray statusLine = lines.first().trimmed();
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ')
            return State::Malformed;
        bool ok = false;
        const int status = statusLine.mid(9, 3).toInt(&ok);
        if (!ok || status < 100 || status > 999)
            return State::Malformed;

        bool chunked = false;
        qint64 length = -1;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return State::Malformed;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool valid = false;
                const qint64 parsed = value.toLongLong(&valid);
                if (!valid || parsed < 0 || (length >= 0 && parsed != length))
                    return State::Malformed;
                length = parsed;
            } else if (name == "transfer-encoding") {
                chunked = value.toLower().endsWith("chunked");
            }
        }
        if (status >= 100 && status < 200)
            continue;  // an interim answer; the real one follows

        m_status = status;
        if (status == 204 || status == 304) {
            m_phase = Phase::Done;
        } else if (chunked) {
            m_framing = Framing::Chunked;
            m_phase = Phase::ChunkSize;
        } else if (length >= 0) {
            if (length > m_maxBody)
                return State::TooLarge;
            m_framing = Framing::Length;
            m_remaining = length;
            m_phase = length == 0 ? Phase::Done : Phase::Body;
        } else {
            m_framing = Framing::UntilClose;
            m_phase = Phase::Body;
        }
        return State::NeedMore;
    }
}

HttpResponseParser::State HttpResponseParser::appendBody(const char *data, qint64 size)
{
    if (m_body.size() + size > m_maxBody)
        return State::TooLarge;
    m_body.append(data, size);
    return State::NeedMore;
}

HttpResponseParser::State HttpResponseParser::parseBody()
{
    qsizetype offset = 0;
    State state = State::NeedMore;
    while (state == State::NeedMore && m_phase != Phase::Done) {
        const qsizetype available = m_buffer.size() - offset;
        if (m_phase == Phase::Body) {
            if (available == 0)
                break;
            const qint64 take = m_framing == Framing::Length ? qMin<qint64>(available, m_remaining) : available;
            state = appendBody(m_buffer.constData() + offset, take);
            offset += take;
            if (m_framing == Framing::Length && (m_remaining -= take) == 0)
                m_phase = Phase::Done;
        } else if (m_phase == Phase::ChunkSize || m_phase == Phase::ChunkDataEnd || m_phase == Phase::Trailer) {
            const qsizetype lineEnd = m_buffer.indexOf("\r\n", offset);
            if (lineEnd < 0) {
                if (available > 1024)
                    state = State::Malformed;
                break;
            }
            const QByteArray line = m_buffer.mid(offset, lineEnd - offset);
            offset = lineEnd + 2;
            if (m_phase == Phase::ChunkDataEnd) {
                if (!line.isEmpty())
                    state = State::Malformed;
                m_phase = Phase::ChunkSize;
            } else if (m_phase == Phase::Trailer) {
                if (line.isEmpty())
                    m_phase = Phase::Done;
            } else {
                const qsizetype extension = line.indexOf(';');
                const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
                bool ok = false;
                const qint64 size = digits.toLongLong(&ok, 16);
                if (!ok || size < 0 || digits.size() > 15) {
                    state = State::Malformed;
                } else if (size == 0) {
                    m_phase = Phase::Trailer;
                } else if (m_body.size() + size > m_maxBody) {
                    state = State::TooLarge;
                } else {
                    m_remaining = size;
                    m_phase = Phase::ChunkData;
                }
            }
        } else if (m_phase == Phase::ChunkData) {
            if (available == 0)
                break;
            const qint64 take = qMin<qint64>(available, m_remaining);
            state = appendBody(m_buffer.constData() + offset, take);
            offset += take;
            if ((m_remaining -= take) == 0)
                m_phase = Phase::ChunkDataEnd;
        }
    }
    m_buffer.remove(0, offset);
    if (state == State::NeedMore && m_phase == Phase::Done)
        state = State::Complete;
    return state;
}

}  // namespace core
