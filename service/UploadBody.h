#pragma once

#include "service/NinaUploadRequest.h"

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace vantorel {

// A gzip stream (RFC 1952, zlib's default level) built in memory, one text line at a time: every line is fed to
// the compressor as it is written and followed by one line feed, the last line included.
class GzipLineWriter {
public:
    GzipLineWriter();
    ~GzipLineWriter();
    GzipLineWriter(const GzipLineWriter&) = delete;
    GzipLineWriter& operator=(const GzipLineWriter&) = delete;

    // Appends the bytes and a line feed (0x0A).
    void AppendLine(std::string_view utf8);
    // Closes the stream, so that its trailer is written, and hands over the bytes. Nothing may be appended after.
    QByteArray Finish();

private:
    void Feed(const char* data, std::size_t size, int flush);

    z_stream m_stream{};
    QByteArray m_out;
    bool m_finished = false;
};

// The body of a bulk upload: the compact JSON of every line, in order, each followed by a line feed, gzip
// compressed. Built once; every attempt of the upload resends these bytes.
QByteArray BuildUploadBody(const std::vector<NinaUploadRequest>& lines);

// How long to wait before the next upload attempt after a rate-limited answer, from its Retry-After header value
// (empty when the answer had none): a delay in seconds above 0 is taken as it is; an HTTP date later than
// `nowUtc` gives the time until then; anything else (0, a past date, an unreadable value) gives `fallback`.
std::chrono::milliseconds ResolveRetryAfter(const QByteArray& retryAfter, std::chrono::milliseconds fallback,
                                            const QDateTime& nowUtc);

} // namespace vantorel
