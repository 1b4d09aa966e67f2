// Text from outside (a page, a server, a clipboard owner, a file name) as
// it may go into a log line: control characters escaped, so it cannot end
// the line or forge another, and cut at a bounded length, so it cannot make
// the log grow with it.
#ifndef VORLA_BASE_LOGTEXT_H
#define VORLA_BASE_LOGTEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// Bytes below 32, DEL and the backslash become \r, \n, \t, \\ or \xHH; every
// other byte stays (UTF-8 text stays readable). Beyond `limit` bytes of the
// original the text is cut, at a character boundary, and "...[N more
// bytes]" follows.
std::string logText(std::string_view text, std::size_t limit = 1024);

#endif
