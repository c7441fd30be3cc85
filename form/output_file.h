// SPDX-License-Identifier: GPL-3.0-or-later
// The form's output file: sequential text output through a 512-byte buffer
// with a column count, tab to a column and CR LF line ends. An existing file
// is opened without shortening it; its old content goes when the first block
// is written out, or at the close if nothing was.
#pragma once

#include <string_view>

namespace form {

// Registers close_files as an end handler; at program start.
void output_file_start();
// Opens (or creates) the file; a failure is reported and ends the program.
void open_for_output(std::string_view name);
void file_print_text(std::string_view text);
void file_print_line(std::string_view text);
// Moves the output to column n (1-based): blanks, or a line end and blanks
// when the row already reaches beyond it.
void file_tab(int n);
// Writes out what is buffered and waits until the file is on the disk, so
// that it is complete when the form says so.
void commit_file();
// Writes out what is buffered and closes the file.
void close_files();

}  // namespace form
