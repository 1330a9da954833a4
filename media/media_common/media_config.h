// The media data folder, the brand word and the per-user media configuration
// file. The folder defaults to the user's application-data folder followed
// by "Tavrin/" and the brand to "Tavrin"; the application sets both at
// start-up. The configuration file is "<folder><brand>config.txt": lines of
// "name = value" ('#' starts a comment line, blanks around '=' are allowed,
// lines are read in pieces of 255 characters). The file is opened and
// scanned on every read, so edits take effect at the next read; its path and
// the trace-file prefix are fixed by the first read. Any thread.
#pragma once

#include <cstddef>
#include <cstdio>

// Folder (511 characters at most; a missing trailing '/' is added) and brand
// (127 at most).
void media_set_app_folder(const char* folder);
void media_set_brand(const char* brand);
void media_get_brand(char* buffer, size_t size);
// The data folder followed by name (the folder alone for an empty name);
// answers the characters written (truncated to size).
int media_app_folder_path(char* buffer, size_t size, const char* name);
// Opens a file of the media layer's (trace, recording) for writing,
// truncated: created readable by the user only (mode 0600; an existing file
// gets that mode), never through a symbolic link. Null on failure.
FILE* media_open_private_file(const char* path);

// The configuration file path; answers the characters written.
int config_file_path(char* buffer, size_t size);
// The value of the first non-comment line whose name is key (whole name:
// "fps" does not match "maxfps"), cut to size - 1 characters. False (buffer
// emptied) when the file or the key is missing; false for a null buffer.
bool config_file_read_string(const char* key, char* buffer, size_t size);
// "true", "on", "1", "yes" -> true; "false", "off", "0", "no" -> false
// (exact, case-sensitive). Any other value: false, out unchanged.
bool config_file_read_bool(const char* key, bool* out);
// Decimal atoi of the value (15 characters at most; a non-number gives 0).
bool config_file_read_int(const char* key, int* out);
// When the boolean key name is true: prints "configfile debug: name is %s\n"
// and opens "<trace prefix><name>" for binary writing. Otherwise null.
FILE* config_file_open_trace_file(const char* name);
// When the boolean key name is true: writes "<trace prefix><name>" and
// answers its length; else 0.
int config_file_trace_file_path(const char* name, char* buffer, size_t size);
