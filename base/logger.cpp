#include "base/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>

namespace {

// Shared by every Logger of the process.
long s_startSec = 0;
long s_startUsec = 0;
unsigned s_processSerial = 0;
bool s_serialFetched = false;

FILE* openAppend(const char* path)
{
    if (!path || !*path)
        return nullptr;
    // Never follow a link planted where the log should be, and never wait
    // in the open: a FIFO there would hang the program until someone reads.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // A FIFO that already has a reader does open, so the type is checked as well. fstat asks about
    // the open descriptor, so the file checked is the file written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "a");
    // Once made, the stream owns fd and fclose closes it; without a stream the descriptor is still
    // ours to close.
    if (!f)
        ::close(fd);
    return f;
}

}  // namespace

Logger logger(nullptr, Logger::Level::Info);

Logger::Logger(const char* path, Level level)
    : m_level(static_cast<int>(level)), m_mutex(new std::recursive_timed_mutex)
{
    timeval now;
    gettimeofday(&now, nullptr);
    s_startSec = now.tv_sec;
    s_startUsec = now.tv_usec;
    openFile(path);
}

Logger::~Logger()
{
    {
        std::lock_guard<std::recursive_timed_mutex> lock(*m_mutex);
        // Level 0 is below Error (1), so a writer that reads it returns before the lock; one
        // already waiting for the lock finds no stream.
        m_level.store(0);
        closeStream();
    }
    if (this != &logger)
        delete m_mutex;
}

void Logger::closeStream()
{
    // stdout is only borrowed and must stay open for the rest of the process.
    if (m_stream && m_ownsStream)
        fclose(m_stream);
    m_stream = nullptr;
    m_ownsStream = false;
}

void Logger::SetLogFile(const char* path, Level level)
{
    std::lock_guard<std::recursive_timed_mutex> lock(*m_mutex);
    closeStream();
    if (path && std::strcmp(path, "stdout") == 0)
        m_stream = stdout;
    else
        openFile(path);
    m_level.store(static_cast<int>(level));
}

void Logger::openFile(const char* path)
{
    m_stream = openAppend(path);
    m_ownsStream = m_stream != nullptr;
    if (!m_stream)
        return;
    m_path = path;
    m_previousPath = m_path + ".1";
    struct stat st;
    m_fileBytes = ::fstat(fileno(m_stream), &st) == 0 ? long(st.st_size) : 0;
}

void Logger::setMaxFileBytes(long bytes)
{
    std::lock_guard<std::recursive_timed_mutex> lock(*m_mutex);
    m_maxFileBytes = bytes;
    rotateIfFull();
}

// Under the lock, after a whole line. Another process writing the same log
// may have rotated it already: the name then belongs to a newer file, which
// is only opened, not renamed again.
void Logger::rotateIfFull()
{
    if (!m_ownsStream || m_fileBytes < m_maxFileBytes)
        return;
    struct stat mine, named;
    const bool stillNamed = ::fstat(fileno(m_stream), &mine) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
                            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    if (stillNamed)
        ::rename(m_path.c_str(), m_previousPath.c_str());
    fclose(m_stream);
    m_stream = nullptr;
    m_ownsStream = false;
    const std::string path = m_path;  // openFile replaces m_path
    openFile(path.c_str());
    if (!m_stream)  // the folder went away or filled up: say it once, somewhere
        std::fprintf(stderr, "Logger: cannot reopen %s after rotating it; nothing more is logged\n",
                     path.c_str());
}

bool Logger::isWriting() const
{
    return m_stream != nullptr;
}

long Logger::MillisecondsBetween(long startSec, long startUsec, long nowSec, long nowUsec)
{
    // The microsecond part may be negative: from 10 s 900000 to 12 s 100000 it is -800000, giving
    // 2000 - 800 = 1200 ms.
    const int usecDiff = static_cast<int>(nowUsec - startUsec);
    return static_cast<long>(static_cast<int64_t>(nowSec - startSec) * 1000 + usecDiff / 1000);
}

int Logger::writePrefix()
{
    if (!s_serialFetched) {
        s_processSerial = static_cast<unsigned>(getpid());
        s_serialFetched = true;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    return fprintf(m_stream, "[%ld_%u][%ld] ", s_startSec, s_processSerial,
                   MillisecondsBetween(s_startSec, s_startUsec, now.tv_sec, now.tv_usec));
}

void Logger::LogRaw(const char* format, va_list args, bool withPrefix, Level level)
{
    if (m_level.load() < static_cast<int>(level))
        return;
    std::lock_guard<std::recursive_timed_mutex> lock(*m_mutex);
    if (!m_stream)
        return;
    int written = withPrefix ? writePrefix() : 0;
    written += vfprintf(m_stream, format, args);
    fflush(m_stream);
    if (written > 0)
        m_fileBytes += written;
    // Only at a line's end: a line continued without a prefix (the item
    // trace) stays in one file.
    const std::size_t length = std::strlen(format);
    if (length > 0 && format[length - 1] == '\n')
        rotateIfFull();
}

// When the calling thread itself holds the lock, the recursive mutex lets it in at once, without
// the wait.
void Logger::EmergencyLine(const char* format, ...)
{
    if (m_level.load() < static_cast<int>(Level::Error))
        return;
    // The other threads are stopped, perhaps one inside a write: wait a little
    // for the lock, then write without it rather than hang the crash handler.
    const bool locked = m_mutex->try_lock_for(std::chrono::milliseconds(200));
    if (m_stream) {
        writePrefix();
        va_list args;
        va_start(args, format);
        vfprintf(m_stream, format, args);
        va_end(args);
        fflush(m_stream);
    }
    if (locked)
        m_mutex->unlock();
}

// A macro, since va_start has to stand in the variadic function itself.
#define VORLA_LOGGER_WRITER(name, lvl)        \
    void Logger::name(const char* format, ...)  \
    {                                           \
        va_list args;                           \
        va_start(args, format);                 \
        LogRaw(format, args, true, lvl);        \
        va_end(args);                           \
    }

VORLA_LOGGER_WRITER(Debug, Level::Debug)
VORLA_LOGGER_WRITER(Info, Level::Info)
VORLA_LOGGER_WRITER(Warming, Level::Warming)
VORLA_LOGGER_WRITER(Error, Level::Error)
