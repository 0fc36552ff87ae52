#include "service/UploadBody.h"

#include "common/JsonWriter.h"

#include <QLocale>

#include <stdexcept>

namespace vantorel {

namespace {

// zlib's window bits plus 16: a gzip header and trailer around the deflate data.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
constexpr std::size_t kChunk = 64 * 1024;

} // namespace

GzipLineWriter::GzipLineWriter() {
    if (deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("Could not start the gzip compressor.");
}

GzipLineWriter::~GzipLineWriter() {
    deflateEnd(&m_stream);
}

void GzipLineWriter::Feed(const char* data, std::size_t size, int flush) {
    if (m_finished)
        throw std::logic_error("The gzip stream is already closed.");
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_stream.avail_in = static_cast<uInt>(size);
    for (;;) {
        const qsizetype used = m_out.size();
        m_out.resize(used + static_cast<qsizetype>(kChunk));
        m_stream.next_out = reinterpret_cast<Bytef*>(m_out.data() + used);
        m_stream.avail_out = static_cast<uInt>(kChunk);
        const int rc = deflate(&m_stream, flush);
        m_out.resize(used + static_cast<qsizetype>(kChunk - m_stream.avail_out));
        if (rc == Z_STREAM_END)
            return;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw std::runtime_error("The gzip compressor failed.");
        // Without a flush, the input is taken once it is all consumed and the output had room to spare.
        if (flush == Z_NO_FLUSH && m_stream.avail_in == 0 && m_stream.avail_out != 0)
            return;
    }
}

void GzipLineWriter::AppendLine(std::string_view utf8) {
    // Lines are far below 4 GiB; feed in pieces anyway so that avail_in never overflows.
    constexpr std::size_t kMaxPiece = 1u << 30;
    for (std::size_t offset = 0; offset < utf8.size(); offset += kMaxPiece)
        Feed(utf8.data() + offset, std::min(kMaxPiece, utf8.size() - offset), Z_NO_FLUSH);
    static constexpr char kLineFeed = '\n';
    Feed(&kLineFeed, 1, Z_NO_FLUSH);
}

QByteArray GzipLineWriter::Finish() {
    Feed(nullptr, 0, Z_FINISH);
    m_finished = true;
    return std::move(m_out);
}

QByteArray BuildUploadBody(const std::vector<NinaUploadRequest>& lines) {
    GzipLineWriter gzip;
    for (const NinaUploadRequest& line : lines) {
        JsonWriter writer(JsonStyle::ServiceBody);
        SyncJsonContext::WriteValue(writer, line);
        gzip.AppendLine(writer.Text());
    }
    return gzip.Finish();
}

std::chrono::milliseconds ResolveRetryAfter(const QByteArray& retryAfter, std::chrono::milliseconds fallback,
                                            const QDateTime& nowUtc) {
    const QString text = QString::fromLatin1(retryAfter).trimmed();
    if (text.isEmpty())
        return fallback;

    // delay-seconds: digits only.
    bool isNumber = !text.isEmpty();
    for (const QChar c : text)
        isNumber = isNumber && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (isNumber) {
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        if (!ok) // more digits than any wait worth honouring; the caller caps the wait anyway
            return std::chrono::hours(24);
        return seconds > 0 ? std::chrono::milliseconds(std::chrono::seconds(seconds)) : fallback;
    }

    // An HTTP date: the fixed form "Sun, 06 Nov 1994 08:49:37 GMT", else the RFC 2822 forms Qt reads.
    QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (date.isValid())
        date.setTimeSpec(Qt::UTC);
    else
        date = QDateTime::fromString(text, Qt::RFC2822Date);
    if (date.isValid() && date > nowUtc)
        return std::chrono::milliseconds(nowUtc.msecsTo(date));
    return fallback;
}

} // namespace vantorel
