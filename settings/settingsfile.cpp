#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextStream>

#include <map>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace settingsfile {

namespace {

ReadResult failure(ReadResult::Status status, const QString &error)
{
    ReadResult result;
    result.status = status;
    result.error = error;
    return result;
}

ReadResult notRegular(const QString &path)
{
    return failure(ReadResult::Status::NotRegular,
                   QStringLiteral("%1 n'est pas un fichier ordinaire").arg(path));
}

ReadResult unreadable(const QString &path)
{
    return failure(ReadResult::Status::Unreadable,
                   QStringLiteral("%1 ne peut pas être lu").arg(path));
}

#ifdef Q_OS_UNIX
// Why a path that is there cannot be opened; absence is no failure.
ReadResult openFailure(const QString &path, int error)
{
    switch (error) {
    case ELOOP:
        return failure(
                ReadResult::Status::Unreadable,
                QStringLiteral("%1 ne peut pas être lu : boucle de liens symboliques").arg(path));
    case EACCES:
    case EPERM:
        return failure(ReadResult::Status::Unreadable,
                       QStringLiteral("%1 ne peut pas être lu : accès refusé").arg(path));
    case ENOTDIR:
        return failure(ReadResult::Status::Unreadable,
                       QStringLiteral("%1 ne peut pas être lu : un élément du chemin n'est pas "
                                      "un dossier")
                               .arg(path));
    default:
        break;
    }
    // The system's own text may be in another language: its number says it.
    return failure(
            ReadResult::Status::Unreadable,
            QStringLiteral("%1 ne peut pas être lu (erreur système %2)").arg(path).arg(error));
}
#endif

ReadResult readOpenFile(QFile &file, const QString &path, qint64 maxBytes)
{
    // One byte past the bound tells a file that is too large from one that
    // is exactly at it, whatever the size the system reported.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return unreadable(path);
    if (bytes.size() > maxBytes)
        return failure(ReadResult::Status::TooLarge,
                       QStringLiteral("%1 dépasse %2 octets").arg(path).arg(maxBytes));
    ReadResult result;
    result.status = ReadResult::Status::Ok;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace

ReadResult readBounded(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
#ifdef Q_OS_UNIX
    // The type is checked on the descriptor itself, after an open that
    // cannot block, so nothing swapped in between can hang the reader.
    // Only a name that leads nowhere is absence; a loop of links, a denied
    // access or a path through a file are failures to name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return error == ENOENT ? ReadResult{} : openFailure(path, error);
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return unreadable(path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular(path);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return unreadable(path);
    }
    return readOpenFile(file, path, maxBytes);
#else
    if (!info.exists() && !info.isSymLink())
        return {};
    // Windows has no FIFO on a file path; a device or a directory is still
    // refused.
    if (!info.isFile())
        return notRegular(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(path);
    return readOpenFile(file, path, maxBytes);
#endif
}

QString textProblem(const QByteArray &bytes, const QString &path,
                    std::optional<QStringConverter::Encoding> encoding)
{
    int lineNumber = 0;
    for (QByteArray line : bytes.split('\n')) {
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        for (const char c : line) {
            const auto byte = quint8(c);
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
                return QStringLiteral("%1 : ligne %2, caractère de contrôle 0x%3 refusé")
                        .arg(path)
                        .arg(lineNumber)
                        .arg(byte, 2, 16, QLatin1Char('0'));
        }
        if (encoding) {
            QStringDecoder decoder(*encoding);
            const QString text = decoder.decode(line);
            if (decoder.hasError())
                return QStringLiteral("%1 : ligne %2, texte illisible (%3 invalide)")
                        .arg(path)
                        .arg(lineNumber)
                        .arg(*encoding == QStringConverter::Utf8
                                     ? QStringLiteral("UTF-8")
                                     : QStringLiteral("codage du système"));
            // A control character of the upper range, decoded.
            for (const QChar c : text)
                if (c.unicode() >= 0x80 && c.unicode() < 0xA0)
                    return QStringLiteral("%1 : ligne %2, caractère de contrôle U+%3 refusé")
                            .arg(path)
                            .arg(lineNumber)
                            .arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return {};
}

namespace {

// A JSON string's text from its opening quote; pos ends past its closing
// one. Escapes are decoded, so that "a" and "\u0061" are one name.
QString jsonString(const QByteArray &json, qsizetype &pos, int &line)
{
    QByteArray raw;
    ++pos;
    while (pos < json.size() && json[pos] != '"') {
        if (json[pos] == '\n')
            ++line;
        if (json[pos] == '\\' && pos + 1 < json.size()) {
            raw += json[pos];
            ++pos;
        }
        raw += json[pos];
        ++pos;
    }
    ++pos;
    if (!raw.contains('\\'))
        return QString::fromUtf8(raw);
    // The JSON reader decodes the escapes as it will for the document.
    const QJsonDocument one = QJsonDocument::fromJson("[\"" + raw + "\"]");
    return one.array().at(0).toString();
}

} // namespace

QString duplicateJsonMember(const QByteArray &json)
{
    struct Level
    {
        bool object = false;
        bool expectingName = false;
        std::map<QString, int> names; // name: its line
    };
    std::vector<Level> levels;
    int line = 1;
    qsizetype pos = 0;
    while (pos < json.size()) {
        const char c = json[pos];
        switch (c) {
        case '\n':
            ++line;
            break;
        case '{':
            levels.push_back({true, true, {}});
            break;
        case '[':
            levels.push_back({false, false, {}});
            break;
        case '}':
        case ']':
            if (levels.empty())
                return {};
            levels.pop_back();
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().expectingName = true;
            break;
        case ':':
            if (!levels.empty())
                levels.back().expectingName = false;
            break;
        case '"': {
            const int at = line;
            const QString text = jsonString(json, pos, line);
            if (!levels.empty() && levels.back().object && levels.back().expectingName) {
                Level &level = levels.back();
                level.expectingName = false;
                const auto [found, added] = level.names.emplace(text, at);
                if (!added)
                    return QStringLiteral("ligne %1 : le champ « %2 » est donné deux fois "
                                          "(déjà ligne %3)")
                            .arg(at)
                            .arg(text.left(60))
                            .arg(found->second);
            }
            continue;
        }
        default:
            break;
        }
        ++pos;
    }
    return {};
}

std::optional<QString> readFirstLine(const QString &path)
{
    const ReadResult read = readBounded(path);
    if (read.status == ReadResult::Status::Missing || read.status == ReadResult::Status::NotRegular)
        return std::nullopt;
    if (!read.ok())
        return QString();
    QTextStream in(read.bytes);
    in.setEncoding(QStringConverter::System);
    return in.readLine();
}

bool isIgnored(const QString &path)
{
    return readBounded(path).status == ReadResult::Status::NotRegular;
}

QString ignoredReport(const QString &path)
{
    return QStringLiteral("==> Fichier %1 ignoré : ce n'est pas un fichier ordinaire").arg(path);
}

bool saveLine(const QString &path, const QString &text)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    // Written beside the old file and renamed over it, so a save that fails
    // half-way cannot leave a truncated setting behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::System);
    out << text;
    out.flush();
    if (out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

int measurementDelayFromText(const QString &text)
{
    const int seconds = text.toInt(nullptr, 10);
    return seconds <= shortestDelay ? shortestDelay : seconds;
}

} // namespace settingsfile
