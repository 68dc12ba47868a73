#pragma once
// Decodes a chunked body in place: payload bytes move down over the chunk
// framing, so what was read is what is written, without another buffer.
// Framing that is not chunked encoding throws URLError badServerResponse.

#include <QtGlobal>

class ChunkDecoder {
public:
    bool finished() const { return m_state == State::done; }

    // Decodes the n raw bytes at data; the payload ends up at data; gives its size.
    qint64 decode(char *data, qint64 n);

private:
    enum class State { size, data, dataEnd, trailer, done };
    State m_state = State::size;
    qint64 m_size = 0;
    bool m_sawDigit = false;
    bool m_extension = false;
    bool m_lineEmpty = true;
};
