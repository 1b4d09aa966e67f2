// The levelled trace writer shared by Vorla and the Parlen plug-in.
#ifndef VORLA_BASE_LOGGER_H
#define VORLA_BASE_LOGGER_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#define VORLA_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

class Logger {
public:
    // Scoped: the writers carry the same names as the levels.
    enum class Level : int { Error = 1, Warming = 2, Info = 3, Debug = 4 };

    Logger(const char* path, Level level);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Replaces the stream and the level together. "stdout" selects the
    // standard output, any other text is a file opened for appending.
    void SetLogFile(const char* path, Level level);

    void Debug(const char* format, ...) VORLA_PRINTF(2, 3);
    void Info(const char* format, ...) VORLA_PRINTF(2, 3);
    void Warming(const char* format, ...) VORLA_PRINTF(2, 3);
    void Error(const char* format, ...) VORLA_PRINTF(2, 3);

    void LogRaw(const char* format, va_list args, bool withPrefix, Level level) VORLA_PRINTF(2, 0);

    // For the crash handler: writes one line without waiting for a writer
    // that was stopped while holding the lock.
    void EmergencyLine(const char* format, ...) VORLA_PRINTF(2, 3);

    // A log file that reaches this size is renamed to its name + ".1" (the
    // one previous file kept, replacing an older one) and a new one begun.
    static constexpr long kDefaultMaxFileBytes = 8L << 20;
    void setMaxFileBytes(long bytes);

    Level level() const { return static_cast<Level>(m_level.load()); }
    bool isWriting() const;

    // Milliseconds between two gettimeofday() readings, as the prefix shows it.
    static long MillisecondsBetween(long startSec, long startUsec, long nowSec, long nowUsec);

private:
    int writePrefix();
    void closeStream();
    void openFile(const char* path);
    void rotateIfFull();

    FILE* m_stream = nullptr;
    bool m_ownsStream = false;
    // The open file's name and that of the previous file, made when it is
    // opened, so that writing allocates nothing.
    std::string m_path;
    std::string m_previousPath;
    long m_fileBytes = 0;  // as far as this process knows
    long m_maxFileBytes = kDefaultMaxFileBytes;
    std::atomic<int> m_level;
    // The process's own logger never frees its lock: other threads may
    // still log while the process exits.
    std::recursive_timed_mutex* m_mutex;
};

// The one logger of the process.
extern Logger logger;

#endif
