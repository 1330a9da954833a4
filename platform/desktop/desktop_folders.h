// Stand-in for the shell's folder lookup: XDG base and user folders.
// Paths come without a trailing '/'. Every function may be called from any
// thread; the answers read the environment at the time of the call.
#pragma once

#include <cstddef>

// The user's application-data folder: $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share. False (out untouched) without a home or
// when the path does not fit.
bool vn_desktop_data_folder(char* out, size_t size);
// The temporary folder: $TMPDIR when absolute, else /tmp.
bool vn_desktop_temp_folder(char* out, size_t size);
// The documents folder: XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs
// (default config folder $HOME/.config), else $HOME/Documents.
bool vn_desktop_documents_folder(char* out, size_t size);
// Creates one folder for the user only. An existing folder counts as made
// when it is a folder of the user's own, not a link; one others may write
// into is closed to them first. False otherwise: in a shared folder such as
// /tmp another user may have made the name first, to read or swap what the
// program keeps there.
bool vn_desktop_create_folder(const char* path);
// Creates path with its missing parents (an absolute path), each new folder
// for the user only; parents that exist are left as they are (they must be
// folders), the last one is checked as vn_desktop_create_folder does. False
// when a component cannot be made or the last is not a folder of the user's.
bool vn_desktop_create_folders(const char* path);
