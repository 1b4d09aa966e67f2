// The "choose files" dialog, run as a child process so that no toolkit has
// to live in the caller (a browser plug-in): by default
//   zenity --file-selection --multiple --separator=<LF> [--title <title>]
// or the program named by $VORLA_FILE_CHOOSER, given the same arguments.
// Contract of the program: the chosen paths on standard output, one per
// line; a non-zero exit status or no output means cancelled. It is started
// directly (argv, no shell), with standard input on /dev/null and no other
// descriptor of the caller. chooseFiles() blocks until it has exited;
// FileChooserProcess runs it while the caller goes on (a modeless chooser).
#ifndef VORLA_PLATFORM_PLUGIN_FILECHOOSER_H
#define VORLA_PLATFORM_PLUGIN_FILECHOOSER_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct FileChoice {
    enum class Outcome {
        Chosen,     // `paths` holds at least one path
        Cancelled,  // the user closed the chooser without a choice
        Failed      // the chooser could not be run; `error` says why
    };
    Outcome outcome = Outcome::Cancelled;
    std::vector<std::string> paths;  // in the chooser's order
    std::string error;
};

// The argument vector that chooseFiles() runs (first element: the program,
// looked up in PATH when it has no "/").
std::vector<std::string> fileChooserCommand(const std::string& title = std::string());

// Lets the user choose files (several at once; files only, no folders).
FileChoice chooseFiles(const std::string& title = std::string());

// The chooser as a child that runs while the caller goes on. The child gets
// a process group of its own, so ending it ends whatever it started too.
// start() and the destructor belong to one thread; wait() to one thread
// (a watcher); cancel() to any.
class FileChooserProcess {
public:
    // An answer longer than this ends the chooser and fails: a chooser must
    // not make its caller allocate without bound.
    static constexpr size_t kMaxAnswerBytes = 8u << 20;
    // How long an ended chooser may take to go before it is killed.
    static constexpr int kGraceMs = 500;

    FileChooserProcess();
    // A chooser still running is ended and reaped (the watcher, if any,
    // must have returned from wait()).
    ~FileChooserProcess();
    FileChooserProcess(const FileChooserProcess&) = delete;
    FileChooserProcess& operator=(const FileChooserProcess&) = delete;

    // Starts the program once; false with `error` set when it cannot run.
    bool start(const std::string& title, std::string& error);
    // Blocks until the chooser has gone, by itself or by cancel(), and
    // answers its choice (Cancelled after a cancel). Called once.
    FileChoice wait();
    // Ends the chooser: its group gets SIGTERM, then SIGKILL after
    // kGraceMs; wait() returns when it has gone. Safe from any thread,
    // also before wait() runs or after it has returned.
    void cancel();

    pid_t pid() const { return m_pid; }

private:
    std::string m_program;
    pid_t m_pid = -1;
    int m_out = -1;     // read end of the child's standard output
    int m_wake = -1;    // eventfd that cancel() signals
    int m_pidfd = -1;   // readable once the child has exited (-1: polled)
    bool m_reaped = false;
};

}  // namespace platform

#endif
