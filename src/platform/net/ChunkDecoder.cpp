/*
 * Strips chunked framing from a body that arrives in pieces of any size. Each chunk goes from its
 * size line through its data to the line end and back, until a size of 0 leads to the trailer,
 * whose blank line ends the body. The position is kept in members, so a call may stop inside a
 * number or a chunk and the next resumes there; one decoder serves one body, fed in order.
 */
#include "platform/net/ChunkDecoder.h"

#include "platform/net/URLError.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

qint64 ChunkDecoder::decode(char *data, qint64 n)
{
    qint64 in = 0, out = 0;
    while (in < n && m_state != State::done) {
        switch (m_state) {
        case State::size: {
            const char c = data[in++];
            if (c == '\n') {
                if (!m_sawDigit)
                    throw URLError(URLError::badServerResponse);
                m_state = m_size > 0 ? State::data : State::trailer;
                m_lineEmpty = true;
            } else if (m_extension || c == '\r') {
            } else if (c == ';') {
                m_extension = true;
            } else if (std::isxdigit(static_cast<unsigned char>(c))) {
                // Checked before the multiplication: at most 2^59 - 1 passes, and 16 times that
                // plus 15 is exactly the largest qint64.
                if (m_size > (std::numeric_limits<qint64>::max() >> 4))
                    throw URLError(URLError::badServerResponse);
                m_size = m_size * 16 + QByteArray(1, c).toInt(nullptr, 16);
                m_sawDigit = true;
            } else if (c != ' ' && c != '\t') {
                throw URLError(URLError::badServerResponse);
            }
            break;
        }
        case State::data: {
            const qint64 take = std::min(m_size, n - in);
            // The ranges may overlap, as out trails in by the framing dropped so far.
            std::memmove(data + out, data + in, std::size_t(take));
            in += take;
            out += take;
            m_size -= take;
            if (m_size == 0)
                m_state = State::dataEnd;
            break;
        }
        case State::dataEnd: {
            const char c = data[in++];
            if (c == '\n') {
                m_state = State::size;
                m_size = 0;
                m_sawDigit = false;
                m_extension = false;
            } else if (c != '\r') {
                throw URLError(URLError::badServerResponse);
            }
            break;
        }
        case State::trailer: {
            const char c = data[in++];
            if (c == '\n') {
                // In "0\r\n\r\n" the second line end finds the line empty and finishes; after a
                // trailer field it only starts the next line.
                if (m_lineEmpty)
                    m_state = State::done;
                m_lineEmpty = true;
            } else if (c != '\r') {
                m_lineEmpty = false;
            }
            break;
        }
        case State::done:
            break;
        }
    }
    return out;
}
