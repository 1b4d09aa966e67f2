// The modal "choose files" dialog, run as a child process so that no
// toolkit has to live in the caller (a browser plug-in): by default
//   zenity --file-selection --multiple --separator=<LF> [--title <title>]
// or the program named by $VORLA_FILE_CHOOSER, given the same arguments.
// Contract of the program: the chosen paths on standard output, one per
// line; a non-zero exit status or no output means cancelled. It is started
// directly (argv, no shell), with standard input on /dev/null and no other
// descriptor of the caller; the call blocks until it has exited.
#ifndef VORLA_PLATFORM_PLUGIN_FILECHOOSER_H
#define VORLA_PLATFORM_PLUGIN_FILECHOOSER_H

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

}  // namespace platform

#endif
