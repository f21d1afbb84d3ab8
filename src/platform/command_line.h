// Command lines as a Windows program reads its own: the program's name
// first, then arguments split at blanks, with double quotes and backslashes
// as the C runtime treats them. POSIX splits by the same rules, so a program
// gets the same arguments on both platforms.
#pragma once

#include <string>
#include <vector>

namespace quelmo {

// The program's name: the first token, ended by a blank or tab outside
// double quotes; quotes only group, backslashes are plain characters.
std::string ProgramOfCommandLine(const std::string& command_line);

// Every argument, the program's name first.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// The arguments of a text as Windows reads a program's name: split at
// blanks and tabs outside double quotes; the quotes only group, and
// backslashes are plain characters. A Windows name holds no double quote,
// and a folder's ends in a backslash ("D:\Movies\"), which the C
// runtime's rule would take for a quote kept in the argument.
// When quoted is not null, it tells for each argument whether a double
// quote was part of it as written.
std::vector<std::string> SplitPlainArguments(
    const std::string& text, std::vector<bool>* quoted = nullptr);

// The argument between double quotes, escaped so that SplitCommandLine gives
// it back unchanged. Text without a double quote and not ending in a
// backslash comes out as a plain '"' + text + '"'.
std::string QuoteArgument(const std::string& argument);

// The text between single quotes, each single quote in it written '\'' :
// how a POSIX shell, and FFmpeg's concat list, read it back unchanged.
std::string SingleQuoted(const std::string& text);

}  // namespace quelmo
