// Text routines every module shares: DOS upper case, blanks, and copies and
// joins into fixed buffers that never run past their end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The ASCII letters in upper case; bytes from 128 up are code page
// characters and stay as they are, whatever the host's locale.  (A DOS file
// name also folds the code page's accented letters: the DOS path code does.)
char upperAscii(char c);
std::string upperAscii(std::string text);

// A blank between words: space or tab.
bool isBlank(char c);
std::string trimLeft(const std::string& text);
std::string trimRight(std::string text);

// Copies text (at most count characters of it) into a buffer of size bytes,
// cut to fit and always terminated.  True when all of it fit.
bool copyBounded(char* buffer, size_t size, const char* text);
bool copyBounded(char* buffer, size_t size, const char* text, size_t count);

// Appends count characters of text when they fit with the terminator; false,
// and the buffer unchanged, when they do not.
bool appendBounded(char* buffer, size_t size, const char* text, size_t count);

// Joins a directory and a name with a backslash between them (none after an
// empty directory or one ending in a backslash).  A join that does not fit
// leaves the buffer empty and answers false: it names no file, where a path
// cut short might name some other one.
bool joinBounded(char* buffer, size_t size, const char* directory, const char* name);

// Rows of columns as lines of text for a terminal: each line starts with
// `indent`, each column but the last is padded to its widest cell and then
// `gap` blanks.  Cells are counted in bytes (ASCII tables).
std::string alignedColumns(const std::vector<std::vector<std::string>>& rows,
                           const std::string& indent, size_t gap);
