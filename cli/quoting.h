// Text from outside (file names above all) as messages show it: a name can
// hold any byte but '/' and NUL, and a newline or an escape sequence printed
// raw would break the one-line error or act on the terminal.
#pragma once

#include <string>

// text with every control character (below 0x20, and 0x7f) written as an
// escape: \n, \r, \t, or \xHH. Other bytes, UTF-8 included, stay as they are.
std::string Printable(const std::string& text);

// A file name as messages quote it: 'name', made printable.
std::string Quoted(const std::string& path);
